#pragma once

// RecoveryPasswordPage: the page of "/auth/reset-password". With the credentials of a recovery
// session it lets the user set a new password; otherwise, and after the update, it says so and
// leads back to the sign-in page. The view follows the auth flow's state alone.
//
//   auto *page = new RecoveryPasswordPage({.flow = port, .navigate = go});

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class AuthButton;
class AuthFlowPort;
class QLabel;
class RecoveryPasswordForm;
class VantrelShell;

struct RecoveryPasswordPageDependencies {
    std::shared_ptr<AuthFlowPort> flow;
    std::function<void(const QString &location)> navigate;
};

class RecoveryPasswordPage final : public QWidget {
    Q_OBJECT

public:
    explicit RecoveryPasswordPage(RecoveryPasswordPageDependencies dependencies, QWidget *parent = nullptr);
    ~RecoveryPasswordPage() override;

    [[nodiscard]] VantrelShell *shell() const { return _shell; }
    [[nodiscard]] RecoveryPasswordForm *form() const { return _form; }
    // The result view: its text and its one button.
    [[nodiscard]] QWidget *resultView() const { return _result; }
    [[nodiscard]] QLabel *resultText() const { return _resultText; }
    [[nodiscard]] AuthButton *resultButton() const { return _resultButton; }

private:
    void render();
    void showResult(const QString &text, const QString &buttonLabel, const QString &target);
    QCoro::Task<void> submit();

    RecoveryPasswordPageDependencies _deps;
    VantrelShell *_shell;
    RecoveryPasswordForm *_form;
    QWidget *_result;
    QLabel *_resultText;
    AuthButton *_resultButton;
    QString _resultTarget;
};
