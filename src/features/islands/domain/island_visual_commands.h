#pragma once

#include "features/islands/domain/island_visual_state.h"
#include "shared/contracts/scene_publication_source.h"
#include "shared/json/json_fwd.h"

#include <QString>

#include <cstdint>
#include <optional>

// The write commands of an island's visual state, built by the island home screen. Their bodies
// are what the service receives; the publication source (the published scene a command starts
// from) never enters a body.

struct IslandBuildingPlacement final {
    QString islandId;
    QString type;
    QString name;
    IslandVisualPoint position;
    double rotation = 0.0;
    IslandVisualSize size;
    std::optional<ScenePublicationSource> publicationSource;

    // {"type", "name", "position": {"x", "y"}, "rotation", "size": {"width", "height"}}
    [[nodiscard]] Json toJson() const;
};

struct IslandDecorationPlacement final {
    QString islandId;
    QString type;
    QString assetKey;
    IslandVisualPoint position;
    double rotation = 0.0;
    double scale = 1.0;
    std::int64_t layer = 0;
    std::optional<ScenePublicationSource> publicationSource;

    // {"type", "assetKey", "position": {"x", "y"}, "rotation", "scale", "layer"}
    [[nodiscard]] Json toJson() const;
};

struct IslandBuildingUpdate final {
    QString islandId;
    QString buildingId;
    std::optional<IslandVisualPoint> position;
    std::optional<double> rotation;
    std::optional<IslandVisualSize> size;
    std::optional<bool> isLocked;
    std::optional<bool> allowAiLayoutAdjust;
    // Part of the action identity and the publication check, never of the body.
    std::optional<std::int64_t> sourceSceneVersion;
    std::optional<std::int64_t> sourcePlanRevision;

    // Only the given fields: "position", "rotation", "size", "isLocked", "allowAiLayoutAdjust".
    [[nodiscard]] Json toJson() const;
};

struct IslandDecorationUpdate final {
    QString islandId;
    QString decorationId;
    std::optional<QString> assetKey;
    std::optional<IslandVisualPoint> position;
    std::optional<double> rotation;
    std::optional<double> scale;
    std::optional<std::int64_t> layer;
    std::optional<bool> isLocked;
    std::optional<bool> allowAiLayoutAdjust;
    std::optional<ScenePublicationSource> publicationSource;

    // Only the given fields: "assetKey", "position", "rotation", "scale", "layer", "isLocked",
    // "allowAiLayoutAdjust".
    [[nodiscard]] Json toJson() const;
};
