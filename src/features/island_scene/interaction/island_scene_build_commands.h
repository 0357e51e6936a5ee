#pragma once

// The values build mode hands to the island home: a placement of a palette asset, one edit of one
// scene object, and the failure the home throws when it knows why a placement did not work.

#include "features/island_scene_model/game/systems/scene_hit_target.h"
#include "features/island_scene_model/render/island_scene_placeable_catalog.h"
#include "features/island_scene_model/render/island_scene_view_model.h"
#include "shared/contracts/scene_publication_source.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>

// A building's raw size in scene-world grid units; always 0 < width <= 10 and 0 < height <= 10.
class SceneRawBuildingSize final {
public:
    static constexpr double limit = 10.0;

    [[nodiscard]] static std::optional<SceneRawBuildingSize> tryCreate(double width, double height)
    {
        const auto valid = [](double v) { return std::isfinite(v) && v > 0.0 && v <= limit; };
        if (!valid(width) || !valid(height))
            return std::nullopt;
        return SceneRawBuildingSize(width, height);
    }

    [[nodiscard]] double width() const { return _width; }
    [[nodiscard]] double height() const { return _height; }
    friend bool operator==(const SceneRawBuildingSize &, const SceneRawBuildingSize &) = default;

private:
    SceneRawBuildingSize(double width, double height) : _width(width), _height(height) {}
    double _width;
    double _height;
};

// One edit of one scene object; every field after the id is optional, absent meaning unchanged.
struct IslandSceneObjectUpdate final {
    SceneObjectKind kind = SceneObjectKind::building;
    QString id;
    std::optional<QString> assetKey; // a new skin
    std::optional<IslandSceneGridPoint> position;
    std::optional<double> rotation; // degrees
    std::optional<double> scale;
    std::optional<std::int64_t> layer;
    std::optional<bool> locked;
    std::optional<bool> allowAiLayoutAdjust;
    std::optional<SceneRawBuildingSize> size;
    // The scene the edit was made against.
    std::optional<std::int64_t> expectedSceneVersion;
    std::optional<std::int64_t> expectedPlanRevision;
    std::optional<QString> expectedContentHash;
    // The published scene the edit's preview started from.
    std::optional<std::int64_t> sourceSceneVersion;
    std::optional<std::int64_t> sourcePlanRevision;
};

struct IslandScenePlacementRequest final {
    IslandScenePlaceableAsset asset;
    IslandSceneGridPoint point;
    // The preview the placement was confirmed against.
    std::optional<ScenePublicationSource> publicationSource;
    double rotation = 0; // degrees: 180 for buildings and voice rooms, 0 for decorations
};

// Thrown by the island home when it knows why a placement failed; the scene shows the message.
class ScenePlacementFailure final : public std::runtime_error {
public:
    explicit ScenePlacementFailure(QString message)
        : std::runtime_error(("ScenePlacementFailure: " + message).toStdString()), _message(std::move(message))
    {
    }
    [[nodiscard]] const QString &message() const { return _message; }

private:
    QString _message;
};
