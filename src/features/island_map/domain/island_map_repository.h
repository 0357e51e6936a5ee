/*
 * Declares the asynchronous fetch of the island map in domain terms, without HTTP or JSON types.
 */
#pragma once

#include "features/island_map/domain/island_map.h"

#include <qcoro/qcorotask.h>

class IslandMapRepository {
public:
    virtual ~IslandMapRepository() = default;
    // Throws ApiFailure.
    virtual QCoro::Task<IslandMap> fetchIslandMap() = 0;
};
