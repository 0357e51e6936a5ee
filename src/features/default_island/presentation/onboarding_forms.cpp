/*
 * Implements the failure box and the two onboarding forms. Each form holds its fields and sends
 * both keyboard and button submits through one submit() method, which checks the form's state
 * before calling the callback given by the page. The page calls setSubmitting() to lock a form
 * during a write and reads the typed values through the getters. The create form also watches its
 * fields' events to tell a finished Enter from one that belongs to an input method. The failure
 * box has no text until apply() is called.
 */
#include "features/default_island/presentation/onboarding_forms.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_text_field.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "features/default_island/controllers/default_island_onboarding_controller.h"
#include "features/default_island/domain/onboarding_message_texts.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

constexpr double messageRadius = 8;

QLabel *textLabel(const QString &text, const VantrelTextStyle &style, const VantrelTheme &theme, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(theme.font(style));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, argb(style.color));
    label->setPalette(palette);
    return label;
}

// Qt reports the main key as Key_Return and the one on the number pad as Key_Enter; both count.
bool isEnter(const QKeyEvent *key)
{
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

} // namespace

OnboardingMessage::OnboardingMessage(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("onboarding-message"));
    const auto theme = VantrelTheme::of(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(4);
    _title = textLabel(QString(), theme->textTheme.titleSmall, *theme, this);
    _title->setObjectName(QStringLiteral("onboarding-message-title"));
    _message = textLabel(QString(), theme->textTheme.bodyMedium, *theme, this);
    _message->setObjectName(QStringLiteral("onboarding-message-text"));
    column->addWidget(_title);
    column->addWidget(_message);
}

// Replaces both texts together, so title and message come from the same state. Showing or hiding
// the box is left to the caller.
void OnboardingMessage::apply(const DefaultIslandOnboardingState &state)
{
    _title->setText(onboardingFailureTitle(state));
    _message->setText(onboardingFailureMessage(state));
}

QString OnboardingMessage::title() const
{
    return _title->text();
}

QString OnboardingMessage::message() const
{
    return _message->text();
}

// Draws the frame itself instead of using QFrame's; the labels are child widgets and paint
// themselves on top. The theme is looked up at each paint, so the colour follows the theme current
// at that time.
void OnboardingMessage::paintEvent(QPaintEvent *)
{
    const auto theme = VantrelTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor border = argb(theme->colorScheme.error);
    QColor fill = border;
    fill.setAlphaF(0.06);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    // A pen of width 1 is centred on its path, so the rectangle is inset by half a pixel to keep
    // the whole stroke inside the widget. For a box of 200 by 60 the path runs from 0.5 to 199.5
    // across and from 0.5 to 59.5 down.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), messageRadius, messageRadius);
}

