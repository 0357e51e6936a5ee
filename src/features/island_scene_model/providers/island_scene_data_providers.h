#pragma once

#include "base/providers/provider.h"

#include <memory>

class IslandSceneRemoteDataSource;
class IslandSceneRepository;
class SceneBundleCache;
class SceneBundleDomainMemo;
class ScenePrefetchHandoff;
class SceneAssetsRemoteDataSource;
class SceneAssetsRepository;

namespace providers {
class Ref;
}

[[nodiscard]] std::shared_ptr<IslandSceneRemoteDataSource> createIslandSceneRemoteDataSource(providers::Ref &ref);
[[nodiscard]] std::shared_ptr<SceneBundleDomainMemo> createSceneBundleDomainMemo();
[[nodiscard]] std::shared_ptr<IslandSceneRepository> createIslandSceneRepository(providers::Ref &ref);
[[nodiscard]] std::shared_ptr<SceneBundleCache> createSceneBundleCache(providers::Ref &ref);
[[nodiscard]] std::shared_ptr<ScenePrefetchHandoff> createScenePrefetchHandoff(providers::Ref &ref);
[[nodiscard]] std::shared_ptr<SceneAssetsRemoteDataSource> createSceneAssetsRemoteDataSource(providers::Ref &ref);
[[nodiscard]] std::shared_ptr<SceneAssetsRepository> createSceneAssetsRepository(providers::Ref &ref);

// The HTTP read of scene bundles with its entity tags; rebuilt (and the old one retired) for
// every account and API client, so that no account revalidates against another's tags.
inline const providers::Provider<std::shared_ptr<IslandSceneRemoteDataSource>> islandSceneRemoteDataSourceProvider{
    [](providers::Ref &ref) { return createIslandSceneRemoteDataSource(ref); }, {.name = "islandSceneRemoteDataSource"}};

// The domain bundle of each transfer object, shared by every repository instance.
inline const providers::Provider<std::shared_ptr<SceneBundleDomainMemo>> sceneBundleDomainMemoProvider{
    [](providers::Ref &) { return createSceneBundleDomainMemo(); }, {.name = "sceneBundleDomainMemo"}};

inline const providers::Provider<std::shared_ptr<IslandSceneRepository>> islandSceneRepositoryProvider{
    [](providers::Ref &ref) { return createIslandSceneRepository(ref); }, {.name = "islandSceneRepository"}};

// The last accepted bundles of a few islands; emptied whenever the account changes.
inline const providers::Provider<std::shared_ptr<SceneBundleCache>> sceneBundleCacheProvider{
    [](providers::Ref &ref) { return createSceneBundleCache(ref); }, {.name = "sceneBundleCache"}};

// The travel prefetch of the signed-in account; dropped on every auth transition.
inline const providers::Provider<std::shared_ptr<ScenePrefetchHandoff>> scenePrefetchHandoffProvider{
    [](providers::Ref &ref) { return createScenePrefetchHandoff(ref); }, {.name = "scenePrefetchHandoff"}};

// The scene asset catalogue, read fresh by every build of the palette; nothing here caches it.
inline const providers::Provider<std::shared_ptr<SceneAssetsRemoteDataSource>> sceneAssetsRemoteDataSourceProvider{
    [](providers::Ref &ref) { return createSceneAssetsRemoteDataSource(ref); }, {.name = "sceneAssetsRemoteDataSource"}};

inline const providers::Provider<std::shared_ptr<SceneAssetsRepository>> sceneAssetsRepositoryProvider{
    [](providers::Ref &ref) { return createSceneAssetsRepository(ref); }, {.name = "sceneAssetsRepository"}};
