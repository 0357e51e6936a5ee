#pragma once

#include "features/island_scene_model/domain/scene_mutation/scene_mutation_context.h"
#include "features/islands/domain/island_visual_commands.h"
#include "features/islands/domain/island_visual_state.h"

#include <QString>

#include <qcoro/qcorotask.h>

// An island's buildings and decorations. Each write exists twice: the legacy form for islands
// whose scene pipeline is not version 2, and the versioned form (V2) that carries the expected
// scene version, plan revision and idempotency key of a scene-mutation context. Failures are
// ApiFailure.
class IslandVisualStateRepository {
public:
    virtual ~IslandVisualStateRepository() = default;

    // The buildings, then the decorations, one read after the other.
    [[nodiscard]] virtual QCoro::Task<IslandVisualState> fetchVisualState(QString islandId) = 0;

    [[nodiscard]] virtual QCoro::Task<IslandBuilding> createBuilding(IslandBuildingPlacement placement) = 0;
    [[nodiscard]] virtual QCoro::Task<IslandBuilding> createBuildingV2(IslandBuildingPlacement placement,
                                                                       SceneMutationContextPtr context) = 0;
    [[nodiscard]] virtual QCoro::Task<IslandDecoration> createDecoration(IslandDecorationPlacement placement) = 0;
    [[nodiscard]] virtual QCoro::Task<IslandDecoration> createDecorationV2(IslandDecorationPlacement placement,
                                                                           SceneMutationContextPtr context) = 0;
    [[nodiscard]] virtual QCoro::Task<IslandBuilding> updateBuilding(IslandBuildingUpdate update) = 0;
    [[nodiscard]] virtual QCoro::Task<IslandBuilding> updateBuildingV2(IslandBuildingUpdate update,
                                                                       SceneMutationContextPtr context) = 0;
    [[nodiscard]] virtual QCoro::Task<IslandDecoration> updateDecoration(IslandDecorationUpdate update) = 0;
    [[nodiscard]] virtual QCoro::Task<IslandDecoration> updateDecorationV2(IslandDecorationUpdate update,
                                                                           SceneMutationContextPtr context) = 0;
};
