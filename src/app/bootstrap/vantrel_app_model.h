#pragma once

#include "base/providers/provider.h"
#include "features/client_update/domain/client_update_state.h"

#include <QtGlobal>

#include <functional>
#include <memory>

class AppRouter;
class ClientUpdateController;
class IslandTravelController;
class QWidget;
class SessionController;

// What the root shows, as the container holds it. Rebuilt only when the update phase or the wish
// for the recommendation banner changes, when the router is replaced, or when the scene-mutation
// session epoch moves; progress and other update notifications leave it alone.
struct VantrelAppModel {
    ClientUpdatePhase phase = ClientUpdatePhase::checking;
    bool bannerWanted = false; // phase recommended and the recommendation not dismissed
    std::shared_ptr<ClientUpdateController> update;
    std::shared_ptr<AppRouter> router;
    std::shared_ptr<IslandTravelController> travel;
    std::shared_ptr<SessionController> session;
    qint64 sessionEpoch = 0;
    // While the client may be used the model keeps the text-chat timeline cache alive.
    bool keepsTextChatCache = false;
    // The travel veil's two actions.
    std::function<void()> retryTravel;
    std::function<void()> returnToMap;
    // Builds the startup cover (the startup resolver page).
    std::function<QWidget *(QWidget *parent)> startupCover;
};

extern const providers::Provider<VantrelAppModel> vantrelAppModelProvider;
