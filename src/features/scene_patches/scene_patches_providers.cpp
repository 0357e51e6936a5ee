#include "features/scene_patches/scene_patches_providers.h"

#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/scene_patches/data/api_scene_patches_repository.h"
#include "features/scene_patches/data/scene_patches_remote_data_source.h"

const providers::Provider<std::shared_ptr<ScenePatchesRemoteDataSource>> scenePatchesRemoteDataSourceProvider{
    [](providers::Ref &ref) -> std::shared_ptr<ScenePatchesRemoteDataSource> {
        return std::make_shared<HttpScenePatchesRemoteDataSource>(
            ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider));
    },
    {.name = "scenePatchesRemoteDataSource"}};

const providers::Provider<std::shared_ptr<ScenePatchesRepository>> scenePatchesRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<ScenePatchesRepository> {
        return std::make_shared<ApiScenePatchesRepository>(
            ref.watch<std::shared_ptr<ScenePatchesRemoteDataSource>>(scenePatchesRemoteDataSourceProvider),
            ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
    },
    {.name = "scenePatchesRepository"}};
