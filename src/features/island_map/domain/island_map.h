/*
 * Holds the island map as plain values that compare member by member. A map owns its nodes and
 * edges, and the edges and the centre refer to nodes by island id, not by pointer or index. A node
 * may carry a visual, which in turn holds the terrain, roads and objects of its picture. The types
 * check nothing themselves: the JSON readers apply the ranges and graph rules, so code that fills
 * a map by hand has to keep them.
 */
#pragma once

#include "features/island_growth/domain/island_growth.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

// The signed-in user's chart of the archipelago: up to 100 related islands, the links between
// them, and for each its counts, growth and an optional miniature picture.

enum class IslandMapVisualStatus { ready, legacy, unavailable };
enum class IslandMapEdgeKind { affinity, connection };

// Three planes of 64 x 64 cells, row-major (index z * 64 + x).
struct IslandMapTerrain final {
    static constexpr int side = 64;
    // 4096, the length of each of the three planes in a decoded terrain.
    static constexpr int cells = side * side;
    QByteArray heights;   // 0..24, half steps
    QByteArray materials; // 0..7
    QByteArray land;      // 0..2; 0 is no land

    friend bool operator==(const IslandMapTerrain &, const IslandMapTerrain &) = default;
};

// The unit of centerX and centerZ depends on the visual's coordinateSpace: 0 to 1 for NORMALIZED,
// 0 to 64 for SCENE_GRID. An object can't be placed without knowing its visual.
struct IslandMapObject final {
    QString kind;
    QString assetKey;
    std::optional<QString> skinKey;
    std::optional<QString> variant;
    double centerX = 0;
    double centerZ = 0;
    double rotationDegrees = 0;
    double scaleX = 1, scaleY = 1, scaleZ = 1;
    // Unset means that no elevation was given, which is different from an elevation of 0.
    std::optional<double> elevation;
    // The reader sets width and depth together or leaves both unset.
    std::optional<double> footprintWidth;
    std::optional<double> footprintDepth;
    int drawLayer = 0;

    friend bool operator==(const IslandMapObject &, const IslandMapObject &) = default;
};

struct IslandMapRoad final {
    QString kind; // PRIMARY, SECONDARY, STAIRS, BRIDGE
    double width = 1;
    QList<std::pair<int, int>> cells; // (x, z)

    friend bool operator==(const IslandMapRoad &, const IslandMapRoad &) = default;
};

// Opaque colours as 0xAARRGGBB, alpha always 0xFF.
struct IslandMapAppearance final {
    std::uint32_t sea = 0, shallows = 0, grass = 0, sand = 0, stone = 0, path = 0, foliage = 0, roof = 0, facade = 0;

    friend bool operator==(const IslandMapAppearance &, const IslandMapAppearance &) = default;
};

struct IslandMapVisual final {
    IslandMapVisualStatus status = IslandMapVisualStatus::unavailable;
    QString revision;
    // SCENE_GRID when ready, NORMALIZED when legacy, unset when unavailable.
    std::optional<QString> coordinateSpace;
    std::optional<QString> palette;
    std::optional<QString> timeOfDay;
    std::optional<IslandMapAppearance> appearance;
    std::optional<IslandMapTerrain> terrain; // exactly when ready
    QList<IslandMapRoad> roads;
    QList<IslandMapObject> objects;
    // Counts the objects left out as well, so it can exceed objects.size(); objectsTruncated is
    // true exactly when it does.
    std::int64_t totalObjectCount = 0;
    bool objectsTruncated = false;

    friend bool operator==(const IslandMapVisual &, const IslandMapVisual &) = default;
};

// Basis points are hundredths of a percent: 10000 is the whole and 2500 is 25%.
struct IslandMapGrowth final {
    IslandGrowthStage stage = IslandGrowthStage::seedling;
    int sizeBasisPoints = 0;
    int fogBasisPoints = 0;
    int lightBasisPoints = 0;

    friend bool operator==(const IslandMapGrowth &, const IslandMapGrowth &) = default;
};

struct IslandMapNode final {
    QString islandId;
    QString name;
    QString role; // OWNER, ADMIN, BUILDER, MEMBER, VISITOR
    bool isDefault = false;
    int activeMemberCount = 0;
    int activeVoiceParticipantCount = 0;
    int unreadVoiceBubbleCount = 0;
    IslandMapGrowth growth;
    std::optional<IslandMapVisual> visual;

    friend bool operator==(const IslandMapNode &, const IslandMapNode &) = default;
};

// The reader accepts an edge only between two different nodes of the same map.
struct IslandMapEdge final {
    QString fromIslandId;
    QString toIslandId;
    IslandMapEdgeKind kind = IslandMapEdgeKind::affinity;
    int affinityBasisPoints = 0;
    int distanceBasisPoints = 0;

    friend bool operator==(const IslandMapEdge &, const IslandMapEdge &) = default;
};

struct IslandMap final {
    static constexpr int maximumNodes = 100;
    // An edge uses up budget at both ends, so a full map of 100 islands holds at most 100 * 5 / 2
    // = 250 edges.
    static constexpr int edgeBudget = 5; // edges per island

    QDateTime generatedAt;
    // The 60 seconds apply only to a map built without the reader, which always sets a value from
    // 1 to 3600.
    std::chrono::seconds cacheTtl{60};
    // When set by the reader, this is the id of one of the nodes.
    std::optional<QString> centerIslandId;
    bool truncated = false;
    int totalNodeCount = 0;
    QList<IslandMapNode> nodes;
    QList<IslandMapEdge> edges;

    [[nodiscard]] bool isEmpty() const { return nodes.isEmpty(); }
    friend bool operator==(const IslandMap &, const IslandMap &) = default;
};
