/*
 * Runs the sign-in page: it picks the account or the developer entry once, builds the matching
 * content inside the scaffold, and redraws from the flow's state at each change signal. Form
 * signals start coroutines that read the fields and call the flow port; the results come back
 * mainly through that state. The hosted mode is the page's own state, set by the location, by the
 * form's controls, or by an outcome that calls for email verification. Whatever changes it must
 * call render afterwards.
 */
#include "features/session/presentation/pages/auth_page.h"

#include "design/auth/auth_scaffold.h"
#include "design/theme/vantrel_theme.h"
#include "features/session/presentation/pages/auth_button.h"
#include "features/session/presentation/pages/auth_failure_texts.h"
#include "features/session/presentation/pages/auth_flow_port.h"
#include "features/session/presentation/pages/auth_icons.h"
#include "features/session/presentation/pages/auth_login_routes.h"
#include "features/session/presentation/pages/auth_message_section.h"
#include "features/session/presentation/pages/auth_notice.h"
#include "features/session/presentation/pages/auth_text_field.h"
#include "features/session/presentation/pages/dev_auth_entry_section.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

constexpr int kBannerGap = 16;
constexpr int kGlobalNoticeGap = 16;
constexpr int kSwitchGap = 8;

// An explicit mode wins even if its service is not configured; buildContent then shows a notice
// instead of a form. Only the automatic mode looks at the configuration.
AuthEntryMode effectiveModeOf(AuthEntryMode mode, const AppConfig &config)
{
    if (mode != AuthEntryMode::automatic) {
        return mode;
    }
    return config.supabaseAuthEnabled() ? AuthEntryMode::account : AuthEntryMode::dev;
}

// A block with its own gap below, shown and hidden as one.
QWidget *spaced(QWidget *content, int gapAbove, int gapBelow)
{
    // Neither the box nor the content needs a parent yet: the inner layout gives the content to
    // the box, and the caller's layout adopts the box.
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, gapAbove, 0, gapBelow);
    column->addWidget(content);
    return box;
}

} // namespace

// The effective mode is computed from _deps.config, not from the parameter that was moved away, so
// _deps has to be declared before _effectiveMode in the class.
AuthPage::AuthPage(AuthPageDependencies dependencies, AuthEntryMode entryMode, const QString &location,
                   QWidget *parent)
    : QWidget(parent), _deps(std::move(dependencies)), _effectiveMode(effectiveModeOf(entryMode, _deps.config))
{
    setObjectName(QStringLiteral("auth-page"));
    // The order matters: the scaffold takes the built content, and setLocation at the end may
    // render, which uses both the notice and the scaffold.
    buildContent();
    _scaffold = new AuthScaffold({.content = _content,
                                  .helpAction = [this] { navigateTo(QString::fromLatin1(AuthLoginRoutes::diagnostics)); },
                                  .busyCover = _deps.busyCover,
                                  .flags = {.developerEntry = _effectiveMode == AuthEntryMode::dev}},
                                 this);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(_scaffold);

    connect(_deps.flow.get(), &AuthFlowPort::changed, this, &AuthPage::render);
    setLocation(location);
}

AuthPage::~AuthPage() = default;

bool AuthPage::event(QEvent *event)
{
    if (event->type() == QEvent::Polish && _switchEntry != nullptr) {
        // Drawn in the text button's colour of the panel the page sits in by now.
        const auto theme = VantrelTheme::of(_switchEntry);
        // The theme's text button colour is optional; without one the primary colour is used.
        const QRgb ink = theme->textButton && theme->textButton->foreground ? *theme->textButton->foreground
                                                                            : theme->colorScheme.primary;
        const QColor color = QColor::fromRgba(ink);
        // The icon stands for the entry the button leads to, not the current one.
        _switchEntry->setIcon(_effectiveMode == AuthEntryMode::dev ? AuthIcons::mail(color)
                                                                   : AuthIcons::developer(color));
    }
    return QWidget::event(event);
}

