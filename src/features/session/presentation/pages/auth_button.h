#pragma once

// AuthButton: the filled, outlined and text buttons of the sign-in screens, painted from the
// button styles of the theme installed above them. While busy a small spinner replaces the icon.

#include <QPushButton>

enum class AuthButtonKind { filled, outlined, text };

class AuthButton final : public QPushButton {
    Q_OBJECT

public:
    AuthButton(AuthButtonKind kind, const QString &text, QWidget *parent = nullptr);

    [[nodiscard]] AuthButtonKind kind() const { return _kind; }
    void setBusy(bool busy);
    [[nodiscard]] bool isBusy() const { return _busy; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AuthButtonKind _kind;
    bool _busy = false;
};
