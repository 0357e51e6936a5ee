#pragma once

// The application-wide Escape key of the scene: it calls the handler (which answers whether it
// used the key) only when no modal dialog is open and no text input has the focus, so Escape
// still closes dialogs and edits text everywhere else. Installed for its lifetime.

#include <QObject>

#include <functional>

class SceneEscapeFilter final : public QObject {
    Q_OBJECT

public:
    explicit SceneEscapeFilter(std::function<bool()> onEscape, QObject *parent = nullptr);
    ~SceneEscapeFilter() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<bool()> _onEscape;
};
