#pragma once

// The building blocks of the onboarding page: the failure box, the create form and the member
// invite form. The forms hold their own fields; the page passes the submitting flag and the
// submit action.

#include <QFrame>
#include <QWidget>

#include <functional>

struct DefaultIslandOnboardingState;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QAbstractButton;
class VantrelButton;

// A box framed in the error colour: a title by status and the onboarding failure text under it.
class OnboardingMessage final : public QFrame {
    Q_OBJECT

public:
    explicit OnboardingMessage(QWidget *parent = nullptr);

    void apply(const DefaultIslandOnboardingState &state);
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString message() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *_title;
    QLabel *_message;
};

// "创建岛": the island name (Enter submits) and a two-line description (Enter adds a line,
// Ctrl+Enter submits). Nothing submits while an input method is composing in either field, so
// confirming a Chinese candidate with Enter never creates an island.
class CreateIslandForm final : public QWidget {
    Q_OBJECT

public:
    explicit CreateIslandForm(std::function<void()> onSubmit, QWidget *parent = nullptr);

    void setSubmitting(bool submitting);
    [[nodiscard]] QString name() const;
    [[nodiscard]] QString description() const;

    [[nodiscard]] QLineEdit *nameField() const { return _name; }
    [[nodiscard]] QPlainTextEdit *descriptionField() const { return _description; }
    [[nodiscard]] QAbstractButton *submitButton() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void submit();

    std::function<void()> _onSubmit;
    QLineEdit *_name;
    QPlainTextEdit *_description;
    VantrelButton *_submit;
    bool _submitting = false;
    bool _composing = false;
};

// "使用成员邀请码": the code (Enter submits) and "作为成员加入".
class JoinIslandForm final : public QWidget {
    Q_OBJECT

public:
    explicit JoinIslandForm(std::function<void()> onSubmit, QWidget *parent = nullptr);

    void setSubmitting(bool submitting);
    [[nodiscard]] QString inviteCode() const;

    [[nodiscard]] QLineEdit *codeField() const { return _code; }
    [[nodiscard]] QAbstractButton *submitButton() const;

private:
    void submit();

    std::function<void()> _onSubmit;
    QLineEdit *_code;
    VantrelButton *_submit;
    bool _submitting = false;
};
