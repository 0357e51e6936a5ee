#pragma once

#include "base/providers/provider.h"
#include "base/providers/provider_container.h"
#include "features/islands/refresh/island_refresh_coordinator.h"

#include <QHash>
#include <QString>

#include <memory>

namespace providers {
class Ref;
}

// What reloads each area of an island. The default fills the areas this feature sees (the scene,
// visual state, activities, growth, the user's islands, the island map and the current user);
// the application adds the areas of the features above it (members, build proposals, voice rooms
// and the rest) where it builds its container. A target without an operation reloads nothing.
struct IslandRefreshOperations {
    QHash<IslandRefreshTarget, std::function<QCoro::Task<void>()>> refresh;
    // The scene bundle then the visual state (rebuilt from the fresh bundle or read on its own);
    // when empty, the two run one after the other through `refresh`.
    std::function<QCoro::Task<void>(IslandRefreshCoordinator::RunTarget)> sceneThenVisual;
    std::function<void(std::int64_t)> applyMinimumSceneVersion;
};

// The table with this feature's areas wired in, the scene bundle through the observed scene
// refresh (which asks for a snapshot recovery when the scene stays behind), scene-then-visual and
// the minimum scene version. The application's table starts from it.
[[nodiscard]] IslandRefreshOperations defaultIslandRefreshOperations(providers::Ref &ref, const QString &islandId);

// A target's operation that reloads an area of the island only where a controller holds it: one
// that nobody shows holds nothing to reload, and reading it there would only make and drop it.
template <typename Controller, typename Refresh>
[[nodiscard]] std::function<QCoro::Task<void>()> refreshIfHeld(providers::ProviderContainer &container,
                                                               providers::ProviderHandle<std::shared_ptr<Controller>> handle,
                                                               Refresh refresh)
{
    return [&container, handle, refresh]() -> QCoro::Task<void> {
        auto *held = container.readIfExists(handle);
        if (!held || !*held) {
            co_return;
        }
        const std::shared_ptr<Controller> controller = *held;
        (void)co_await refresh(*controller);
    };
}

inline const providers::ProviderFamily<std::shared_ptr<const IslandRefreshOperations>, QString>
    islandRefreshOperationsProvider{
        [](providers::Ref &ref, const QString &islandId) {
            return std::make_shared<const IslandRefreshOperations>(defaultIslandRefreshOperations(ref, islandId));
        },
        {.name = "islandRefreshOperations", .autoDispose = true}};

[[nodiscard]] std::shared_ptr<IslandRefreshCoordinator> createIslandRefreshCoordinator(providers::Ref &ref,
                                                                                       const QString &islandId);

// Per island; a new session epoch gives a new coordinator with nothing pending.
inline const providers::ProviderFamily<std::shared_ptr<IslandRefreshCoordinator>, QString>
    islandRefreshCoordinatorProvider{
        [](providers::Ref &ref, const QString &islandId) { return createIslandRefreshCoordinator(ref, islandId); },
        {.name = "islandRefreshCoordinator", .autoDispose = true}};
