/*
 * Builds an island's scene controller from the API client and token storage and starts its first
 * load before handing it out. Everything is watched, the session epoch included, so a new session
 * gets a new controller.
 */
#include "features/island_scene/providers/island_scene_controller_provider.h"

#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/session/session_runtime_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/island_scene/data/api_island_scene_repository.h"

std::shared_ptr<IslandSceneController> createIslandSceneController(providers::Ref &ref, const QString &islandId)
{
    (void)ref.watch<qint64>(sceneMutationSessionEpochProvider);
    auto repository = std::make_shared<ApiIslandSceneRepository>(
        ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider),
        ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
    auto controller = std::make_shared<IslandSceneController>(islandId, std::move(repository));
    // The captured pointer keeps the controller alive until the provider is disposed, so dispose
    // has an object to run on.
    ref.onDispose([controller] { controller->dispose(); });
    (void)controller->refresh();
    return controller;
}
