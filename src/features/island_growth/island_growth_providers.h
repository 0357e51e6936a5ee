#pragma once

#include "base/providers/provider.h"
#include "features/island_growth/domain/island_growth.h"

#include <QString>

#include <chrono>
#include <memory>

class IslandGrowthController;
class IslandGrowthRemoteDataSource;

// Rebuilt (with an empty ETag cache) whenever the signed-in principal changes.
extern const providers::Provider<std::shared_ptr<IslandGrowthRemoteDataSource>> islandGrowthRemoteDataSourceProvider;
extern const providers::Provider<std::shared_ptr<IslandGrowthReader>> islandGrowthRepositoryProvider;

// How long an island's growth stays alive after its last watcher, so a quick return costs no
// request (a refresh within 15 minutes of the last success is skipped anyway).
inline constexpr std::chrono::seconds islandGrowthLinger{600};

// One island's growth; loads at once.
extern const providers::ProviderFamily<std::shared_ptr<IslandGrowthController>, QString> islandGrowthControllerProvider;
