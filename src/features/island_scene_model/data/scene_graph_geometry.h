#pragma once

#include <vector>

// Vertex of a zone polygon while it is checked; not kept.
struct ScenePoint final {
    double x = 0.0;
    double y = 0.0;
};

// The polygon checks of zone geometries: n points taken as a closed ring.
namespace sceneGraphGeometry {

[[nodiscard]] bool isCollinear(double cross);
[[nodiscard]] bool pointOnSegment(ScenePoint p, ScenePoint s1, ScenePoint s2);
// Touching counts as intersecting.
[[nodiscard]] bool segmentsIntersect(ScenePoint a, ScenePoint b, ScenePoint c, ScenePoint d);
[[nodiscard]] double polygonArea(const std::vector<ScenePoint> &points);
// Distinct points, area at least 1e-6, and no two edges that share no point touch.
[[nodiscard]] bool isSimplePolygon(const std::vector<ScenePoint> &points);

} // namespace sceneGraphGeometry
