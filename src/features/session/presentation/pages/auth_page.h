#pragma once

// AuthPage: the page a user without a session sees, for "/login" (automatic entry), "/login/account"
// and "/login/dev". It owns only form state; every operation goes to the auth flow and every
// message comes from the flow's state. It never navigates after a success: the router's redirect
// leaves the sign-in routes once the session changes.
//
//   auto *page = new AuthPage({.flow = port, .config = config, .navigate = go}, AuthEntryMode::account,
//                             currentLocation);
//   page->setLocation(newLocation); // on every change of the routed location while it is shown

#include "core/config/app_config.h"
#include "features/session/presentation/pages/hosted_auth_entry_section.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AuthButton;
class AuthFlowPort;
class AuthMessageSection;
class AuthNotice;
class DevAuthEntrySection;
class AuthScaffold;

// "/login" chooses by the configuration (automatic), the other two routes are fixed.
enum class AuthEntryMode { automatic, account, dev };

struct AuthPageDependencies {
    std::shared_ptr<AuthFlowPort> flow;
    AppConfig config;
    // Replaces the current location (the router's go).
    std::function<void(const QString &location)> navigate;
    // The developer status banner shown above the developer entry; none when not given.
    std::function<QWidget *()> developerStatusBanner;
    // The connecting cover shown over the frame while a password sign-in runs (a new one each time).
    std::function<QWidget *()> busyCover;
};

class AuthPage final : public QWidget {
    Q_OBJECT

public:
    AuthPage(AuthPageDependencies dependencies, AuthEntryMode entryMode, const QString &location,
             QWidget *parent = nullptr);
    ~AuthPage() override;

    // Reads the "mode" parameter again; a changed value sets the account entry's mode.
    void setLocation(const QString &location);

    [[nodiscard]] AuthEntryMode effectiveMode() const { return _effectiveMode; }
    [[nodiscard]] HostedAuthMode hostedMode() const { return _hostedMode; }
    // A password sign-in runs: the frame hides the panel behind the connecting cover.
    [[nodiscard]] bool isBusySignIn() const;

    // Null when the configuration does not show them.
    [[nodiscard]] HostedAuthEntrySection *hostedSection() const { return _hosted; }
    [[nodiscard]] DevAuthEntrySection *devSection() const { return _dev; }
    [[nodiscard]] AuthMessageSection *messageSection() const { return _message; }
    [[nodiscard]] AuthButton *switchEntryButton() const { return _switchEntry; }
    [[nodiscard]] AuthNotice *globalFailureNotice() const { return _globalNotice; }
    [[nodiscard]] QWidget *content() const { return _content; }
    [[nodiscard]] AuthScaffold *scaffold() const { return _scaffold; }

protected:
    bool event(QEvent *event) override;

private:
    void buildContent();
    void render();
    void setHostedModeByControl(HostedAuthMode mode);
    void navigateTo(const QString &location);
    QCoro::Task<void> submitHosted();
    QCoro::Task<void> signUpHosted();
    QCoro::Task<void> requestHostedPasswordReset();
    QCoro::Task<void> resendHostedSignUpConfirmation();
    QCoro::Task<void> submitDev();
    QCoro::Task<void> retryProfile();

    AuthPageDependencies _deps;
    AuthEntryMode _effectiveMode;
    QString _location;
    HostedAuthMode _hostedMode = HostedAuthMode::signIn;
    bool _modeRead = false;
    std::optional<QString> _lastMode;

    AuthScaffold *_scaffold = nullptr;
    QWidget *_content = nullptr;
    QWidget *_globalBlock = nullptr;
    AuthNotice *_globalNotice = nullptr;
    QPointer<QWidget> _focusBeforeBusy;
    bool _renderedBusy = false;
    HostedAuthEntrySection *_hosted = nullptr;
    DevAuthEntrySection *_dev = nullptr;
    AuthMessageSection *_message = nullptr;
    AuthButton *_switchEntry = nullptr;
};
