#pragma once

#include "features/client_update/presentation/perform_client_update_action_with_feedback.h"

#include <QFrame>
#include <QPointer>

class ClientUpdateController;
class ClientUpdateProgressIndicator;
class QLabel;
class QPushButton;
class QToolButton;

// The raised card over every page while a recommended update waits. It hides itself unless the
// phase is recommended and the recommendation is not dismissed.
class ClientUpdateRecommendationBanner final : public QFrame {
    Q_OBJECT
public:
    explicit ClientUpdateRecommendationBanner(ClientUpdateController *controller, QWidget *parent = nullptr,
                                              ClientUpdateSnackBar snackBar = defaultClientUpdateSnackBar());

    [[nodiscard]] bool isWanted() const;

private:
    void rebuild();

    QPointer<ClientUpdateController> _controller;
    ClientUpdateSnackBar _snackBar;
    QLabel *_title;
    QPushButton *_update;
    QToolButton *_close;
    ClientUpdateProgressIndicator *_progress;
    QLabel *_note;
};
