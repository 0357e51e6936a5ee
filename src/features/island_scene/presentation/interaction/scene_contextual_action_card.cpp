/*
 * Shows a small card with one action for a scene object, and a separate modal message dialog. The
 * card is built once from its presentation, and its buttons call the activate and dismiss
 * callbacks without closing the card themselves. While it is visible, an application-wide event
 * filter also calls dismiss for presses elsewhere in the same window, apart from those on the
 * card's parent widget. The dialog function is a coroutine that finishes when its dialog closes.
 */
#include "features/island_scene/presentation/interaction/scene_contextual_action_card.h"

#include "design/controls/dialog_answer.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_dialog.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icons.h"
#include "design/widgets/vantrel_text.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

VantrelIcon glyphFor(SceneContextualActionIcon icon)
{
    switch (icon) {
    case SceneContextualActionIcon::homeWork: return VantrelIcon::travel;
    case SceneContextualActionIcon::park: return VantrelIcon::park;
    case SceneContextualActionIcon::chair: return VantrelIcon::more;
    case SceneContextualActionIcon::voiceOver: break;
    }
    // voiceOver leaves the switch and ends here, as would a value outside the listed cases.
    return VantrelIcon::soundWave;
}

} // namespace

SceneContextualActionCard::SceneContextualActionCard(SceneContextualActionPresentation presentation,
                                                     std::function<void()> onActivate, std::function<void()> onDismiss,
                                                     QWidget *parent)
    : QWidget(parent)
    , _presentation(std::move(presentation))
    , _onActivate(std::move(onActivate))
    , _onDismiss(std::move(onDismiss))
{
    setObjectName(QStringLiteral("scene-contextual-action-card"));
    // Has no parent yet; the surface created at the end of the constructor takes it in.
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *row = new QHBoxLayout();
    row->setSpacing(8);
    auto *badge = new QLabel(content);
    badge->setFixedSize(36, 36);
    badge->setAlignment(Qt::AlignCenter);
    // The colour is read from the palette once, here, so a later palette change does not recolour
    // the badge.
    badge->setPixmap(VantrelIcons::icon(glyphFor(_presentation.icon), palette().color(QPalette::WindowText), 20).pixmap(20, 20));
    row->addWidget(badge, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(4);
    auto *title = new QLabel(_presentation.title, content);
    title->setObjectName(QStringLiteral("scene-contextual-action-title"));
    title->setWordWrap(true);
    texts->addWidget(title);
    if (_presentation.showsSubtitle()) {
        auto *subtitle = new QLabel(_presentation.subtitle, content);
        subtitle->setObjectName(QStringLiteral("scene-contextual-action-subtitle"));
        subtitle->setWordWrap(true);
        texts->addWidget(subtitle);
    }
    row->addLayout(texts, 1);
    auto *close = new QToolButton(content);
    close->setObjectName(QStringLiteral("scene-contextual-action-close"));
    close->setToolTip(QStringLiteral("收起物件操作"));
    close->setAccessibleName(QStringLiteral("收起物件操作"));
    close->setText(QStringLiteral("×"));
    connect(close, &QToolButton::clicked, this, [this] {
        if (_onDismiss) {
            _onDismiss();
        }
    });
    row->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(row);
    auto *primary = new QPushButton(_presentation.actionLabel, content);
    primary->setObjectName(QStringLiteral("scene-contextual-action-primary"));
    // A disabled button does not emit clicked, so the activate callback cannot run from it.
    primary->setEnabled(_presentation.actionEnabled);
    connect(primary, &QPushButton::clicked, this, [this] {
        if (_onActivate) {
            _onActivate();
        }
    });
    column->addWidget(primary);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new VantrelHudSurface(content, VantrelHudSurfaceStyle::menu, QMargins(16, 16, 16, 16), this));
    // Presses on widgets outside the card would not reach it otherwise. The destructor takes the
    // filter off again.
    qApp->installEventFilter(this);
}

SceneContextualActionCard::~SceneContextualActionCard() { qApp->removeEventFilter(this); }

// Watches presses without consuming them: each path returns false, so the widget that was pressed
// still gets its event.
bool SceneContextualActionCard::eventFilter(QObject *watched, QEvent *event)
{
    // This runs for events of the whole application, so the cheap type test comes first.
    // Non-widget objects such as native window handles receive presses too, and must be ruled out
    // before the cast below.
    if (event->type() != QEvent::MouseButtonPress || !isVisible() || !watched->isWidgetType() || !_onDismiss) {
        return false;
    }
    auto *widget = static_cast<QWidget *>(watched);
    QWidget *top = window();
    // A press in another window, such as a dialog or a popup menu, leaves the card open.
    if (widget->window() != top) {
        return false;
    }
    // A press travels up to the parents when ignored; act on its first receiver only.
    const QPoint global = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
    QWidget *under = top->childAt(top->mapFromGlobal(global));
    // childAt() gives the deepest child at the point, or null over bare window. If a label ignores
    // a press and its panel receives it next, the label is still the one found, so the panel's
    // turn is skipped and dismiss runs once.
    if (widget != (under ? under : top)) {
        return false;
    }
    // A press on the scene under the card is the scene's own tap (a miss there clears the
    // selection, a tap on the selected object activates it).
    if (widget == parentWidget()) {
        return false;
    }
    // Presses on the card or inside it are left to its own buttons.
    if (widget != this && !isAncestorOf(widget)) {
        // Dismissing may destroy this card and the stored callback with it. The local copy stays
        // alive through the call, and no member may be touched after it.
        auto dismiss = _onDismiss;
        dismiss();
    }
    return false;
}

// The parameters are taken by value because a coroutine outlives the call that started it, and
// references to the caller's strings could dangle by then. The QPointer turns null if the context
// is destroyed before the dialog is made.
QCoro::Task<void> showSceneInteractionInfo(QPointer<QWidget> context, QString message, QString title)
{
    if (!context) {
        co_return;
    }
    // A child of the context, so it closes with it (the scene shell goes with its island).
    auto *dialog = new VantrelDialog({.title = title, .key = QStringLiteral("scene-interaction-info"), .width = 360},
                                     context.data());
    // Blocks input to the context's window while the dialog is open, not to the whole application.
    dialog->setWindowModality(Qt::WindowModal);
    const auto theme = VantrelTheme::of(dialog);
    auto *content = new VantrelText(message, VantrelText::tinted(theme->textTheme.bodyMedium, VantrelControlTokens::ink),
                                    dialog->card());
    content->setObjectName(QStringLiteral("dialog-message"));
    dialog->bodyLayout()->addWidget(content);
    auto *close = dialog->addAction({.text = QStringLiteral("关闭"), .key = QStringLiteral("scene-interaction-info-close")});
    QObject::connect(close, &QAbstractButton::clicked, dialog, &QDialog::accept);
    // Kept in a variable so that the focus can be set between opening and waiting. With a direct
    // co_await, the line below would run only after the dialog had closed.
    auto closing = openForResult(dialog);
    close->setFocus(Qt::OtherFocusReason);
    co_await std::move(closing);
}
