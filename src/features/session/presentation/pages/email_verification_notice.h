#pragma once

// EmailVerificationNotice: what the account entry shows while an address waits for its
// confirmation: the mail icon, the explanation, the failure and info texts, the resend button
// with its countdown and the way back to signing in.

#include <QWidget>

#include <optional>

class AuthButton;
class AuthNotice;
class QLabel;

struct EmailVerificationView {
    bool busy = false;
    std::optional<QString> failureText;
    std::optional<QString> infoText;
    int resendSecondsRemaining = 0;
    bool hasEmail = false; // the email field, trimmed, is not empty
};

class EmailVerificationNotice final : public QWidget {
    Q_OBJECT

public:
    explicit EmailVerificationNotice(QWidget *parent = nullptr);

    void apply(const EmailVerificationView &view);

    [[nodiscard]] AuthButton *resendButton() const { return _resend; }
    [[nodiscard]] AuthButton *backButton() const { return _back; }
    [[nodiscard]] AuthNotice *failureNotice() const { return _failure; }
    [[nodiscard]] AuthNotice *infoNotice() const { return _info; }

signals:
    void resendRequested();
    void backRequested();

protected:
    bool event(QEvent *event) override;

private:
    void refreshStyle();

    QLabel *_icon;
    QLabel *_heading;
    QLabel *_line;
    QLabel *_text;
    AuthNotice *_failure;
    AuthNotice *_info;
    AuthButton *_resend;
    AuthButton *_back;
};
