#pragma once

#include "base/providers/provider.h"
#include "features/island_growth/domain/island_growth.h"

#include <memory>

class IslandGrowthRemoteDataSource;

// Rebuilt (with an empty ETag cache) whenever the signed-in principal changes.
extern const providers::Provider<std::shared_ptr<IslandGrowthRemoteDataSource>> islandGrowthRemoteDataSourceProvider;
extern const providers::Provider<std::shared_ptr<IslandGrowthReader>> islandGrowthRepositoryProvider;
