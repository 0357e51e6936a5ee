#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// The graph of the islands the signed-in user is connected to, as the service pages it out.

struct ArchipelagoNode final {
    QString islandId;
    QString name;
    double sizeScore = 20.0;
    std::int64_t memberCount = 1;
    std::int64_t activeMemberCount = 0;
    double interactionIntensity = 0.0;
    bool isDefault = false; // the user's default island

    friend bool operator==(const ArchipelagoNode &, const ArchipelagoNode &) = default;
};

enum class ArchipelagoEdgeKind {
    connection, // an explicit connection between the two islands
    affinity,   // any other edge
};

// Undirected when graphs are merged: a->b and b->a are one edge.
struct ArchipelagoEdge final {
    QString fromIslandId;
    QString toIslandId;
    ArchipelagoEdgeKind kind = ArchipelagoEdgeKind::affinity;

    friend bool operator==(const ArchipelagoEdge &, const ArchipelagoEdge &) = default;
};

struct ArchipelagoSummary final {
    QList<ArchipelagoNode> nodes;
    QList<ArchipelagoEdge> edges;

    // No nodes; edges are not looked at.
    [[nodiscard]] bool isEmpty() const { return nodes.isEmpty(); }

    friend bool operator==(const ArchipelagoSummary &, const ArchipelagoSummary &) = default;
};

// A cursor that is none means that kind of item is exhausted.
struct ArchipelagoPageInfo final {
    std::optional<QString> nextNodeCursor;
    std::optional<QString> nextEdgeCursor;
    std::int64_t totalNodeCount = 0;

    [[nodiscard]] bool hasMore() const { return nextNodeCursor.has_value() || nextEdgeCursor.has_value(); }

    friend bool operator==(const ArchipelagoPageInfo &, const ArchipelagoPageInfo &) = default;
};

struct ArchipelagoPage final {
    ArchipelagoSummary summary;
    ArchipelagoPageInfo pageInfo;

    friend bool operator==(const ArchipelagoPage &, const ArchipelagoPage &) = default;
};

// `incoming` added to `existing`: a node of the same island replaces the earlier one at its first
// position and new islands are appended; edges are keyed by their two ids in ascending order, a
// connection replaces an affinity (keeping the affinity's position) and never the other way round.
// Never fails.
[[nodiscard]] ArchipelagoSummary mergeArchipelagoGraphs(const ArchipelagoSummary &existing,
                                                        const ArchipelagoSummary &incoming);
