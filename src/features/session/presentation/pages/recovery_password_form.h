#pragma once

// RecoveryPasswordForm: the new password and its confirmation after a recovery link, with the
// failure text under the fields. While busy the fields and the button are disabled; the two
// visibility toggles stay usable.

#include <QWidget>

#include <optional>

class AuthButton;
class AuthTextField;
class QLabel;

struct RecoveryPasswordFormView {
    bool busy = false;
    std::optional<QString> failureText;
};

class RecoveryPasswordForm final : public QWidget {
    Q_OBJECT

public:
    explicit RecoveryPasswordForm(QWidget *parent = nullptr);

    void apply(const RecoveryPasswordFormView &view);

    [[nodiscard]] AuthTextField *passwordField() const { return _password; }
    [[nodiscard]] AuthTextField *confirmField() const { return _confirm; }
    [[nodiscard]] AuthButton *submitButton() const { return _submit; }
    [[nodiscard]] QLabel *failureLabel() const { return _failure; }

signals:
    void submitRequested();

protected:
    bool event(QEvent *event) override;

private:
    QLabel *_heading;
    AuthTextField *_password;
    AuthTextField *_confirm;
    QLabel *_failure;
    AuthButton *_submit;
};
