/*
 * Assembles the world-edit repository from its dependencies: the API client goes into the HTTP
 * data source, and the repository gets that source together with the token storage.
 */
#include "features/island_scene_model/world_edit/scene_world_edit_repository_provider.h"

#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/island_scene_model/world_edit/api_scene_world_edit_repository.h"
#include "features/island_scene_model/world_edit/http_scene_world_edit_remote_data_source.h"

std::shared_ptr<SceneWorldEditRepository> createSceneWorldEditRepository(providers::Ref &ref)
{
    // watch, rather than a one-time read, ties the result to both dependencies.
    auto client = ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider);
    auto tokens = ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider);
    return std::make_shared<ApiSceneWorldEditRepository>(
        std::make_shared<HttpSceneWorldEditRemoteDataSource>(std::move(client)), std::move(tokens));
}
