/*
 * Builds a card of two texts and two buttons and keeps it in step with the offer's controller.
 * Each change of the controller runs `sync`, which sets visibility and button state from the
 * controller's state alone; the card keeps no copy of it. Width drives the layout separately: a
 * resize across the threshold turns both box layouts between row and column. The create button
 * starts a coroutine that waits for the dialog and reports a new island to the owner.
 */
#include "features/island_home/presentation/post_share_own_island_prompt.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_sharing/controllers/post_share_own_island_prompt_controller.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>

namespace {

namespace T = VantrelControlTokens;

constexpr int padding = 16;

} // namespace

PostShareOwnIslandPrompt::PostShareOwnIslandPrompt(Inputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("island-own-island-prompt"));
    setAttribute(Qt::WA_StyledBackground, false);
    const auto theme = VantrelTheme::of(parent ? parent : this);
    _row = new QBoxLayout(QBoxLayout::LeftToRight, this);
    // The vertical margins are 4 less than the horizontal ones: 12 against 16.
    _row->setContentsMargins(padding, padding - 4, padding, padding - 4);

    auto *texts = new QWidget(this);
    auto *column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    VantrelTextStyle titleStyle = VantrelText::tinted(theme->textTheme.titleSmall, T::slate, 600);
    auto *title = new VantrelText(QStringLiteral("也想拥有一座自己的岛？"), titleStyle, texts);
    title->setObjectName(QStringLiteral("island-own-island-prompt-title"));
    column->addWidget(title);
    VantrelTextStyle detailStyle = VantrelText::tinted(theme->textTheme.bodyMedium, T::mutedInk);
    auto *detail = new VantrelText(QStringLiteral("可以稍后创建，不影响你继续留在朋友的岛。"), detailStyle, texts);
    detail->setObjectName(QStringLiteral("island-own-island-prompt-detail"));
    column->addWidget(detail);
    _row->addWidget(texts, 1);

    _buttons = new QBoxLayout(QBoxLayout::LeftToRight);
    _dismiss = new VantrelButton({.text = QStringLiteral("以后再说"),
                                  .kind = VantrelButton::Kind::quiet,
                                  .key = QStringLiteral("island-own-island-prompt-dismiss")},
                                 this);
    _create = new VantrelButton({.text = QStringLiteral("创建我的岛"),
                                 .kind = VantrelButton::Kind::secondary,
                                 .icon = VantrelIcon::addHome,
                                 .key = QStringLiteral("island-own-island-prompt-create")},
                                this);
    _buttons->addWidget(_dismiss);
    _buttons->addWidget(_create);
    _row->addLayout(_buttons);
    // Must run once here: `_wide` starts as true and `resizeEvent` arranges only on a change, so a
    // card that is wide from the start would otherwise never get its spacing, policies and
    // alignment.
    arrange(true);

    connect(_dismiss, &QAbstractButton::clicked, this, [this] { _inputs.controller->dismiss(); });
    // The task is dropped on purpose; a QCoro task starts at once and runs on without being
    // awaited.
    connect(_create, &QAbstractButton::clicked, this, [this] { (void)showCreateDialog(); });
    connect(_inputs.controller.get(), &PostShareOwnIslandPromptController::changed, this,
            &PostShareOwnIslandPrompt::sync);
    // Applies the state the controller already has, since `changed` reports only later ones. Both
    // buttons must exist by now.
    sync();
}

PostShareOwnIslandPrompt::~PostShareOwnIslandPrompt() = default;

void PostShareOwnIslandPrompt::sync()
{
    const PostShareOwnIslandPromptState &state = _inputs.controller->state();
    const bool creating = state.status == PostShareOwnIslandPromptStatus::creating;
    // Both buttons are locked while an island is being created, so the offer can be neither
    // dismissed nor started a second time from here.
    _dismiss->setEnabled(!creating);
    _create->setEnabled(!creating);
    setVisible(state.isVisibleFor(_inputs.islandId));
}

void PostShareOwnIslandPrompt::arrange(bool wide)
{
    _wide = wide;
    _row->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    _row->setSpacing(wide ? 16 : 8);
    _buttons->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    _buttons->setSpacing(wide ? 4 : 8);
    const QSizePolicy::Policy horizontal = wide ? QSizePolicy::Preferred : QSizePolicy::Expanding;
    for (VantrelButton *button : {_dismiss, _create})
        button->setSizePolicy(horizontal, QSizePolicy::Fixed);
    // The empty alignment lets the button column fill the card's width; with an alignment set, the
    // layout would keep it at its preferred size.
    _row->setAlignment(_buttons, wide ? Qt::AlignRight | Qt::AlignVCenter : Qt::Alignment());
}

void PostShareOwnIslandPrompt::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A width of 500 is already wide, 499 is not.
    const bool wide = event->size().width() >= wideLayoutWidth;
    if (wide != _wide) {
        arrange(wide);
        // Stacking changes the height the card needs, so the parent layout has to ask for its size
        // again.
        updateGeometry();
    }
}

void PostShareOwnIslandPrompt::paintEvent(QPaintEvent *)
{
    // The notice glass of the lane; its shadow is the HUD backdrop's.
    QPainter painter(this);
    _glass.paint(painter, *this, VantrelHudSurfaceStyle::notice);
}

QCoro::Task<void> PostShareOwnIslandPrompt::showCreateDialog()
{
    if (!_inputs.showCreateDialog)
        co_return;
    // The card can be destroyed while the dialog is open, so the guard is checked before any
    // member is touched after the wait.
    QPointer<PostShareOwnIslandPrompt> guard(this);
    // The local copy lives in the coroutine's frame and keeps the callable and its captures alive
    // even if the card and its `_inputs` go during the wait.
    const auto show = _inputs.showCreateDialog;
    auto islandId = co_await show(this);
    if (!guard || !islandId)
        co_return;
    if (_inputs.onCreated)
        _inputs.onCreated(*islandId);
}
