#pragma once

#include "base/providers/provider.h"
#include "features/islands/realtime/island_realtime_controller.h"

#include <QString>

#include <memory>

namespace providers {
class Ref;
}

// The direct handlers of an island's realtime events (presence, text chat, forced voice-room
// moves, growth signatures). The default sets the growth signature; the application sets the
// others where it builds its container. An empty handler lets the event fall back to its refresh
// targets.
struct IslandRealtimeHandlers {
    std::function<bool(const Json &)> onVoiceRoomParticipantMoved;
    std::function<void(std::optional<QString> buildingId)> onTextChatChanged;
    std::function<bool(const Json &)> onPresenceUpdated;
    std::function<void(const IslandGrowthSignatureFormedHint &)> onGrowthSignatureFormed;
};

[[nodiscard]] IslandRealtimeHandlers defaultIslandRealtimeHandlers(providers::Ref &ref, const QString &islandId);

inline const providers::ProviderFamily<std::shared_ptr<const IslandRealtimeHandlers>, QString>
    islandRealtimeHandlersProvider{
        [](providers::Ref &ref, const QString &islandId) {
            return std::make_shared<const IslandRealtimeHandlers>(defaultIslandRealtimeHandlers(ref, islandId));
        },
        {.name = "islandRealtimeHandlers", .autoDispose = true}};

[[nodiscard]] std::shared_ptr<IslandRealtimeController> createIslandRealtimeController(providers::Ref &ref,
                                                                                       const QString &islandId);

// The open island's realtime controller; null while nobody is signed in, and for an island other
// than the user's default one until the user's island list shows an ACTIVE membership of it. A
// new session epoch, another user or default island, or a changed membership rebuilds it (the old
// one unsubscribes its channels, the new one subscribes again).
inline const providers::ProviderFamily<std::shared_ptr<IslandRealtimeController>, QString>
    islandRealtimeControllerProvider{
        [](providers::Ref &ref, const QString &islandId) { return createIslandRealtimeController(ref, islandId); },
        {.name = "islandRealtimeController", .autoDispose = true}};
