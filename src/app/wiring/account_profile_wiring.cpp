#include "app/wiring/account_profile_wiring.h"

#include "base/async/shared_future.h"
#include "base/providers/provider_container.h"
#include "features/account_profile/account_profile_controller_provider.h"
#include "features/island_members/island_members_providers.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/islands/controllers/my_islands_controller.h"
#include "features/islands/controllers/my_islands_providers.h"
#include "features/voice_rooms/controllers/voice_rooms_controller.h"
#include "features/voice_rooms/voice_rooms_providers.h"

#include <optional>
#include <vector>

namespace {

// The views that show the user: the user's island list and, when the page belongs to an island,
// that island's members, voice rooms and scene, all at once, waiting for all. Only controllers
// that exist (that a view shows) are refreshed; new ones read fresh data anyway.
QCoro::Task<void> refreshIslandViews(providers::ProviderContainer &container, QString islandId)
{
    std::vector<async::SharedFuture<void>> running;
    if (auto *controller = container.readIfExists(myIslandsControllerProvider.handle()); controller && *controller) {
        running.push_back((*controller)->refresh());
    }
    std::optional<async::SharedFuture<bool>> scene;
    if (!islandId.isEmpty()) {
        if (auto *controller = container.readIfExists(islandMembersControllerProvider(islandId)); controller && *controller) {
            running.push_back((*controller)->refresh());
        }
        if (auto *controller = container.readIfExists(voiceRoomsControllerProvider(islandId)); controller && *controller) {
            running.push_back((*controller)->refresh());
        }
        if (auto *controller = container.readIfExists(islandSceneControllerProvider(islandId)); controller && *controller) {
            scene = (*controller)->refresh();
        }
    }
    for (const auto &future : running) {
        co_await future.whenSettled();
    }
    if (scene) {
        co_await scene->whenSettled();
    }
}

} // namespace

providers::ProviderOverride accountProfileViewsWiring()
{
    return accountProfileViewsRefreshProvider.overrideWith([](providers::Ref &ref) -> AccountProfileViewsRefresh {
        providers::ProviderContainer *container = &ref.container();
        return [container](QString islandId) { return refreshIslandViews(*container, std::move(islandId)); };
    });
}
