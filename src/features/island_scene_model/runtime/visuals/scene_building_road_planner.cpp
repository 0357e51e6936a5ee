#include "features/island_scene_model/runtime/visuals/scene_building_road_planner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Total order of doubles: -0.0 before 0.0, every NaN equal to every other and after everything.
int compareTotal(double a, double b)
{
    if (a < b) {
        return -1;
    }
    if (a > b) {
        return 1;
    }
    const bool aNan = std::isnan(a);
    const bool bNan = std::isnan(b);
    if (aNan || bNan) {
        return aNan == bNan ? 0 : (aNan ? 1 : -1);
    }
    const bool aNegative = std::signbit(a);
    return aNegative == std::signbit(b) ? 0 : (aNegative ? -1 : 1);
}

// Compares the keys first + U+0000 + second of two pairs of ids, in UTF-16 code units, without
// building either key.
int compareKeys(const QString &first1, const QString &second1, const QString &first2, const QString &second2)
{
    if (&first1 == &first2 || first1 == first2) {
        return QString::compare(second1, second2, Qt::CaseSensitive);
    }
    const auto unitAt = [](const QString &a, const QString &b, qsizetype k) -> char16_t {
        if (k < a.size()) {
            return a[k].unicode();
        }
        return k == a.size() ? u'\0' : b[k - a.size() - 1].unicode();
    };
    const qsizetype length1 = first1.size() + 1 + second1.size();
    const qsizetype length2 = first2.size() + 1 + second2.size();
    const qsizetype common = std::min(length1, length2);
    for (qsizetype k = 0; k < common; ++k) {
        const char16_t u1 = unitAt(first1, second1, k);
        const char16_t u2 = unitAt(first2, second2, k);
        if (u1 != u2) {
            return u1 < u2 ? -1 : 1;
        }
    }
    return length1 == length2 ? 0 : (length1 < length2 ? -1 : 1);
}

struct Road final {
    double distanceSquared;
    int first;  // index into the id-sorted nodes, first < second
    int second;
};

class RoadOrder final {
public:
    explicit RoadOrder(const QList<SceneBuildingRoadNode> &sorted)
        : _nodes(sorted)
    {
    }

    // The pair (a, b) at distance d comes before the pair (c, e) at distance f.
    [[nodiscard]] bool before(double d, int a, int b, double f, int c, int e) const
    {
        if (d < f) {
            return true;
        }
        if (d > f) {
            return false;
        }
        const int byDistance = compareTotal(d, f);
        if (byDistance != 0) {
            return byDistance < 0;
        }
        return compareKeys(_nodes[std::min(a, b)].id, _nodes[std::max(a, b)].id, _nodes[std::min(c, e)].id,
                           _nodes[std::max(c, e)].id)
               < 0;
    }
    [[nodiscard]] bool before(const Road &x, const Road &y) const
    {
        return before(x.distanceSquared, x.first, x.second, y.distanceSquared, y.first, y.second);
    }

private:
    const QList<SceneBuildingRoadNode> &_nodes;
};

