#pragma once

// HostedAuthEntrySection: the account entry of the sign-in page in its four modes (sign in,
// create an account, request a reset mail, wait for the verification mail). It owns the fields,
// whose text survives mode changes, and is fed the rest by apply(view); every action is a signal
// for the page, which talks to the auth flow.

#include <QWidget>

#include <optional>

class AuthButton;
class AuthNotice;
class AuthStatusArea;
class AuthTextField;
class EmailVerificationNotice;
class QLabel;
class VantrelTransitionSwitcher;

enum class HostedAuthMode { signIn, signUp, resetPassword, emailVerification };

// "signIn", "signUp", "resetPassword", "emailVerification".
[[nodiscard]] QString hostedAuthModeName(HostedAuthMode mode);

struct HostedAuthEntryView {
    HostedAuthMode mode = HostedAuthMode::signIn;
    bool busy = false;
    std::optional<QString> failureText;
    std::optional<QString> infoText;
    bool profileFailure = false;
    int resendSecondsRemaining = 0;
};

class HostedAuthEntrySection final : public QWidget {
    Q_OBJECT

public:
    explicit HostedAuthEntrySection(QWidget *parent = nullptr);

    void apply(const HostedAuthEntryView &view);
    [[nodiscard]] const HostedAuthEntryView &view() const { return _view; }

    [[nodiscard]] AuthTextField *displayNameField() const { return _displayName; }
    [[nodiscard]] AuthTextField *emailField() const { return _email; }
    [[nodiscard]] AuthTextField *passwordField() const { return _password; }
    [[nodiscard]] AuthTextField *confirmPasswordField() const { return _confirm; }
    [[nodiscard]] AuthButton *primaryButton() const { return _primary; }
    [[nodiscard]] AuthButton *retryProfileButton() const { return _retryProfile; }
    [[nodiscard]] AuthButton *forgotPasswordButton() const { return _forgot; }
    [[nodiscard]] AuthButton *createAccountButton() const { return _createAccount; }
    [[nodiscard]] AuthButton *backToSignInButton() const { return _backToSignIn; }
    [[nodiscard]] AuthStatusArea *statusArea() const { return _status; }
    [[nodiscard]] EmailVerificationNotice *verificationNotice() const { return _verification; }
    [[nodiscard]] VantrelTransitionSwitcher *heading() const { return _heading; }

signals:
    void signInRequested();
    void signUpRequested();
    void resetRequested();
    void resendRequested();
    void retryProfileRequested();
    // A control asked for another mode.
    void modeRequested(HostedAuthMode mode);

protected:
    bool event(QEvent *event) override;

private:
    void showHeading(HostedAuthMode mode);
    void refreshVerification();
    void submitPrimary();

    HostedAuthEntryView _view;
    bool _applied = false;
    QWidget *_form;
    VantrelTransitionSwitcher *_heading;
    QWidget *_resetNotice;
    QWidget *_displayNameBlock;
    AuthTextField *_displayName;
    AuthTextField *_email;
    QWidget *_passwordBlock;
    AuthTextField *_password;
    AuthButton *_forgot;
    QWidget *_confirmBlock;
    AuthTextField *_confirm;
    AuthStatusArea *_status;
    QWidget *_retryBlock;
    AuthButton *_retryProfile;
    AuthButton *_primary;
    QWidget *_signInFooter;
    QLabel *_noAccount;
    AuthButton *_createAccount;
    AuthButton *_backToSignIn;
    EmailVerificationNotice *_verification;
};
