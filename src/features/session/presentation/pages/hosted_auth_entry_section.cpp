/*
 * Shows one of two siblings: a form shared by signing in, signing up and resetting a password, or
 * the notice for a pending email verification. apply stores the view and derives visibility,
 * labels and enabled states from it, while the signal handlers read the stored view to decide what
 * Return or the main button means. User actions leave as signals; the mode changes when the owner
 * calls apply with another view. The email field serves both siblings, because its text decides
 * whether a verification mail can be sent again.
 */
#include "features/session/presentation/pages/hosted_auth_entry_section.h"

#include "design/motion/vantrel_transition_switcher.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icons.h"
#include "features/session/presentation/pages/auth_button.h"
#include "features/session/presentation/pages/auth_notice.h"
#include "features/session/presentation/pages/auth_status_area.h"
#include "features/session/presentation/pages/auth_text_field.h"
#include "features/session/presentation/pages/email_verification_notice.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

constexpr int kHeadingInMs = 260;
constexpr int kHeadingOutMs = 160;
constexpr int kHeadingSubtitleGap = 6;
constexpr int kResetNoticeGap = 8;
constexpr int kFieldsGap = 24;
constexpr int kFieldGap = 16;
constexpr int kButtonGap = 8;
constexpr int kDisplayNameMaxLength = 40;
constexpr int kIconSize = 18;

struct HeadingText {
    HostedAuthMode mode;
    const char *heading;
    const char *subtitle; // empty: none
};

// Email verification has no row here or in kPrimaryLabels, since the form is hidden in that mode.
constexpr HeadingText kHeadings[] = {
    {HostedAuthMode::signIn, "欢迎回来", ""},
    {HostedAuthMode::signUp, "创建 Vantrel 账号", "用邮箱建立你在汀澜屿的身份。"},
    {HostedAuthMode::resetPassword, "找回密码", "我们会向你的邮箱发送重置链接。"},
};

struct PrimaryAction {
    HostedAuthMode mode;
    const char *label;
};

constexpr PrimaryAction kPrimaryLabels[] = {
    {HostedAuthMode::signIn, "登录 Vantrel"},
    {HostedAuthMode::signUp, "注册 Vantrel"},
    {HostedAuthMode::resetPassword, "发送重置邮件"},
};

// Finds the row by its mode, so the order of a table matters just for the fallback: a mode without
// a row gets the first one, signing in. apply returns before it gets here with email verification.
// The parameter type accepts tables of exactly three rows, so a fourth row means changing it too.
template <typename Row>
const Row &rowFor(const Row (&rows)[3], HostedAuthMode mode)
{
    for (const Row &row : rows) {
        if (row.mode == mode) {
            return row;
        }
    }
    return rows[0];
}

// A block shown and hidden as one, with its own gap above.
QWidget *block(QWidget *parent, int gapAbove, QWidget *content)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, gapAbove, 0, 0);
    column->setSpacing(0);
    // Adding the content to the layout also makes it a child of the box, which is why callers may
    // create it without a parent.
    column->addWidget(content);
    return box;
}

// Finds the labels by object name, so the names set in headingBlock must stay the same as these. A
// heading without a subtitle, as for signing in, simply skips the second part.
void styleHeading(QWidget *heading, const VantrelTheme &theme)
{
    if (auto *label = heading->findChild<QLabel *>(QStringLiteral("hosted-auth-heading-text"))) {
        label->setFont(theme.font(theme.textTheme.headlineSmall));
    }
    if (auto *label = heading->findChild<QLabel *>(QStringLiteral("hosted-auth-heading-subtitle"))) {
        label->setFont(theme.font(theme.textTheme.bodyMedium));
    }
}

// Returns a widget without a parent, which showHeading passes on to the switcher.
QWidget *headingBlock(HostedAuthMode mode, const VantrelTheme &theme)
{
    const HeadingText &text = rowFor(kHeadings, mode);
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("hosted-auth-heading-") + hostedAuthModeName(mode));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kHeadingSubtitleGap);
    auto *heading = new QLabel(QString::fromUtf8(text.heading), box);
    heading->setObjectName(QStringLiteral("hosted-auth-heading-text"));
    column->addWidget(heading);
    if (text.subtitle[0] != '\0') {
        auto *subtitle = new QLabel(QString::fromUtf8(text.subtitle), box);
        subtitle->setObjectName(QStringLiteral("hosted-auth-heading-subtitle"));
        subtitle->setWordWrap(true);
        column->addWidget(subtitle);
    }
    // Takes up spare height, so the text stays at the top when the switcher is taller than the
    // heading.
    column->addStretch(1);
    // Fonts are set before the box is returned, because showHeading measures its size hint right
    // away.
    styleHeading(box, theme);
    return box;
}

} // namespace