void AuthPage::buildContent()
{
    // Built inside the page, so that its first transitions read the page's motion settings; the
    // frame takes it over below.
    _content = new QWidget(this);
    _content->setObjectName(QStringLiteral("auth-page-content"));
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const bool dev = _effectiveMode == AuthEntryMode::dev;
    const bool issue = _deps.config.endpointConfigurationIssue().has_value();
    // Both the factory and its result may be null; the banner then takes no space.
    if (dev && _deps.developerStatusBanner) {
        if (QWidget *banner = _deps.developerStatusBanner()) {
            column->addWidget(spaced(banner, 0, kBannerGap));
        }
    }
    // Created before any early return, because render uses it without a null check.
    _globalNotice = new AuthNotice(AuthNoticeStyle::error, QString(), true);
    _globalNotice->setObjectName(QStringLiteral("auth-global-failure-notice"));
    _globalBlock = spaced(_globalNotice, 0, kGlobalNoticeGap);
    column->addWidget(_globalBlock);

    if (issue) {
        _message = AuthMessageSection::endpointConfigurationMissing(_content);
        column->addWidget(_message);
        // Without a usable endpoint there is neither a form nor a switch button. _hosted and _dev
        // stay unset, which is why render tests them.
        return;
    }
    if (!dev && !_deps.config.supabaseAuthEnabled()) {
        _message = AuthMessageSection::hostedAuthConfigurationMissing(_content);
        column->addWidget(_message);
    } else if (!dev) {
        _hosted = new HostedAuthEntrySection(_content);
        column->addWidget(_hosted);
        // The returned task can be dropped: a QCoro task starts at once and runs on by itself.
        connect(_hosted, &HostedAuthEntrySection::signInRequested, this, [this] { (void)submitHosted(); });
        connect(_hosted, &HostedAuthEntrySection::signUpRequested, this, [this] { (void)signUpHosted(); });
        connect(_hosted, &HostedAuthEntrySection::resetRequested, this,
                [this] { (void)requestHostedPasswordReset(); });
        connect(_hosted, &HostedAuthEntrySection::resendRequested, this,
                [this] { (void)resendHostedSignUpConfirmation(); });
        connect(_hosted, &HostedAuthEntrySection::retryProfileRequested, this, [this] { (void)retryProfile(); });
        connect(_hosted, &HostedAuthEntrySection::modeRequested, this, &AuthPage::setHostedModeByControl);
    } else if (!_deps.config.devLoginAllowed) {
        _message = AuthMessageSection::devLoginDisabled(_content);
        column->addWidget(_message);
        connect(_message, &AuthMessageSection::buttonClicked, this,
                [this] { navigateTo(QString::fromLatin1(AuthLoginRoutes::loginAccount)); });
    } else {
        // The seeded key is compiled only into builds that allow developer sign-in; a
        // configuration that forbids it never offers one, whatever it carries.
        _dev = new DevAuthEntrySection(_deps.config.devLoginAllowed ? _deps.config.devUserKey : QString(),
                                       _deps.config.devIslandName, _content);
        column->addWidget(_dev);
        connect(_dev, &DevAuthEntrySection::submitRequested, this, [this] { (void)submitDev(); });
    }

    // The developer entry is offered only where the configuration allows it, while the way back to
    // the account entry is always there, even beside the disabled notice.
    if (!dev && _deps.config.devLoginAllowed) {
        _switchEntry = new AuthButton(AuthButtonKind::text, QStringLiteral("切换到开发入口"));
        _switchEntry->setObjectName(QStringLiteral("auth-switch-to-dev-button"));
        connect(_switchEntry, &QPushButton::clicked, this, [this] {
            // _location is read at the click, so later updates count. From
            // "/login/account?mode=signup&redirect=%2Fhome" this leads to
            // "/login/dev?redirect=%2Fhome".
            navigateTo(AuthLoginRoutes::forPath(QString::fromLatin1(AuthLoginRoutes::loginDev), _location));
        });
    } else if (dev) {
        _switchEntry = new AuthButton(AuthButtonKind::text, QStringLiteral("切换到正式账号入口"));
        _switchEntry->setObjectName(QStringLiteral("auth-switch-to-account-button"));
        connect(_switchEntry, &QPushButton::clicked, this, [this] {
            navigateTo(AuthLoginRoutes::forPath(QString::fromLatin1(AuthLoginRoutes::loginAccount), _location));
        });
    }
    if (_switchEntry != nullptr) {
        column->addWidget(spaced(_switchEntry, kSwitchGap, 0));
    }
}

