#pragma once

#include "features/client_update/presentation/perform_client_update_action_with_feedback.h"

#include <QPointer>
#include <QWidget>

class ClientUpdateController;
class ClientUpdateProgressIndicator;
class QLabel;
class QPushButton;

// The page of a required update ("/update-required"). It cannot be left with the back action;
// every control goes through the controller and the page rebuilds on each of its notifications.
class UpdateRequiredPage final : public QWidget {
    Q_OBJECT
public:
    explicit UpdateRequiredPage(ClientUpdateController *controller, QWidget *parent = nullptr,
                                ClientUpdateSnackBar snackBar = defaultClientUpdateSnackBar());

private:
    void rebuild();

    QPointer<ClientUpdateController> _controller;
    ClientUpdateSnackBar _snackBar;
    QLabel *_body;
    ClientUpdateProgressIndicator *_progress;
    QLabel *_preparing;
    QLabel *_preparationFailed;
    QPushButton *_retryPreparation;
    QPushButton *_update;
    QPushButton *_cancel;
    QPushButton *_recheck;
};
