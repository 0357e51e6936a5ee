/*
 * Turns scene asset manifest items into palette entries, leaving out premium items and those that
 * lack the type word they need. The item's type picks one of three kinds, and only the values
 * which that kind uses are read from the footprint or constraints JSON; the others keep their
 * defaults. The JSON readers answer none for a missing key or a wrong type, so the fallback is
 * chosen where the value is used.
 */
#include "features/island_scene_model/render/island_scene_placeable_catalog.h"

#include "shared/json/json.h"

#include <cmath>
#include <limits>

namespace {

const Json *member(const std::optional<SceneJsonObject> &object, const char *key)
{
    if (!object || !object->json().is_object()) {
        return nullptr;
    }
    const auto it = object->json().find(key);
    return it == object->json().end() ? nullptr : &*it;
}

// Blank text counts as missing: "  " trims to nothing and gives none, which later drops a building
// or decoration.
std::optional<QString> stringValue(const Json *value)
{
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    const QString text = QString::fromStdString(value->get<std::string>()).trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

std::optional<double> doubleValue(const Json *value)
{
    if (!value || !value->is_number()) {
        return std::nullopt;
    }
    return value->get<double>();
}

// An integer unchanged, another number rounded half away from zero; none beyond the int range
// (converting such a double to int is undefined).
std::optional<int> intValue(const Json *value)
{
    if (!value || !value->is_number()) {
        return std::nullopt;
    }
    const double number = value->is_number_float() ? std::round(value->get<double>()) : value->get<double>();
    // Written as a negation so that NaN fails it too. 2.5 arrives here as 3 and -2.5 as -3;
    // 2147483647.5 has become 2147483648 and is refused.
    if (!(number >= double(std::numeric_limits<int>::min()) && number <= double(std::numeric_limits<int>::max()))) {
        return std::nullopt;
    }
    if (value->is_number_unsigned()) {
        return int(value->get<std::uint64_t>());
    }
    if (value->is_number_integer()) {
        return int(value->get<std::int64_t>());
    }
    return int(number);
}

} // namespace

std::optional<IslandScenePlaceableAsset> placeableFromSceneAsset(const SceneAssetManifestItem &item)
{
    IslandScenePlaceableAsset asset;
    asset.id = item.id;
    asset.assetKey = item.assetKey;
    asset.name = item.name.value_or(item.assetKey);
    if (item.type == u"VOICE_ROOM_SPRITE") {
        asset.kind = IslandScenePlaceableKind::voiceRoom;
        return asset;
    }
    if (item.type == u"BUILDING_SPRITE") {
        asset.buildingType = stringValue(member(item.constraints, "buildingType"));
        if (!asset.buildingType) {
            return std::nullopt;
        }
        asset.kind = IslandScenePlaceableKind::building;
        // Only a missing or non-numeric measure becomes 1.0; a zero or negative number passes
        // through unchanged.
        asset.width = doubleValue(member(item.footprint, "width")).value_or(1.0);
        asset.height = doubleValue(member(item.footprint, "height")).value_or(1.0);
        return asset;
    }
    // Furniture is offered as a decoration, so it too needs a decorationType and takes its default
    // scale and layer from the constraints.
    if (item.type == u"DECORATION_SPRITE" || item.type == u"FURNITURE_SPRITE") {
        asset.decorationType = stringValue(member(item.constraints, "decorationType"));
        if (!asset.decorationType) {
            return std::nullopt;
        }
        asset.kind = IslandScenePlaceableKind::decoration;
        asset.defaultScale = doubleValue(member(item.constraints, "defaultScale")).value_or(1.0);
        asset.defaultLayer = intValue(member(item.constraints, "defaultLayer")).value_or(0);
        return asset;
    }
    return std::nullopt;
}

QList<IslandScenePlaceableAsset> placeableAssetsFromSceneAssets(const QList<SceneAssetManifestItem> &items)
{
    QList<IslandScenePlaceableAsset> result;
    for (const SceneAssetManifestItem &item : items) {
        // Premium is tested only here; placeableFromSceneAsset converts a premium item like any
        // other.
        if (item.isPremium) {
            continue;
        }
        if (auto asset = placeableFromSceneAsset(item)) {
            result.append(std::move(*asset));
        }
    }
    return result;
}
