#pragma once

// Where the user's avatar may walk: inside the island (10 px clear of its edge), off every placed
// object and outside every protected zone of the scene graph (with a 10 px margin). A protected
// zone that cannot be read closes the whole island to walking until the zones change.
//
//   const auto index = IslandSceneWalkabilityIndex::build(mapper, model);
//   if (const auto point = index->resolve(tapPosition)) requestMove(*point);

#include "features/island_scene_model/game/systems/scene_coordinate_mapper.h"
#include "features/island_scene_model/render/island_scene_view_model.h"
#include "shared/json/json_fwd.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

// One protected area in canvas pixels: a rectangle or a simple polygon of 3 to 32 points.
class SceneProtectedZone final {
public:
    // None when the geometry breaks any rule (wrong shape, a value that is not a finite number in
    // 0..1, a bounds box leaving the scene, a degenerate or self-intersecting polygon).
    [[nodiscard]] static std::optional<SceneProtectedZone> parse(const nlohmann::ordered_json &geometry,
                                                                 const SceneCoordinateMapper &mapper);

    // Inside, or within margin pixels of the edge.
    [[nodiscard]] bool contains(const QPointF &point, double margin) const;

private:
    using Polygon = QList<QPointF>;
    explicit SceneProtectedZone(std::variant<QRectF, Polygon> shape) : _shape(std::move(shape)) {}

    std::variant<QRectF, Polygon> _shape;
};

class IslandSceneWalkabilityIndex final {
public:
    static constexpr double walkingMargin = 10;
    static constexpr int searchRings = 24;
    static constexpr int searchAngles = 24;
    static constexpr double ringStep = 4;

    [[nodiscard]] static std::shared_ptr<const IslandSceneWalkabilityIndex>
    build(SceneCoordinateMapperPtr mapper, const IslandSceneViewModel &model);

    // False when a zone could not be read: nothing is walkable then.
    [[nodiscard]] bool isValid() const { return _valid; }
    // Ids of the zones that could not be read, in model order.
    [[nodiscard]] const QStringList &rejectedZoneIds() const { return _rejectedZoneIds; }
    [[nodiscard]] const QList<QRectF> &obstacles() const { return _obstacles; }

    [[nodiscard]] bool isWalkable(const QPointF &point) const;
    // The point itself when walkable, else the nearest walkable point of 24 rings of 4 px steps
    // × 24 angles (smallest radius first, then clockwise from the positive x axis); none when no
    // candidate is walkable.
    [[nodiscard]] std::optional<IslandSceneGridPoint> resolve(const QPointF &point) const;
    [[nodiscard]] std::optional<QPointF> resolveCanvasPoint(const QPointF &point) const;
    [[nodiscard]] bool insideGrass(const QPointF &point) const;

private:
    IslandSceneWalkabilityIndex(SceneCoordinateMapperPtr mapper, bool valid, QList<QRectF> obstacles,
                                QList<SceneProtectedZone> zones, QStringList rejected);

    SceneCoordinateMapperPtr _mapper;
    bool _valid = false;
    QList<QRectF> _obstacles;
    QList<SceneProtectedZone> _zones;
    QStringList _rejectedZoneIds;
};

using IslandSceneWalkabilityIndexPtr = std::shared_ptr<const IslandSceneWalkabilityIndex>;

// The key the game holds its index under: scene signature, zones, viewport size and mode.
struct IslandSceneWalkabilityIndexKey final {
    QString sceneSignature;
    QString zoneKey;
    double width = 0;
    double height = 0;
    int mode = 0;

    // Strings equal, sizes numerically equal (a NaN never matches), modes identical.
    friend bool operator==(const IslandSceneWalkabilityIndexKey &a, const IslandSceneWalkabilityIndexKey &b)
    {
        return a.sceneSignature == b.sceneSignature && a.zoneKey == b.zoneKey && a.width == b.width
               && a.height == b.height && a.mode == b.mode;
    }
};

// "id:geometry|id:geometry…" in model order.
[[nodiscard]] QString sceneProtectedZoneKey(const QList<IslandSceneProtectedZone> &zones);
