/*
 * Turns a selected target into the values the inspector shows, and a requested building scale into
 * an object update. sceneObjectInspectorItemFor finds the object by id, copies its current state
 * and reads the optional original values from its originalTransform JSON. Those readers answer
 * none for missing or malformed data instead of throwing. For a building, sizeControlFor adds a
 * snapshot of its placement, from which resize later computes the new raw size and the revisions
 * the update expects.
 */
#include "features/island_scene/interaction/scene_object_edit_item.h"

#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "shared/errors/format_error.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Json = nlohmann::ordered_json;

// sizeControlFor offers no size control for a projection of another version.
constexpr int kSizeControlProjectionVersion = 3;

// Gives a pointer borrowed from the metadata, or null when there is no metadata, it is not an
// object or the key is absent. The readers below accept that null, so calls can be nested without
// checks.
const Json *entryOf(const std::optional<SceneJsonObject> &metadata, const char *key)
{
    if (!metadata || !metadata->json().is_object())
        return nullptr;
    const auto found = metadata->json().find(key);
    return found == metadata->json().end() ? nullptr : &*found;
}

std::optional<double> originalDouble(const Json *value)
{
    // The type is tested first because get<double> throws on a string or an object. Integers pass
    // and are converted.
    if (!value || !value->is_number())
        return std::nullopt;
    const double number = value->get<double>();
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<double> memberDouble(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found == object.end() ? std::nullopt : originalDouble(&*found);
}

std::optional<std::int64_t> originalInt(const Json *value)
{
    if (!value || !value->is_number())
        return std::nullopt;
    if (value->is_number_integer()) {
        // nlohmann counts unsigned values as integers too, so they are handled first. One above
        // the signed 64-bit maximum, such as 9223372036854775808, gives none instead of wrapping
        // to a negative number.
        if (value->is_number_unsigned()) {
            const auto unsignedValue = value->get<std::uint64_t>();
            if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::nullopt;
            return static_cast<std::int64_t>(unsignedValue);
        }
        return value->get<std::int64_t>();
    }
    const double number = value->get<double>();
    // A rounded value outside the integer range cannot be converted.
    constexpr double bound = 9.2e18;
    // The signed 64-bit range ends near 9.223e18, so the bound leaves room for rounding. NaN and
    // infinity are refused because llround has no defined result for them.
    if (!std::isfinite(number) || std::abs(number) > bound)
        return std::nullopt;
    // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    return static_cast<std::int64_t>(std::llround(number));
}

std::optional<IslandSceneGridPoint> originalPosition(const std::optional<SceneJsonObject> &metadata)
{
    const Json *position = entryOf(metadata, "position");
    if (!position || !position->is_object())
        return std::nullopt;
    const auto x = memberDouble(*position, "x");
    const auto y = memberDouble(*position, "y");
    // Both coordinates are needed; a position with only x counts as no position.
    if (!x || !y)
        return std::nullopt;
    // Stored values outside the unit range are pulled to its edge, so x 1.2 and y -0.1 become 1.0
    // and 0.0.
    return IslandSceneGridPoint{std::clamp(*x, 0.0, 1.0), std::clamp(*y, 0.0, 1.0)};
}

std::optional<SceneRawBuildingSize> originalBuildingSize(const std::optional<SceneJsonObject> &metadata)
{
    const Json *size = entryOf(metadata, "size");
    if (!size || !size->is_object())
        return std::nullopt;
    const auto width = memberDouble(*size, "width");
    const auto height = memberDouble(*size, "height");
    if (!width || !height)
        return std::nullopt;
    return SceneRawBuildingSize::tryCreate(*width, *height);
}

QString catalogLabelOrFallback(const QString &assetKey, const QList<IslandScenePlaceableAsset> &catalogue,
                               const QString &fallback)
{
    for (const IslandScenePlaceableAsset &asset : catalogue) {
        if (asset.assetKey != assetKey)
            continue;
        const QString name = asset.name.trimmed();
        // A blank name, or one that only repeats the asset key, is no use as a label. The search
        // then goes on, since a later entry with the same key may have a real name.
        if (!name.isEmpty() && name != assetKey)
            return name;
    }
    return fallback;
}

template <typename T>
const T *byId(const QList<T> &list, const QString &id)
{
    const auto found = std::find_if(list.begin(), list.end(), [&id](const T &item) { return item.id == id; });
    return found == list.end() ? nullptr : &*found;
}

// Finds the first placement bound to this building and joins its scale factors with the building's
// raw size. Without a projection, a bound placement or its transform there is nothing to scale
// against, so the inspector gets no size control.
std::optional<SceneBuildingSizeControl> sizeControlFor(const IslandSceneBuilding &building,
                                                       const IslandSceneViewModel &viewModel)
{
    const SceneWorldProjection *projection = viewModel.sceneWorld.get();
    if (!projection || projection->projectionVersion() != kSizeControlProjectionVersion)
        return std::nullopt;
    for (const SceneWorldPlacement &placement : projection->placements()) {
        if (!placement.binding || placement.binding->targetType != u"BUILDING"
            || placement.binding->targetId != building.id)
            continue;
        if (!placement.transform)
            return std::nullopt;
        // The raw height is the depth on the ground, which is why it pairs with scaleZ. The
        // versions and hash are taken together with the sizes, so an update made later still names
        // the state these numbers came from.
        return SceneBuildingSizeControl{.buildingId = building.id,
                                        .width = building.width(),
                                        .depth = building.height(),
                                        .widthScale = placement.transform->scaleX,
                                        .depthScale = placement.transform->scaleZ,
                                        .sceneVersion = viewModel.sceneVersion,
                                        .planRevision = projection->planRevision(),
                                        .contentHash = projection->contentHash()};
    }
    return std::nullopt;
}

// A template because buildings and the other items are separate types that share these field
// names. Fields that only one of them has are filled by the caller.
template <typename Object>
void copyCommon(SceneObjectInspectorItem &item, const Object &object)
{
    item.id = object.id;
    item.type = object.type;
    item.x = object.x;
    item.y = object.y;
    item.rotation = object.rotation;
    item.source = object.source;
    item.editCapabilities = object.editCapabilities;
    item.isLocked = object.isLocked;
    item.allowAiLayoutAdjust = object.allowAiLayoutAdjust;
    item.skinProtected = object.skinProtected;
    // Only the presence of a patch id matters here; the id itself is not passed on.
    item.layoutAdjustedByAi = object.lastLayoutAdjustedByPatchId.has_value();
    item.originalPosition = originalPosition(object.originalTransform);
    item.originalRotation = originalDouble(entryOf(object.originalTransform, "rotation"));
}

SceneObjectInspectorItem itemOf(const IslandSceneItem &object, SceneObjectKind kind, QString label)
{
    SceneObjectInspectorItem item;
    item.kind = kind;
    copyCommon(item, object);
    item.label = std::move(label);
    item.assetKey = object.assetKey;
    item.scale = object.scale;
    item.layer = object.layer;
    item.category = object.category;
    item.originalScale = originalDouble(entryOf(object.originalTransform, "scale"));
    item.originalLayer = originalInt(entryOf(object.originalTransform, "layer"));
    return item;
}

} // namespace

