/*
 * Decides whether a list of points, taken as a closed ring, forms a usable polygon. Signed cross
 * products tell on which side of a line a point lies; the segment tests build on them, and
 * isSimplePolygon runs its duplicate, area and edge checks in that order. Nothing is stored
 * between calls.
 */
#include "features/island_scene_model/data/scene_graph_geometry.h"

#include <algorithm>
#include <cmath>

namespace sceneGraphGeometry {

namespace {

constexpr double tolerance = 1e-12;
constexpr double minimumArea = 1e-6;

double cross(ScenePoint u, ScenePoint v)
{
    return u.x * v.y - u.y * v.x;
}

ScenePoint minus(ScenePoint a, ScenePoint b)
{
    return {a.x - b.x, a.y - b.y};
}

// A value within the tolerance is on the line and so on neither side; segmentsIntersect leaves
// those cases to pointOnSegment.
bool oppositeSides(double a, double b)
{
    return (a > tolerance && b < -tolerance) || (a < -tolerance && b > tolerance);
}

} // namespace

bool isCollinear(double value)
{
    return std::abs(value) <= tolerance;
}

// Being on the infinite line is not enough, so the bounding box limits it: (3,3) is collinear with
// (0,0)-(2,2) but fails p.x <= 2.
bool pointOnSegment(ScenePoint p, ScenePoint s1, ScenePoint s2)
{
    return isCollinear(cross(minus(s2, s1), minus(p, s1))) && p.x >= std::min(s1.x, s2.x)
        && p.x <= std::max(s1.x, s2.x) && p.y >= std::min(s1.y, s2.y) && p.y <= std::max(s1.y, s2.y);
}

bool segmentsIntersect(ScenePoint a, ScenePoint b, ScenePoint c, ScenePoint d)
{
    const double o1 = cross(minus(b, a), minus(c, a));
    const double o2 = cross(minus(b, a), minus(d, a));
    const double o3 = cross(minus(d, c), minus(a, c));
    const double o4 = cross(minus(d, c), minus(b, c));
    if (oppositeSides(o1, o2) && oppositeSides(o3, o4))
        return true;
    return (isCollinear(o1) && pointOnSegment(c, a, b)) || (isCollinear(o2) && pointOnSegment(d, a, b))
        || (isCollinear(o3) && pointOnSegment(a, c, d)) || (isCollinear(o4) && pointOnSegment(b, c, d));
}

double polygonArea(const std::vector<ScenePoint> &points)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto &p = points[i];
        const auto &q = points[(i + 1) % points.size()];
        // The modulo above closes the ring. The square (0,0) (1,0) (1,1) (0,1) sums to 2, giving
        // area 1, and abs makes the winding direction irrelevant.
        sum += p.x * q.y - q.x * p.y;
    }
    return std::abs(sum) / 2.0;
}

bool isSimplePolygon(const std::vector<ScenePoint> &points)
{
    const std::size_t n = points.size();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            if (points[i].x == points[j].x && points[i].y == points[j].y)
                return false;
        }
    }
    // Also refuses fewer than three points, whose area is 0.
    if (polygonArea(points) < minimumArea)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            // Neighbouring edges share a point and are not compared.
            if (j == i + 1 || (i == 0 && j == n - 1))
                continue;
            if (segmentsIntersect(points[i], points[(i + 1) % n], points[j], points[(j + 1) % n]))
                return false;
        }
    }
    return true;
}

} // namespace sceneGraphGeometry
