/*
 * Builds preview requests for the scene world, either for an asset about to be placed or for an
 * edit of an existing object. Both paths fill a transform in world units and return it with the
 * caller's fence and input sequence. The update path starts from the placement's present transform
 * and changes only what the edit names, after checking that the projection is the one the fence
 * describes. Either gives none when no valid request can be formed.
 */
#include "features/island_scene/interaction/scene_world_preview_requests.h"

#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"

namespace {

constexpr double kGrid = SceneWorldProjection::gridSize;

// Furniture shares the DECORATION type here, so an update for either kind looks for a placement
// with that binding type.
std::optional<QString> targetTypeOf(SceneObjectKind kind)
{
    switch (kind) {
    case SceneObjectKind::building:
        return QStringLiteral("BUILDING");
    case SceneObjectKind::voiceRoom:
        return QStringLiteral("VOICE_ROOM");
    case SceneObjectKind::decoration:
    case SceneObjectKind::furniture:
        return QStringLiteral("DECORATION");
    }
    return std::nullopt;
}

} // namespace

std::optional<SceneWorldBusinessPreviewRequest> sceneWorldPreviewForNew(const IslandScenePlaceableAsset &asset,
                                                                        IslandSceneGridPoint point,
                                                                        const SceneWorldEditExportFence &fence,
                                                                        std::int64_t inputSequence,
                                                                        std::optional<double> rotation)
{
    // Stays none unless the asset supplies a type; the check after the switch then refuses the
    // request.
    std::optional<QString> kind;
    SceneWorldObjectTransform t;
    switch (asset.kind) {
    case IslandScenePlaceableKind::voiceRoom:
        kind = QStringLiteral("VOICE_ROOM");
        // Voice rooms and buildings face 180 degrees unless the caller gives a rotation, while
        // decorations start at 0.
        t.rotationDegrees = rotation.value_or(180);
        t.skinKey = asset.assetKey;
        break;
    case IslandScenePlaceableKind::decoration:
        kind = asset.decorationType;
        t.rotationDegrees = rotation.value_or(0);
        t.scaleX = t.scaleY = t.scaleZ = asset.defaultScale;
        t.skinKey = asset.assetKey;
        t.drawLayer = asset.defaultLayer;
        break;
    case IslandScenePlaceableKind::building:
        kind = asset.buildingType;
        t.rotationDegrees = rotation.value_or(180);
        // A building's footprint becomes its ground scale: width goes to x and height to z. scaleY
        // keeps the transform's default.
        t.scaleX = asset.width;
        t.scaleZ = asset.height;
        t.skinKey = asset.buildingType ? QStringLiteral("building/") + *asset.buildingType : QString();
        break;
    }
    if (!kind || kind->isEmpty()) {
        return std::nullopt;
    }
    t.skinKey = sceneWorldPreviewGeometrySkinKey(*kind, t.skinKey);
    // Grid points are fractions of the grid, so 0.25 lands at a quarter of gridSize. The point's y
    // runs along the world's z axis, as the ground is the x-z plane.
    t.centerX = point.x * kGrid;
    t.centerZ = point.y * kGrid;
    // The empty fourth field is the object id, which a new object does not have yet.
    return SceneWorldBusinessPreviewRequest{fence, inputSequence, *kind, std::nullopt, t};
}

std::optional<SceneWorldBusinessPreviewRequest> sceneWorldPreviewForUpdate(const IslandSceneViewModel &model,
                                                                           const IslandSceneObjectUpdate &update,
                                                                           const SceneWorldEditExportFence &fence,
                                                                           std::int64_t inputSequence)
{
    const SceneWorldProjection *projection = model.sceneWorld.get();
    // The edit is relative to the placement's transform, so island, plan revision and content hash
    // must all match the fence. Otherwise the preview would mix an old base with a newer plan.
    if (!model.sceneTransformEditingAvailable() || !projection || model.islandId != fence.islandId
        || projection->planRevision() != fence.expectedPlanRevision || projection->contentHash() != fence.contentHash) {
        return std::nullopt;
    }
    const std::optional<QString> type = targetTypeOf(update.kind);
    if (!type) {
        return std::nullopt;
    }
    const SceneWorldPlacement *placement = nullptr;
    for (const SceneWorldPlacement &candidate : projection->placements()) {
        if (candidate.binding && candidate.binding->targetType == *type && candidate.binding->targetId == update.id) {
            placement = &candidate;
            break;
        }
    }
    if (!placement || placement->locked || !placement->transform) {
        return std::nullopt;
    }
    const SceneWorldObjectTransform &base = *placement->transform;
    // Starting from a copy keeps every value the update leaves out.
    SceneWorldObjectTransform t = base;
    t.scaleX = update.scale.value_or(base.scaleX);
    t.scaleZ = update.scale.value_or(base.scaleZ);
    if (update.size) {
        const IslandSceneBuilding *building = nullptr;
        for (const IslandSceneBuilding &b : model.buildings) {
            if (b.id == update.id) {
                building = &b;
                break;
            }
        }
        // The raw size is a divisor below. Writing the test as not greater than zero also refuses
        // NaN.
        if (*type != QLatin1String("BUILDING") || !building || !(building->size.width > 0) || !(building->size.height > 0)) {
            return std::nullopt;
        }
        // This turns a raw size back into a scale, the reverse of
        // SceneBuildingSizeControl::resize. With scale 1.5, a raw width of 4 and a new width of 6,
        // the result is 1.5 * 6 / 4 = 2.25. It overrides a uniform scale set above.
        t.scaleX = base.scaleX * update.size->width() / building->size.width;
        t.scaleZ = base.scaleZ * update.size->height() / building->size.height;
    }
    // A building's vertical scale is fixed at 1, so resizing changes only its footprint; other
    // objects scale in height too.
    t.scaleY = *type == QLatin1String("BUILDING") ? 1.0 : update.scale.value_or(base.scaleY);
    if (update.position) {
        t.centerX = update.position->x * kGrid;
        t.centerZ = update.position->y * kGrid;
    }
    t.rotationDegrees = update.rotation.value_or(base.rotationDegrees);
    if (update.assetKey) {
        // The key is derived again only when the asset changes, using the placement's own object
        // kind.
        t.skinKey = sceneWorldPreviewGeometrySkinKey(placement->objectKind, *update.assetKey);
    }
    if (update.layer) {
        t.drawLayer = static_cast<int>(*update.layer);
    }
    return SceneWorldBusinessPreviewRequest{fence, inputSequence, placement->objectKind, placement->objectId, t};
}
