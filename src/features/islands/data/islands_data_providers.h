/*
 * Declares the providers through which the program obtains the islands repositories and the remote
 * data sources beneath them. Code normally watches a repository, which in turn watches its data
 * source.
 */
#pragma once

#include "base/providers/provider.h"
#include "features/islands/domain/island_activities_repository.h"
#include "features/islands/domain/island_visual_state_repository.h"
#include "features/islands/domain/islands_repository.h"

#include <memory>

// Forward declarations are enough, as a shared_ptr may name an incomplete type; code that calls a
// data source must include its own header.
class IslandsRemoteDataSource;
class IslandVisualStateRemoteDataSource;
class IslandActivitiesRemoteDataSource;

// The islands data layer, application-wide; each is rebuilt when the API client or the token
// storage it watches is replaced.
extern const providers::Provider<std::shared_ptr<IslandsRemoteDataSource>> islandsRemoteDataSourceProvider;
// The repository interfaces are included in full above, so users of these providers can call them
// directly.
extern const providers::Provider<std::shared_ptr<IslandsRepository>> islandsRepositoryProvider;
extern const providers::Provider<std::shared_ptr<IslandVisualStateRemoteDataSource>>
    islandVisualStateRemoteDataSourceProvider;
extern const providers::Provider<std::shared_ptr<IslandVisualStateRepository>> islandVisualStateRepositoryProvider;
extern const providers::Provider<std::shared_ptr<IslandActivitiesRemoteDataSource>>
    islandActivitiesRemoteDataSourceProvider;
extern const providers::Provider<std::shared_ptr<IslandActivitiesRepository>> islandActivitiesRepositoryProvider;
