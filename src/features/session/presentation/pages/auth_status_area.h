#pragma once

// AuthStatusArea: the message slot of the account form. It shows the failure text if there is
// one, else the info text, else nothing, and always reserves 48 px so that a message appearing
// does not move the fields. A new message fades in through a transition switcher keyed by
// "hosted-auth-status-", failure or not, "-" and the text ("hosted-auth-status-empty" when empty).

#include <QWidget>

#include <optional>

class AuthNotice;
class VantrelTransitionSwitcher;

class AuthStatusArea final : public QWidget {
    Q_OBJECT

public:
    explicit AuthStatusArea(QWidget *parent = nullptr);

    void apply(const std::optional<QString> &failureText, const std::optional<QString> &infoText);

    [[nodiscard]] QString currentKey() const;
    // The notice shown, or null when empty.
    [[nodiscard]] AuthNotice *notice() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitHeight();

    VantrelTransitionSwitcher *_switcher;
};