CreateIslandForm::CreateIslandForm(std::function<void()> onSubmit, QWidget *parent)
    : QWidget(parent), _onSubmit(std::move(onSubmit))
{
    setObjectName(QStringLiteral("create-island-form"));
    const auto theme = VantrelTheme::of(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(textLabel(QStringLiteral("创建岛"), theme->textTheme.titleMedium, *theme, this));
    auto *name = new VantrelTextField({.label = QStringLiteral("岛名"),
                                       .placeholder = QStringLiteral("给你的岛起个名字"),
                                       .icon = VantrelIcon::landscape,
                                       .key = QStringLiteral("create-island-name-field")},
                                      this);
    _name = name->lineEdit();
    auto *description = new VantrelTextField({.label = QStringLiteral("说明（可选）"),
                                              .placeholder = QStringLiteral("说明"),
                                              .icon = VantrelIcon::notes,
                                              .key = QStringLiteral("create-island-description-field"),
                                              .lines = 2},
                                             this);
    _description = description->plainTextEdit();
    column->addWidget(name);
    column->addWidget(description);
    _submit = new VantrelButton({.text = QStringLiteral("创建岛"),
                                 .kind = VantrelButton::Kind::primary,
                                 .icon = VantrelIcon::addHome,
                                 .key = QStringLiteral("create-island-submit")},
                                this);
    // The alignment keeps the button at its own width; without it the column would stretch it
    // across the form.
    column->addWidget(_submit, 0, Qt::AlignLeft);
    // The filter sees key and input method events before the fields do, so an Enter can be taken
    // as a submit before the editor handles it.
    _name->installEventFilter(this);
    _description->installEventFilter(this);
    connect(_submit, &QAbstractButton::clicked, this, &CreateIslandForm::submit);
    // Focus given to the form as a whole lands in the name field.
    setFocusProxy(_name);
}

// Disabling leaves the typed text in place, so a failed attempt can be corrected and sent again.
// The flag is kept as well because submit() checks it whatever triggered the call.
void CreateIslandForm::setSubmitting(bool submitting)
{
    _submitting = submitting;
    _name->setEnabled(!submitting);
    _description->setEnabled(!submitting);
    _submit->setEnabled(!submitting);
}

QAbstractButton *CreateIslandForm::submitButton() const
{
    return _submit;
}

QString CreateIslandForm::name() const
{
    return _name->text();
}

QString CreateIslandForm::description() const
{
    return _description->toPlainText();
}

bool CreateIslandForm::eventFilter(QObject *watched, QEvent *event)
{
    // One flag serves both fields, as input method events go to the field with focus. A preedit of
    // "ni" sets it; the commit arrives with an empty preedit and clears it. The event is not
    // consumed, so the field still receives the text.
    if (event->type() == QEvent::InputMethod) {
        // A non-empty preedit string is a composition in progress; committing it ends it.
        _composing = !static_cast<QInputMethodEvent *>(event)->preeditString().isEmpty();
    } else if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Enter is consumed here even when submit() declines it, for instance during a
        // composition.
        if (isEnter(key) && watched == _name) {
            submit();
            return true;
        }
        // Plain Enter falls through to the editor, which starts a new line. The modifier is tested
        // as a bit, so Ctrl together with Shift or the number pad's Enter submits too.
        if (isEnter(key) && watched == _description && (key->modifiers() & Qt::ControlModifier)) {
            submit();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CreateIslandForm::submit()
{
    // Clicks and both key shortcuts end here, so one check covers them all. Calling an empty
    // std::function would throw, hence the last test.
    if (_submitting || _composing || !_onSubmit) {
        return;
    }
    _onSubmit();
}

JoinIslandForm::JoinIslandForm(std::function<void()> onSubmit, QWidget *parent)
    : QWidget(parent), _onSubmit(std::move(onSubmit))
{
    setObjectName(QStringLiteral("join-island-form"));
    const auto theme = VantrelTheme::of(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(textLabel(QStringLiteral("使用成员邀请码"), theme->textTheme.titleMedium, *theme, this));
    column->addWidget(textLabel(QStringLiteral("成员邀请码用于加入后成为岛成员；朋友分享的链接或短码请使用上方入口。"),
                                theme->textTheme.bodySmall, *theme, this));
    auto *code = new VantrelTextField({.label = QStringLiteral("成员邀请码"),
                                       .placeholder = QStringLiteral("成员邀请码"),
                                       .icon = VantrelIcon::key,
                                       .key = QStringLiteral("join-island-code-field")},
                                      this);
    _code = code->lineEdit();
    column->addWidget(code);
    _submit = new VantrelButton({.text = QStringLiteral("作为成员加入"),
                                 .kind = VantrelButton::Kind::primary,
                                 .icon = VantrelIcon::personAdd,
                                 .key = QStringLiteral("join-island-submit")},
                                this);
    column->addWidget(_submit, 0, Qt::AlignLeft);
    // returnPressed is emitted for both Enter keys, and it shares submit() with the button, so the
    // same checks apply to either way.
    connect(_code, &QLineEdit::returnPressed, this, &JoinIslandForm::submit);
    connect(_submit, &QAbstractButton::clicked, this, &JoinIslandForm::submit);
    setFocusProxy(_code);
}

// Works like the create form's lock: the code stays in the field while it is disabled.
void JoinIslandForm::setSubmitting(bool submitting)
{
    _submitting = submitting;
    _code->setEnabled(!submitting);
    _submit->setEnabled(!submitting);
}

QAbstractButton *JoinIslandForm::submitButton() const
{
    return _submit;
}

// Returns the code exactly as typed; nothing is trimmed or converted here.
QString JoinIslandForm::inviteCode() const
{
    return _code->text();
}

void JoinIslandForm::submit()
{
    // Ignores a submit while a write is running, so one code is not sent twice by repeated clicks
    // or key presses.
    if (_submitting || !_onSubmit) {
        return;
    }
    _onSubmit();
}