void AuthPage::setLocation(const QString &location)
{
    _location = location;
    const std::optional<QString> mode = AuthLoginRoutes::queryParameter(location, QStringLiteral("mode"));
    // An unchanged parameter leaves alone a mode chosen on the page: after "mode=reset" and a
    // switch to signing up, a location differing only in its redirect keeps the sign-up form.
    // _modeRead lets the first call through when there is no parameter, as none would equal an
    // empty _lastMode.
    if (_modeRead && mode == _lastMode) {
        return;
    }
    _modeRead = true;
    _lastMode = mode;
    // Only the parameter changes the mode here; the running operation goes on.
    _hostedMode = AuthLoginRoutes::hostedModeFor(mode);
    render();
}

// True for a running account sign-in only; sign-up, reset and developer sign-in do not count.
bool AuthPage::isBusySignIn() const
{
    return _effectiveMode == AuthEntryMode::account && _hosted != nullptr && _hostedMode == HostedAuthMode::signIn
           && _deps.flow->state().phase == AuthFlowPhase::submitting;
}

void AuthPage::render()
{
    const AuthFlowState &state = _deps.flow->state();
    const bool busy = state.phase == AuthFlowPhase::submitting;
    // Acts on the change from idle to busy only, so repeated renders during one operation do not
    // replace the remembered widget. It has to come before the apply calls below, which pass on
    // the busy state.
    if (busy && !_renderedBusy) {
        // The fields are disabled while busy; a disabled focus holder would pass the focus on to
        // the last button of the page. Keep it aside and give it back afterwards.
        if (QWidget *focused = QApplication::focusWidget(); focused != nullptr && isAncestorOf(focused)) {
            _focusBeforeBusy = focused;
            focused->clearFocus();
        }
    }

    const std::optional<QString> global = AuthFailureTexts::globalFailure(state);
    _globalNotice->setText(global.value_or(QString()));
    // Hides the whole block, so that the gap below the notice goes too.
    _globalBlock->setVisible(global.has_value());

    if (_hosted != nullptr) {
        const std::optional<QString> failure = AuthFailureTexts::hostedFailure(state);
        // A failure suppresses the information text, so the form gets at most one of the two.
        _hosted->apply({.mode = _hostedMode,
                        .busy = busy,
                        .failureText = failure,
                        .infoText = failure ? std::nullopt : AuthFailureTexts::hostedInfo(state),
                        .profileFailure = state.profileFailure,
                        .resendSecondsRemaining = _deps.flow->resendSecondsRemaining()});
    }
    if (_dev != nullptr) {
        _dev->apply({.busy = busy, .failureText = AuthFailureTexts::devFailure(state)});
    }
    _scaffold->apply({.developerEntry = _effectiveMode == AuthEntryMode::dev, .busySignIn = isBusySignIn()});
    // Runs after the sections have been told they are idle, since a field that is still disabled
    // could not take the focus. The widget may also have been hidden by a mode change meanwhile;
    // then the focus is not moved.
    if (!busy && _renderedBusy) {
        if (_focusBeforeBusy && _focusBeforeBusy->isVisibleTo(this) && _focusBeforeBusy->isEnabled()) {
            _focusBeforeBusy->setFocus(Qt::OtherFocusReason);
        }
        _focusBeforeBusy = nullptr;
    }
    _renderedBusy = busy;
}

