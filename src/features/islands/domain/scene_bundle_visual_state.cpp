/*
 * Converts a scene bundle into the flat visual state of one island. Each building, decoration and
 * furniture item is first checked against the bundle's island id, then copied field by field.
 * Buildings are tracked by an id-to-index map so a repeat can overwrite its earlier entry, while
 * decorations and furniture share one id set so a repeat is dropped. The two id spaces are
 * separate: a building and a decoration may carry the same id and both stay.
 */
#include "features/islands/domain/scene_bundle_visual_state.h"

#include "features/island_scene_model/domain/scene_bundle.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"

#include <QHash>
#include <QSet>

namespace {

// An absent transform stays absent instead of turning into an empty object, so the two cases
// remain distinguishable.
std::optional<JsonObjectValue> transformJson(const std::optional<SceneJsonObject> &object)
{
    if (!object)
        return std::nullopt;
    return JsonObjectValue(object->json());
}

IslandDecoration decorationOf(const SceneItem &item)
{
    return IslandDecoration{
        .id = item.id,
        .islandId = item.islandId,
        .type = item.type,
        .assetKey = item.assetKey,
        .position = {item.position.x, item.position.y},
        .rotation = item.rotation,
        .scale = item.scale,
        .layer = item.layer,
        .category = item.category,
        .source = item.source,
        .editCapabilities = item.editCapabilities,
        .isLocked = item.isLocked,
        .allowAiLayoutAdjust = item.allowAiLayoutAdjust,
        .skinProtected = item.skinProtected,
        .originalTransformJson = transformJson(item.originalTransformJson),
        .lastLayoutAdjustedByPatchId = item.lastLayoutAdjustedByPatchId,
    };
}

// The state under construction is local to the caller, so a throw here discards it and no partial
// mapping gets out.
void requireIsland(const QString &itemIslandId, const QString &islandId)
{
    if (itemIslandId != islandId)
        throw FormatError("Visual island mismatch.");
}

} // namespace

IslandVisualState sceneBundleVisualState(const SceneBundle &bundle)
{
    const QString &islandId = bundle.island.id;
    IslandVisualState state;

    // Maps a building id to its index in the list. The list only grows, so stored indexes stay
    // right: ids a, b, a end as the second a at 0 and b at 1.
    QHash<QString, qsizetype> buildingAt;
    for (const SceneBuilding &building : bundle.buildings) {
        requireIsland(building.islandId, islandId);
        IslandBuilding mapped{
            .id = building.id,
            .islandId = building.islandId,
            .type = building.type,
            .name = building.name,
            .position = {building.position.x, building.position.y},
            .rotation = building.rotation,
            .size = {building.size.width, building.size.height},
            .source = building.source,
            .editCapabilities = building.editCapabilities,
            .isLocked = building.isLocked,
            .allowAiLayoutAdjust = building.allowAiLayoutAdjust,
            .skinProtected = building.skinProtected,
            .originalTransformJson = transformJson(building.originalTransformJson),
            .lastLayoutAdjustedByPatchId = building.lastLayoutAdjustedByPatchId,
        };
        if (const auto found = buildingAt.constFind(building.id); found != buildingAt.cend()) {
            state.buildings[*found] = std::move(mapped);
        } else {
            // The size is read before the append, which makes it the index the new building is
            // about to take.
            buildingAt.insert(building.id, state.buildings.size());
            state.buildings.append(std::move(mapped));
        }
    }

    QSet<QString> decorationIds;
    const auto addItem = [&](const SceneItem &item) {
        requireIsland(item.islandId, islandId);
        // This runs after the island check, so even a duplicate that would be dropped fails the
        // mapping when it names another island.
        if (decorationIds.contains(item.id))
            return;
        decorationIds.insert(item.id);
        state.decorations.append(decorationOf(item));
    };
    // Decorations must go first, because the shared id set favours whichever item is added
    // earlier.
    for (const SceneDecoration &decoration : bundle.decorations)
        addItem(decoration);
    for (const SceneFurniture &furniture : bundle.furniture)
        addItem(furniture);
    return state;
}
