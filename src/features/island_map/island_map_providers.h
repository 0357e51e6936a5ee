#pragma once

#include "base/async/shared_future.h"
#include "base/providers/provider.h"
#include "features/island_map/controllers/island_map_controller.h"
#include "features/island_map/domain/island_map_repository.h"

#include <functional>
#include <memory>

class IslandMapRemoteDataSource;
class SceneWorldAssetSource;

extern const providers::Provider<std::shared_ptr<IslandMapRemoteDataSource>> islandMapRemoteDataSourceProvider;
extern const providers::Provider<std::shared_ptr<IslandMapRepository>> islandMapRepositoryProvider;
// Rebuilt for every signed-in user; loads at once while a user is signed in.
extern const providers::Provider<std::shared_ptr<IslandMapController>> islandMapControllerProvider;
// Asks an existing map controller to reload for a change; creates none.
extern const providers::Provider<std::function<async::SharedFuture<void>()>> refreshLoadedIslandMapProvider;
// The client's packaged assets, where the map's landmark thumbnail packs are read; none when the
// build ships none (the map then draws vector markers).
extern const providers::Provider<std::shared_ptr<const SceneWorldAssetSource>> islandMapPackagedAssetsProvider;
