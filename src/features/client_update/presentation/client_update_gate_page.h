#pragma once

#include <QPointer>
#include <QWidget>

#include "features/client_update/domain/client_update_state.h"

class ClientUpdateController;
class VantrelTransitionSwitcher;

// The gate that stands in for the startup content while the release policy is checked, when the
// check failed and when an update is required. Each content carries its own key (object name):
// "client-update-checking", "client-update-error", "client-update-required". A change of phase
// slides the new content in vertically (260 ms in, 160 ms out).
class ClientUpdateGatePage final : public QWidget {
    Q_OBJECT
public:
    explicit ClientUpdateGatePage(ClientUpdateController *controller, QWidget *parent = nullptr);

    [[nodiscard]] QString currentKey() const;
    [[nodiscard]] QWidget *currentContent() const;
    [[nodiscard]] static QString keyOf(ClientUpdatePhase phase);

private:
    void rebuild();

    QPointer<ClientUpdateController> _controller;
    VantrelTransitionSwitcher *_switcher;
};
