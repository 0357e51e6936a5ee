#pragma once

// SceneBuildingRoadPlanner: the footpaths between an island's buildings, planned on the client
// from the building positions alone. The roads are the minimum spanning tree of the buildings
// under a strict order of the pairs: squared distance first (total order of doubles, NaN last),
// then the key "first id" + U+0000 + "second id" in UTF-16 code-unit order. Every client draws the
// same roads, and the tree is unique whenever the ids are.
//
// The road layer keeps one cache, clears it when the island or the scene version changes, and
// replans on every scene change and drag step:
//
//   SceneBuildingRoadCandidateCache cache;                 // one per road layer
//   for (const SceneBuildingRoadConnection &road : SceneBuildingRoadPlanner::connect(nodes, cache))
//       drawRoad(road.from, road.to);                      // from has the smaller id
//
// Planning takes O(n^2) time and O(n) memory (no list of all pairs is ever built), so even
// thousands of buildings plan within a frame budget.

#include <QList>
#include <QString>

#include <cstdint>
#include <utility>

struct SceneBuildingRoadNode final {
    QString id;
    double x = 0; // scene position
    double y = 0;

    friend bool operator==(const SceneBuildingRoadNode &, const SceneBuildingRoadNode &) = default;
};

struct SceneBuildingRoadConnection final {
    SceneBuildingRoadNode from; // the node whose id sorts first
    SceneBuildingRoadNode to;

    friend bool operator==(const SceneBuildingRoadConnection &, const SceneBuildingRoadConnection &) = default;
};

// Remembers the last plan, so that a replan with unchanged nodes (same ids, same positions) costs
// one comparison pass. Owned by its caller; not shared between layers.
class SceneBuildingRoadCandidateCache final {
public:
    void clear();
    [[nodiscard]] bool isEmpty() const { return _nodes.isEmpty(); }

private:
    friend class SceneBuildingRoadPlanner;
    QList<SceneBuildingRoadNode> _nodes;    // sorted by id
    QList<std::pair<int, int>> _roads;      // indexes into _nodes, in acceptance order
};

class SceneBuildingRoadPlanner final {
public:
    // The roads between the nodes, in the order Kruskal's algorithm over the ordered pairs would
    // accept them: none (and the cache cleared) for fewer than two nodes, else n - 1 connections.
    // Nodes with duplicate ids or a non-finite position are planned without the cache and clear
    // it; among equal pairs of duplicate ids the choice is unspecified.
    [[nodiscard]] static QList<SceneBuildingRoadConnection> connect(const QList<SceneBuildingRoadNode> &nodes,
                                                                    SceneBuildingRoadCandidateCache &cache);
};
