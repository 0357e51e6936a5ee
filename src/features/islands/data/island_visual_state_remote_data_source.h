#pragma once

#include "features/island_scene_model/domain/scene_mutation/scene_mutation_context.h"
#include "features/islands/data/island_visual_state_dto.h"
#include "features/islands/domain/island_visual_commands.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class ApiAccessTokenSupplier;

// The buildings and decorations endpoints: paths, bodies and decoding. A decoding problem is
// INVALID_VISUAL_STATE_DATA; API failures pass through unchanged. The V2 forms are scene
// mutations: expected scene version and plan revision, the context's idempotency key, and the
// response meta handed back to the context.
class IslandVisualStateRemoteDataSource {
public:
    using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;
    virtual ~IslandVisualStateRemoteDataSource() = default;

    virtual QCoro::Task<IslandBuildingsDto> getBuildings(Supplier supplier, QString islandId) = 0;
    virtual QCoro::Task<IslandDecorationsDto> getDecorations(Supplier supplier, QString islandId) = 0;
    virtual QCoro::Task<IslandBuildingDto> createBuilding(Supplier supplier, IslandBuildingPlacement placement) = 0;
    virtual QCoro::Task<IslandBuildingDto> createBuildingV2(Supplier supplier, SceneMutationContextPtr context,
                                                            IslandBuildingPlacement placement) = 0;
    virtual QCoro::Task<IslandDecorationDto> createDecoration(Supplier supplier, IslandDecorationPlacement placement) = 0;
    virtual QCoro::Task<IslandDecorationDto> createDecorationV2(Supplier supplier, SceneMutationContextPtr context,
                                                                IslandDecorationPlacement placement) = 0;
    virtual QCoro::Task<IslandBuildingDto> updateBuilding(Supplier supplier, IslandBuildingUpdate update) = 0;
    virtual QCoro::Task<IslandBuildingDto> updateBuildingV2(Supplier supplier, SceneMutationContextPtr context,
                                                            IslandBuildingUpdate update) = 0;
    virtual QCoro::Task<IslandDecorationDto> updateDecoration(Supplier supplier, IslandDecorationUpdate update) = 0;
    virtual QCoro::Task<IslandDecorationDto> updateDecorationV2(Supplier supplier, SceneMutationContextPtr context,
                                                                IslandDecorationUpdate update) = 0;
};