// Prim's algorithm on the complete graph under the strict pair order. With distinct ids the order
// is total, so the tree is the unique minimum spanning tree, the same one Kruskal's algorithm
// over all sorted pairs accepts. Each node outside the tree keeps its best link to the tree in a
// compact slot, and a slot leaves by swapping with the last one: O(n^2) time, O(n) memory.
std::vector<Road> spanningRoads(const QList<SceneBuildingRoadNode> &sorted)
{
    const int n = int(sorted.size());
    const RoadOrder order(sorted);
    std::vector<int> slotNode(std::size_t(n - 1));
    std::vector<double> slotX(std::size_t(n - 1));
    std::vector<double> slotY(std::size_t(n - 1));
    std::vector<double> slotBest(std::size_t(n - 1), std::numeric_limits<double>::quiet_NaN());
    std::vector<int> slotFrom(std::size_t(n - 1), -1);
    for (int i = 1; i < n; ++i) {
        slotNode[std::size_t(i - 1)] = i;
        slotX[std::size_t(i - 1)] = sorted[i].x;
        slotY[std::size_t(i - 1)] = sorted[i].y;
    }

    std::vector<Road> roads;
    roads.reserve(std::size_t(n - 1));
    int joined = 0; // the node that joined the tree last
    for (int remaining = n - 1; remaining > 0; --remaining) {
        const double ux = sorted[joined].x;
        const double uy = sorted[joined].y;
        int nearest = -1;
        for (int s = 0; s < remaining; ++s) {
            const double dx = slotX[std::size_t(s)] - ux;
            const double dy = slotY[std::size_t(s)] - uy;
            const double d = dx * dx + dy * dy;
            const int node = slotNode[std::size_t(s)];
            double &best = slotBest[std::size_t(s)];
            int &from = slotFrom[std::size_t(s)];
            if (from < 0 || order.before(d, joined, node, best, from, node)) {
                best = d;
                from = joined;
            }
            if (nearest < 0
                || order.before(best, from, node, slotBest[std::size_t(nearest)], slotFrom[std::size_t(nearest)],
                                slotNode[std::size_t(nearest)])) {
                nearest = s;
            }
        }
        const int node = slotNode[std::size_t(nearest)];
        const int from = slotFrom[std::size_t(nearest)];
        roads.push_back(Road{slotBest[std::size_t(nearest)], std::min(node, from), std::max(node, from)});
        joined = node;
        const int last = remaining - 1;
        slotNode[std::size_t(nearest)] = slotNode[std::size_t(last)];
        slotX[std::size_t(nearest)] = slotX[std::size_t(last)];
        slotY[std::size_t(nearest)] = slotY[std::size_t(last)];
        slotBest[std::size_t(nearest)] = slotBest[std::size_t(last)];
        slotFrom[std::size_t(nearest)] = slotFrom[std::size_t(last)];
    }
    // Kruskal accepts the tree's edges in pair order; report them in that order.
    std::sort(roads.begin(), roads.end(), [&order](const Road &a, const Road &b) { return order.before(a, b); });
    return roads;
}

bool cacheable(const QList<SceneBuildingRoadNode> &sorted)
{
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        if (!std::isfinite(sorted[i].x) || !std::isfinite(sorted[i].y)) {
            return false;
        }
        if (i > 0 && sorted[i].id == sorted[i - 1].id) {
            return false;
        }
    }
    return true;
}

QList<SceneBuildingRoadConnection> connectionsOf(const QList<SceneBuildingRoadNode> &sorted,
                                                 const QList<std::pair<int, int>> &roads)
{
    QList<SceneBuildingRoadConnection> connections;
    connections.reserve(roads.size());
    for (const auto &[first, second] : roads) {
        connections.append({sorted[first], sorted[second]});
    }
    return connections;
}

} // namespace

void SceneBuildingRoadCandidateCache::clear()
{
    _nodes.clear();
    _roads.clear();
}

QList<SceneBuildingRoadConnection> SceneBuildingRoadPlanner::connect(const QList<SceneBuildingRoadNode> &nodes,
                                                                     SceneBuildingRoadCandidateCache &cache)
{
    QList<SceneBuildingRoadNode> sorted = nodes;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SceneBuildingRoadNode &a, const SceneBuildingRoadNode &b) { return a.id < b.id; });
    if (sorted.size() < 2) {
        cache.clear();
        return {};
    }
    const bool useCache = cacheable(sorted);
    if (useCache && cache._nodes == sorted) {
        return connectionsOf(sorted, cache._roads);
    }
    QList<std::pair<int, int>> roads;
    for (const Road &road : spanningRoads(sorted)) {
        roads.append({road.first, road.second});
    }
    if (useCache) {
        cache._nodes = sorted;
        cache._roads = roads;
    } else {
        cache.clear();
    }
    return connectionsOf(sorted, roads);
}
