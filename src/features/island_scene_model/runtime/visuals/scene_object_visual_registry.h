#pragma once

// SceneObjectVisualRegistry: the one place that decides, for a scene object, how large it is
// drawn, where its anchor lies and which painter draws it. Constant and pure.
//
// The for* and *Size operations take any item that carries the fields they read, so the bundle's
// domain values and the game's render-model items both work:
//   building: type (text) and size.width, size.height (scale factors);
//   decoration and furniture: type, assetKey and scale (both axes);
//   voice room: assetKey (voice rooms are never scaled);
//   placeable (build palette): kind (IslandScenePlaceableKind), assetKey, decorationType and
//   buildingType (optional texts).

#include "features/island_scene_model/runtime/visuals/island_scene_placeable_kind.h"
#include "features/island_scene_model/runtime/visuals/scene_object_visual.h"

#include <QString>
#include <QStringView>

#include <concepts>
#include <optional>

template <class T>
concept SceneBuildingVisualItem = requires(const T &item) {
    { item.type } -> std::convertible_to<QStringView>;
    { item.size.width } -> std::convertible_to<double>;
    { item.size.height } -> std::convertible_to<double>;
};

template <class T>
concept SceneScaledVisualItem = requires(const T &item) {
    { item.type } -> std::convertible_to<QStringView>;
    { item.assetKey } -> std::convertible_to<QStringView>;
    { item.scale } -> std::convertible_to<double>;
};

template <class T>
concept SceneVoiceRoomVisualItem = requires(const T &item) {
    { item.assetKey } -> std::convertible_to<QStringView>;
};

template <class T>
concept ScenePlaceableVisualItem = requires(const T &item) {
    { item.kind } -> std::convertible_to<IslandScenePlaceableKind>;
    { item.assetKey } -> std::convertible_to<QStringView>;
    { item.decorationType } -> std::convertible_to<std::optional<QString>>;
    { item.buildingType } -> std::convertible_to<std::optional<QString>>;
};

class SceneObjectVisualRegistry final {
public:
    // The type trimmed and upper-cased; anything unknown (the empty type too) is a house.
    // Sizes clamp to 0.78..2.25 x base.
    [[nodiscard]] static SceneObjectVisualSpec building(QStringView type);
    // The type trimmed and upper-cased; unknown types get the 54 x 50 default. 0.64..2.1 x base.
    [[nodiscard]] static SceneObjectVisualSpec decoration(QStringView type, QStringView assetKey);
    // Sized by the words chair/stool, bench or neither in "type:assetKey"; 0.68..2.1 x base.
    [[nodiscard]] static SceneObjectVisualSpec furniture(QStringView type, QStringView assetKey);
    // "stage" 132 x 94, else "cozy" 116 x 96, else 116 x 84; never scaled.
    [[nodiscard]] static SceneObjectVisualSpec voiceRoom(QStringView assetKey);
    // A build-palette asset: building kind -> its building type (or a house), voice-room kind ->
    // its asset key, anything else -> a decoration of its decoration type (or the default).
    [[nodiscard]] static SceneObjectVisualSpec placeable(IslandScenePlaceableKind kind, QStringView assetKey,
                                                         const std::optional<QString> &decorationType,
                                                         const std::optional<QString> &buildingType);

    template <SceneBuildingVisualItem B>
    [[nodiscard]] static SceneObjectVisualSpec forBuilding(const B &building)
    {
        return SceneObjectVisualRegistry::building(building.type);
    }
    template <SceneBuildingVisualItem B>
    [[nodiscard]] static QSizeF buildingSize(const B &building)
    {
        return forBuilding(building).resolveSize(building.size.width, building.size.height);
    }

    template <SceneScaledVisualItem D>
    [[nodiscard]] static SceneObjectVisualSpec forDecoration(const D &item)
    {
        return decoration(item.type, item.assetKey);
    }
    template <SceneScaledVisualItem D>
    [[nodiscard]] static QSizeF decorationSize(const D &item)
    {
        return forDecoration(item).resolveSize(item.scale, item.scale);
    }

    template <SceneScaledVisualItem F>
    [[nodiscard]] static SceneObjectVisualSpec forFurniture(const F &item)
    {
        return furniture(item.type, item.assetKey);
    }
    template <SceneScaledVisualItem F>
    [[nodiscard]] static QSizeF furnitureSize(const F &item)
    {
        return forFurniture(item).resolveSize(item.scale, item.scale);
    }

    template <SceneVoiceRoomVisualItem V>
    [[nodiscard]] static SceneObjectVisualSpec forVoiceRoom(const V &room)
    {
        return voiceRoom(room.assetKey);
    }
    template <SceneVoiceRoomVisualItem V>
    [[nodiscard]] static QSizeF voiceRoomSize(const V &room)
    {
        return forVoiceRoom(room).baseSize;
    }

    template <ScenePlaceableVisualItem P>
    [[nodiscard]] static SceneObjectVisualSpec forPlaceable(const P &asset)
    {
        return placeable(asset.kind, asset.assetKey, asset.decorationType, asset.buildingType);
    }
};
