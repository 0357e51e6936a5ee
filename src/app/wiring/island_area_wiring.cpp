#include "app/wiring/island_area_wiring.h"

#include "base/providers/provider_container.h"
#include "core/session/session_runtime_provider.h"
#include "features/content_rooms/content_room_providers.h"
#include "features/islands/realtime/island_realtime_providers.h"
#include "features/islands/refresh/island_refresh_providers.h"

namespace {

std::shared_ptr<const IslandRefreshOperations> islandRefreshOperations(providers::Ref &ref, const QString &islandId)
{
    auto &container = ref.container();
    IslandRefreshOperations operations = defaultIslandRefreshOperations(ref, islandId);
    // The island's open chat and music panels reload (nothing when none is held).
    operations.refresh.insert(IslandRefreshTarget::textChat, [&container, islandId]() -> QCoro::Task<void> {
        refreshContentRoomChat(container, islandId);
        co_return;
    });
    operations.refresh.insert(IslandRefreshTarget::musicRoom, [&container, islandId]() -> QCoro::Task<void> {
        refreshContentRoomMusic(container, islandId);
        co_return;
    });
    return std::make_shared<const IslandRefreshOperations>(std::move(operations));
}

std::shared_ptr<const IslandRealtimeHandlers> islandRealtimeHandlers(providers::Ref &ref, const QString &islandId)
{
    auto &container = ref.container();
    const qint64 epoch = ref.read(sceneMutationSessionEpochProvider.handle());
    auto alive = std::make_shared<bool>(true);
    ref.onDispose([alive] { *alive = false; });
    IslandRealtimeHandlers handlers;
    // A chat event of one building reloads that building's chat, only under the session it was
    // subscribed for.
    handlers.onTextChatChanged = [&container, islandId, epoch, alive](std::optional<QString> buildingId) {
        if (*alive && container.read(sceneMutationSessionEpochProvider.handle()) == epoch) {
            refreshContentRoomChat(container, islandId, std::move(buildingId));
        }
    };
    return std::make_shared<const IslandRealtimeHandlers>(std::move(handlers));
}

} // namespace

std::vector<providers::ProviderOverride> islandAreaWiring()
{
    return {islandRefreshOperationsProvider.overrideWith(islandRefreshOperations),
            islandRealtimeHandlersProvider.overrideWith(islandRealtimeHandlers)};
}