void AuthPage::setHostedModeByControl(HostedAuthMode mode)
{
    // Unlike a change of location, a choice on the page abandons the running operation. The render
    // below shows the new mode whether or not the cancellation made the flow signal a change.
    _deps.flow->cancelCurrentOperation();
    _hostedMode = mode;
    render();
}

void AuthPage::navigateTo(const QString &location)
{
    if (_deps.navigate) {
        _deps.navigate(location);
    }
}

QCoro::Task<void> AuthPage::submitHosted()
{
    // The focus is dropped before the flow turns busy, so render finds no field of this page to
    // set aside for a password sign-in.
    if (QWidget *focused = QApplication::focusWidget(); focused != nullptr && isAncestorOf(focused)) {
        focused->clearFocus();
    }
    if (_deps.flow->state().phase == AuthFlowPhase::submitting) {
        co_return;
    }
    // The page can be destroyed while the call is pending. The guard tells so afterwards, and the
    // local copy of the pointer keeps the port, and with it the flow, alive until then.
    const QPointer<AuthPage> self(this);
    const std::shared_ptr<AuthFlowPort> flow = _deps.flow;
    // The fields are read before the coroutine suspends. Only the email is trimmed; spaces in a
    // password are significant.
    const AuthOperationResult result =
        co_await flow->signInWithPassword(_hosted->emailField()->text().trimmed(), _hosted->passwordField()->text());
    if (!self) {
        co_return;
    }
    if (!result.success && result.failure && result.failure->reason == AuthFailureReason::emailNotConfirmed) {
        // The rejection stays in the flow's state and is shown by the verification notice.
        _hostedMode = HostedAuthMode::emailVerification;
        // Needed because the mode is not part of the flow's state: a render triggered by the flow
        // itself would have used the old mode.
        render();
    }
}

QCoro::Task<void> AuthPage::signUpHosted()
{
    const QPointer<AuthPage> self(this);
    const std::shared_ptr<AuthFlowPort> flow = _deps.flow;
    const AuthOperationResult result =
        co_await flow->signUp(_hosted->confirmPasswordField()->text(), _hosted->displayNameField()->text(),
                              _hosted->emailField()->text().trimmed(), _hosted->passwordField()->text());
    if (!self) {
        co_return;
    }
    // Success alone is not enough: the verification form appears only if the flow is waiting for
    // the email to be confirmed.
    if (result.success && flow->state().phase == AuthFlowPhase::awaitingEmailVerification) {
        _hostedMode = HostedAuthMode::emailVerification;
        render();
    }
}

QCoro::Task<void> AuthPage::requestHostedPasswordReset()
{
    // No member is used after the await, so no guard for the page is needed here or in the three
    // coroutines below; the outcome is shown through the flow's change signal.
    const std::shared_ptr<AuthFlowPort> flow = _deps.flow;
    (void)co_await flow->requestPasswordReset(_hosted->emailField()->text().trimmed());
}

QCoro::Task<void> AuthPage::resendHostedSignUpConfirmation()
{
    // The address is taken from the form's email field at the time of the click, not from the
    // earlier sign-up call.
    const std::shared_ptr<AuthFlowPort> flow = _deps.flow;
    (void)co_await flow->resendSignUpConfirmation(_hosted->emailField()->text().trimmed());
}

QCoro::Task<void> AuthPage::submitDev()
{
    const std::shared_ptr<AuthFlowPort> flow = _deps.flow;
    (void)co_await flow->devLogin(_dev->userKeyField()->text().trimmed());
}

QCoro::Task<void> AuthPage::retryProfile()
{
    const std::shared_ptr<AuthFlowPort> flow = _deps.flow;
    (void)co_await flow->retryProfile();
}
