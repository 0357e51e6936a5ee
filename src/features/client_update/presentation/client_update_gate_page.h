#pragma once

#include <QPointer>
#include <QWidget>

class ClientUpdateController;
class QStackedWidget;
class UpdateRequiredPage;

// The gate that stands in for the startup content while the release policy is checked, when the
// check failed and when an update is required. Each content carries its own key (object name):
// "client-update-checking", "client-update-error", "client-update-required".
class ClientUpdateGatePage final : public QWidget {
    Q_OBJECT
public:
    explicit ClientUpdateGatePage(ClientUpdateController *controller, QWidget *parent = nullptr);

    [[nodiscard]] QString currentKey() const;

private:
    void rebuild();

    QPointer<ClientUpdateController> _controller;
    QStackedWidget *_stack;
    QWidget *_checking;
    QWidget *_error;
    UpdateRequiredPage *_required;
};
