/*
 * Wires the islands data layer together as three pairs of providers: lists and writes, visual
 * state, and activities. In each pair a remote data source is built on the shared API client, and
 * a repository is built on that data source plus the token storage. Everything is fetched through
 * ref.watch, which records the dependency, so a replaced API client reaches the repositories by
 * way of the data sources. The rest of the program sees interfaces, since the concrete classes are
 * named only inside the factories.
 */
#include "features/islands/data/islands_data_providers.h"

#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/islands/data/api_island_activities_repository.h"
#include "features/islands/data/api_island_visual_state_repository.h"
#include "features/islands/data/api_islands_repository.h"
#include "features/islands/data/http_island_visual_state_remote_data_source.h"
#include "features/islands/data/http_islands_remote_data_source.h"
#include "features/islands/data/island_activities_remote_data_source.h"

// The lambda states its return type because make_shared yields a pointer to the concrete class,
// while the provider is typed on the interface.
const providers::Provider<std::shared_ptr<IslandsRemoteDataSource>> islandsRemoteDataSourceProvider{
    [](providers::Ref &ref) -> std::shared_ptr<IslandsRemoteDataSource> {
        return std::make_shared<HttpIslandsRemoteDataSource>(ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider));
    },
    {.name = "islandsRemoteDataSource"}};

// Watches the data source provider instead of building a source itself, so an override of that
// provider also takes effect here.
const providers::Provider<std::shared_ptr<IslandsRepository>> islandsRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<IslandsRepository> {
        return std::make_shared<ApiIslandsRepository>(
            ref.watch<std::shared_ptr<IslandsRemoteDataSource>>(islandsRemoteDataSourceProvider),
            ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
    },
    {.name = "islandsRepository"}};

// Takes no token storage: the calls of this data source receive a token supplier as an argument,
// so it depends on the API client alone.
const providers::Provider<std::shared_ptr<IslandVisualStateRemoteDataSource>> islandVisualStateRemoteDataSourceProvider{
    [](providers::Ref &ref) -> std::shared_ptr<IslandVisualStateRemoteDataSource> {
        return std::make_shared<HttpIslandVisualStateRemoteDataSource>(
            ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider));
    },
    {.name = "islandVisualStateRemoteDataSource"}};

// New token storage rebuilds this repository, while the data source it watches can stay as it is.
const providers::Provider<std::shared_ptr<IslandVisualStateRepository>> islandVisualStateRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<IslandVisualStateRepository> {
        return std::make_shared<ApiIslandVisualStateRepository>(
            ref.watch<std::shared_ptr<IslandVisualStateRemoteDataSource>>(islandVisualStateRemoteDataSourceProvider),
            ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
    },
    {.name = "islandVisualStateRepository"}};

// Depends on the API client only, like the other two data sources.
const providers::Provider<std::shared_ptr<IslandActivitiesRemoteDataSource>> islandActivitiesRemoteDataSourceProvider{
    [](providers::Ref &ref) -> std::shared_ptr<IslandActivitiesRemoteDataSource> {
        return std::make_shared<HttpIslandActivitiesRemoteDataSource>(
            ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider));
    },
    {.name = "islandActivitiesRemoteDataSource"}};

// The type given to each watch has to match the type of the provider passed to it, here the
// activities interface and the token storage.
const providers::Provider<std::shared_ptr<IslandActivitiesRepository>> islandActivitiesRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<IslandActivitiesRepository> {
        return std::make_shared<ApiIslandActivitiesRepository>(
            ref.watch<std::shared_ptr<IslandActivitiesRemoteDataSource>>(islandActivitiesRemoteDataSourceProvider),
            ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
    },
    {.name = "islandActivitiesRepository"}};
