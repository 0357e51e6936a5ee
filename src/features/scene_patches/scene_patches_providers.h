/*
 * Declares the data source and repository providers of scene patches; the source type is only
 * forward-declared, as just pointers to it appear.
 */
#pragma once

#include "base/providers/provider.h"
#include "features/scene_patches/domain/scene_patches_repository.h"

#include <memory>

class ScenePatchesRemoteDataSource;

extern const providers::Provider<std::shared_ptr<ScenePatchesRemoteDataSource>> scenePatchesRemoteDataSourceProvider;
extern const providers::Provider<std::shared_ptr<ScenePatchesRepository>> scenePatchesRepositoryProvider;