QString sceneDecorationTypeLabel(const QString &type)
{
    // Upper-casing makes the match ignore case, so "tree" and "TREE" give the same label.
    const QString upper = type.toUpper();
    if (upper == u"TREE")
        return QStringLiteral("树");
    if (upper == u"LAMP")
        return QStringLiteral("灯");
    if (upper == u"BENCH")
        return QStringLiteral("长椅");
    if (upper == u"CHAIR")
        return QStringLiteral("椅子");
    if (upper == u"TABLE")
        return QStringLiteral("桌子");
    return QStringLiteral("岛上装饰");
}

std::optional<SceneObjectInspectorItem> sceneObjectInspectorItemFor(const std::optional<SceneHitTarget> &target,
                                                                    const IslandSceneViewModel &viewModel,
                                                                    const QList<IslandScenePlaceableAsset> &placeableAssets)
{
    if (!target)
        return std::nullopt;
    switch (target->kind) {
    case SceneObjectKind::voiceRoom:
        return std::nullopt;
    case SceneObjectKind::building: {
        const IslandSceneBuilding *building = byId(viewModel.buildings, target->id);
        if (!building)
            return std::nullopt;
        SceneObjectInspectorItem item;
        item.kind = SceneObjectKind::building;
        copyCommon(item, *building);
        item.label = building->name;
        item.originalBuildingSize = originalBuildingSize(building->originalTransform);
        item.buildingSizeControl = sizeControlFor(*building, viewModel);
        return item;
    }
    case SceneObjectKind::decoration: {
        const IslandSceneDecoration *decoration = byId(viewModel.decorations, target->id);
        if (!decoration)
            return std::nullopt;
        // The catalogue name wins; the label for the type is used only when the catalogue has no
        // usable name for the asset.
        return itemOf(*decoration, SceneObjectKind::decoration,
                      catalogLabelOrFallback(decoration->assetKey, placeableAssets,
                                             sceneDecorationTypeLabel(decoration->type)));
    }
    case SceneObjectKind::furniture: {
        const IslandSceneFurniture *furniture = byId(viewModel.furniture, target->id);
        if (!furniture)
            return std::nullopt;
        return itemOf(*furniture, SceneObjectKind::furniture,
                      catalogLabelOrFallback(furniture->assetKey, placeableAssets, QStringLiteral("家具")));
    }
    }
    return std::nullopt;
}

IslandSceneObjectUpdate SceneBuildingSizeControl::resize(double requestedWidthScale, double requestedDepthScale) const
{
    // Zero must be refused as well as NaN and infinity, because widthScale and depthScale are
    // divisors below.
    const auto usable = [](double value) { return std::isfinite(value) && value > 0.0; };
    if (!usable(width) || !usable(depth) || !usable(widthScale) || !usable(depthScale) || !usable(requestedWidthScale)
        || !usable(requestedDepthScale))
        throw FormatError("Invalid building size reference.");
    // Dividing by the current scale gives the size at scale 1, which the requested scale then
    // multiplies. A width of 4 at scale 2 with 3 requested gives 4 * 3 / 2 = 6. The requested
    // value replaces the current scale and is not applied on top of it.
    const double newWidth = width * requestedWidthScale / widthScale;
    const double newDepth = depth * requestedDepthScale / depthScale;
    // Finite inputs can still give a size that is too large: width 4 at scale 1 with 3 requested
    // is 12, beyond the limit of 10.
    const std::optional<SceneRawBuildingSize> size = SceneRawBuildingSize::tryCreate(newWidth, newDepth);
    if (!size)
        throw FormatError("Building size exceeds the raw wire limit.");
    IslandSceneObjectUpdate update;
    update.kind = SceneObjectKind::building;
    update.id = buildingId;
    update.size = size;
    update.expectedSceneVersion = sceneVersion;
    update.expectedPlanRevision = planRevision;
    update.expectedContentHash = contentHash;
    return update;
}
