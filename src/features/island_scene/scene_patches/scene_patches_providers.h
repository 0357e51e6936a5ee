#pragma once

#include "base/providers/provider.h"
#include "features/island_scene/scene_patches/domain/scene_patches_repository.h"

#include <QString>

#include <memory>

class IslandSceneSavedVersionsRepository;
class ScenePatchesRemoteDataSource;

extern const providers::Provider<std::shared_ptr<ScenePatchesRemoteDataSource>> scenePatchesRemoteDataSourceProvider;
extern const providers::Provider<std::shared_ptr<ScenePatchesRepository>> scenePatchesRepositoryProvider;

class ScenePatchesController;

// One patches controller per island over the island's scene-mutation coordinator. A new signed-in
// principal resets it and reads afresh; it reads once at creation.
extern const providers::ProviderFamily<std::shared_ptr<ScenePatchesController>, QString> scenePatchesControllerProvider;

// The island scene's saved versions over the API client and the stored token.
extern const providers::Provider<std::shared_ptr<IslandSceneSavedVersionsRepository>>
    islandSceneSavedVersionsRepositoryProvider;