// The names become part of the heading's object name and of its switcher key, so changing one
// changes both.
QString hostedAuthModeName(HostedAuthMode mode)
{
    switch (mode) {
    case HostedAuthMode::signIn:
        return QStringLiteral("signIn");
    case HostedAuthMode::signUp:
        return QStringLiteral("signUp");
    case HostedAuthMode::resetPassword:
        return QStringLiteral("resetPassword");
    case HostedAuthMode::emailVerification:
        return QStringLiteral("emailVerification");
    }
    // Reached just for a value outside the enumerators, and gives a null string.
    return {};
}

HostedAuthEntrySection::HostedAuthEntrySection(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("hosted-auth-entry-section"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    _form = new QWidget(this);
    auto *column = new QVBoxLayout(_form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    outer->addWidget(_form);

    _heading = new VantrelTransitionSwitcher(
        {.axis = VantrelMotionAxis::vertical, .forwardMs = kHeadingInMs, .reverseMs = kHeadingOutMs}, _form);
    column->addWidget(_heading);

    _resetNotice = block(_form, kResetNoticeGap,
                         new AuthNotice(AuthNoticeStyle::info,
                                        QStringLiteral("请在 Vantrel Web 完成邮件操作，完成后返回此客户端登录。")));
    _resetNotice->setObjectName(QStringLiteral("hosted-auth-web-notice"));
    column->addWidget(_resetNotice);
    column->addSpacing(kFieldsGap);

    _displayName = new AuthTextField({.label = QStringLiteral("昵称"),
                                      .key = QStringLiteral("hosted-auth-display-name-field"),
                                      .placeholder = QStringLiteral("朋友会看到这个名字"),
                                      .maxLength = kDisplayNameMaxLength});
    _displayNameBlock = block(_form, 0, _displayName);
    column->addWidget(_displayNameBlock);
    // The gap between the name and the email belongs to the name's block.
    static_cast<QVBoxLayout *>(_displayNameBlock->layout())->addSpacing(kFieldGap);

    _email = new AuthTextField(
        {.label = QStringLiteral("邮箱"), .key = QStringLiteral("hosted-auth-email-field"), .email = true}, _form);
    column->addWidget(_email);

    _password = new AuthTextField({.label = QStringLiteral("密码"),
                                   .key = QStringLiteral("hosted-auth-password-field"),
                                   .obscurable = true,
                                   .showTooltip = QStringLiteral("显示密码"),
                                   .hideTooltip = QStringLiteral("隐藏密码")});
    // The button belongs to the password field, so setFieldEnabled on that field also enables and
    // disables it; apply has no separate line for it.
    _forgot = _password->labelButton(QStringLiteral("忘记密码"));
    _forgot->setObjectName(QStringLiteral("hosted-auth-forgot-password-button"));
    _passwordBlock = block(_form, kFieldGap, _password);
    column->addWidget(_passwordBlock);

    _confirm = new AuthTextField({.label = QStringLiteral("确认密码"),
                                  .key = QStringLiteral("hosted-auth-confirm-password-field"),
                                  .obscurable = true,
                                  .showTooltip = QStringLiteral("显示确认密码"),
                                  .hideTooltip = QStringLiteral("隐藏确认密码")});
    _confirmBlock = block(_form, kFieldGap, _confirm);
    column->addWidget(_confirmBlock);

    _status = new AuthStatusArea(_form);
    column->addWidget(_status);

    _retryProfile = new AuthButton(AuthButtonKind::outlined, QStringLiteral("重试读取账号资料"));
    _retryProfile->setObjectName(QStringLiteral("hosted-auth-retry-profile-button"));
    _retryBlock = block(_form, 0, _retryProfile);
    static_cast<QVBoxLayout *>(_retryBlock->layout())->addSpacing(kButtonGap);
    column->addWidget(_retryBlock);

    // Starts without a label; the apply call at the end of the constructor fills it in.
    _primary = new AuthButton(AuthButtonKind::filled, QString(), _form);
    _primary->setObjectName(QStringLiteral("hosted-auth-primary-button"));
    column->addWidget(_primary);
    column->addSpacing(kButtonGap);

    _signInFooter = new QWidget(_form);
    auto *footer = new QHBoxLayout(_signInFooter);
    footer->setContentsMargins(0, 0, 0, 0);
    footer->addStretch(1);
    _noAccount = new QLabel(QStringLiteral("还没有账号？"), _signInFooter);
    footer->addWidget(_noAccount);
    _createAccount = new AuthButton(AuthButtonKind::text, QStringLiteral("创建账号"), _signInFooter);
    _createAccount->setObjectName(QStringLiteral("hosted-auth-create-account-button"));
    footer->addWidget(_createAccount);
    footer->addStretch(1);
    column->addWidget(_signInFooter);

    _backToSignIn = new AuthButton(AuthButtonKind::text, QStringLiteral("返回登录"), _form);
    _backToSignIn->setObjectName(QStringLiteral("hosted-auth-back-to-sign-in-button"));
    column->addWidget(_backToSignIn, 0, Qt::AlignHCenter);

    _verification = new EmailVerificationNotice(this);
    outer->addWidget(_verification);

    // Return walks through the visible fields and submits on the last one: email and password for
    // signing in; name, email, password and confirmation for signing up; the email alone for a
    // reset. The handlers look at _view.mode when Return is pressed, so they need no reconnecting
    // when the mode changes.
    connect(_displayName, &AuthTextField::submitted, this, [this] { _email->edit()->setFocus(); });
    connect(_email, &AuthTextField::submitted, this, [this] {
        if (_view.mode == HostedAuthMode::resetPassword) {
            emit resetRequested();
        } else {
            _password->edit()->setFocus();
        }
    });
    connect(_password, &AuthTextField::submitted, this, [this] {
        if (_view.mode == HostedAuthMode::signIn) {
            emit signInRequested();
        } else {
            _confirm->edit()->setFocus();
        }
    });
    connect(_confirm, &AuthTextField::submitted, this, &HostedAuthEntrySection::signUpRequested);
    connect(_primary, &QPushButton::clicked, this, &HostedAuthEntrySection::submitPrimary);
    connect(_retryProfile, &QPushButton::clicked, this, &HostedAuthEntrySection::retryProfileRequested);
    // The mode buttons just ask for a mode. _view stays as it is until the owner answers with
    // apply, so the form never runs ahead of the owner's state.
    connect(_forgot, &QPushButton::clicked, this, [this] { emit modeRequested(HostedAuthMode::resetPassword); });
    connect(_createAccount, &QPushButton::clicked, this, [this] { emit modeRequested(HostedAuthMode::signUp); });
    connect(_backToSignIn, &QPushButton::clicked, this, [this] { emit modeRequested(HostedAuthMode::signIn); });
    connect(_verification, &EmailVerificationNotice::resendRequested, this, &HostedAuthEntrySection::resendRequested);
    connect(_verification, &EmailVerificationNotice::backRequested, this,
            [this] { emit modeRequested(HostedAuthMode::signIn); });
    // The resend button depends on the email text, which can change without a new view being
    // applied.
    connect(_email->edit(), &QLineEdit::textChanged, this, &HostedAuthEntrySection::refreshVerification);

    // Brings visibility, labels and heading into a consistent state before the owner sends its
    // first view. It has to come last, since apply touches nearly all the widgets created above.
    apply(HostedAuthEntryView{});
}

void HostedAuthEntrySection::apply(const HostedAuthEntryView &view)
{
    // Compared before _view is overwritten. _applied makes the first call count as a change even
    // if its mode equals the initial one, as otherwise no heading would be built.
    const bool modeChanged = !_applied || view.mode != _view.mode;
    _view = view;
    _applied = true;
    const HostedAuthMode mode = view.mode;
    const bool verification = mode == HostedAuthMode::emailVerification;
    _form->setVisible(!verification);
    _verification->setVisible(verification);
    // Reads _view, so it has to follow the assignment above. It runs in every mode, which keeps
    // the hidden notice up to date.
    refreshVerification();
    // The form keeps whatever it was last given while it is hidden. Going back to another mode
    // sets all of it again, and the heading too, because leaving verification counts as a mode
    // change.
    if (verification) {
        return;
    }

    if (modeChanged) {
        showHeading(mode);
    }
    // Blocks are hidden together with their gaps, so no empty space is left behind; hiding does
    // not clear the text in a field. Signing up, for example, shows name, email, password and
    // confirmation, and hides the reset notice and the sign-in footer.
    _resetNotice->setVisible(mode == HostedAuthMode::resetPassword);
    _displayNameBlock->setVisible(mode == HostedAuthMode::signUp);
    _passwordBlock->setVisible(mode != HostedAuthMode::resetPassword);
    _confirmBlock->setVisible(mode == HostedAuthMode::signUp);
    // Hiding the button also lowers the label row of the password field from 48 to 24 px.
    _password->setLabelButtonVisible(mode == HostedAuthMode::signIn);
    _signInFooter->setVisible(mode == HostedAuthMode::signIn);
    _backToSignIn->setVisible(mode != HostedAuthMode::signIn);

    const bool enabled = !view.busy;
    // Field and toggle are locked separately, so both calls are needed. On the name and email
    // fields, which have no toggle, the second one does nothing.
    for (AuthTextField *field : {_displayName, _email, _password, _confirm}) {
        field->setFieldEnabled(enabled);
        field->setToggleEnabled(enabled);
    }
    _status->apply(view.failureText, view.infoText);
    // The retry button depends on profileFailure alone and can stand next to a message in the
    // status area.
    _retryBlock->setVisible(view.profileFailure);
    _retryProfile->setEnabled(enabled);

    // Busy wins over the mode: while an operation runs, all three form modes show the same label.
    _primary->setText(view.busy ? QStringLiteral("确认中") : QString::fromUtf8(rowFor(kPrimaryLabels, mode).label));
    _primary->setBusy(view.busy);
    _primary->setEnabled(enabled);
    _primary->updateGeometry();
    _createAccount->setEnabled(enabled);
    _backToSignIn->setEnabled(enabled);
}

// The heading is measured before it is handed over, so the switcher already reserves its height
// when the transition starts. The minimum follows the new heading alone and can shrink as well as
// grow.
void HostedAuthEntrySection::showHeading(HostedAuthMode mode)
{
    QWidget *heading = headingBlock(mode, *VantrelTheme::of(this));
    _heading->setMinimumHeight(heading->sizeHint().height());
    _heading->setChild(heading, QStringLiteral("hosted-auth-heading-") + hostedAuthModeName(mode));
}

// Called from apply and on each change of the email text, with the rest taken from the stored
// view. The notice would show both texts at once, so the info text is dropped when there is a
// failure. An email of blanks trims to nothing and leaves hasEmail false.
void HostedAuthEntrySection::refreshVerification()
{
    _verification->apply({.busy = _view.busy,
                          .failureText = _view.failureText,
                          .infoText = _view.failureText ? std::nullopt : _view.infoText,
                          .resendSecondsRemaining = _view.resendSecondsRemaining,
                          .hasEmail = !_email->text().trimmed().isEmpty()});
}

// Must agree with the Return handlers in the constructor, which emit the same signals for the last
// field of each mode. Email verification emits nothing, as the main button is hidden with the
// form.
void HostedAuthEntrySection::submitPrimary()
{
    switch (_view.mode) {
    case HostedAuthMode::signIn:
        emit signInRequested();
        break;
    case HostedAuthMode::signUp:
        emit signUpRequested();
        break;
    case HostedAuthMode::resetPassword:
        emit resetRequested();
        break;
    case HostedAuthMode::emailVerification:
        break;
    }
}

bool HostedAuthEntrySection::event(QEvent *event)
{
    // Icons are drawn in a fixed colour, so they wait for the theme: onPrimary on the filled main
    // button, primary on the outlined and text buttons.
    if (event->type() == QEvent::Polish) {
        const auto theme = VantrelTheme::of(this);
        const QColor ink = QColor::fromRgba(theme->colorScheme.onPrimary);
        const QColor accent = QColor::fromRgba(theme->colorScheme.primary);
        _primary->setIcon(VantrelIcons::icon(VantrelIcon::travel, ink, kIconSize));
        _retryProfile->setIcon(VantrelIcons::icon(VantrelIcon::refresh, accent, kIconSize));
        _backToSignIn->setIcon(VantrelIcons::icon(VantrelIcon::back, accent, kIconSize));
        _noAccount->setFont(theme->font(theme->textTheme.bodyMedium));
        // The heading was built before the section had its theme.
        if (QWidget *heading = _heading->currentChild()) {
            styleHeading(heading, *theme);
            // The new fonts can change the height, so the minimum that showHeading set with the
            // earlier fonts is measured again.
            _heading->setMinimumHeight(heading->sizeHint().height());
        }
    }
    return QWidget::event(event);
}
