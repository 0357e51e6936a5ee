#pragma once

#include "features/islands/domain/json_object_value.h"
#include "shared/contracts/business_object_edit_capabilities.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// A point of the island's visual plane, in the units of whoever sent it; no range is implied.
struct IslandVisualPoint final {
    double x = 0.0;
    double y = 0.0;

    friend bool operator==(const IslandVisualPoint &, const IslandVisualPoint &) = default;
};

struct IslandVisualSize final {
    double width = 0.0;
    double height = 0.0;

    friend bool operator==(const IslandVisualSize &, const IslandVisualSize &) = default;
};

struct IslandBuilding final {
    QString id;
    QString islandId;
    QString type; // the building kind, such as "GAME_ROOM"
    QString name;
    IslandVisualPoint position;
    double rotation = 0.0;
    IslandVisualSize size;
    QString source = QStringLiteral("MANUAL");
    BusinessObjectEditCapabilities editCapabilities;
    bool isLocked = false;
    bool allowAiLayoutAdjust = true;
    bool skinProtected = true;
    std::optional<JsonObjectValue> originalTransformJson;
    std::optional<QString> lastLayoutAdjustedByPatchId;

    friend bool operator==(const IslandBuilding &, const IslandBuilding &) = default;
};

struct IslandDecoration final {
    QString id;
    QString islandId;
    QString type; // the decoration kind, such as "SIGN"
    QString assetKey;
    IslandVisualPoint position;
    double rotation = 0.0;
    double scale = 1.0;
    std::int64_t layer = 0;
    QString category = QStringLiteral("DECORATION");
    QString source = QStringLiteral("MANUAL");
    BusinessObjectEditCapabilities editCapabilities;
    bool isLocked = false;
    bool allowAiLayoutAdjust = true;
    bool skinProtected = true;
    std::optional<JsonObjectValue> originalTransformJson;
    std::optional<QString> lastLayoutAdjustedByPatchId;

    friend bool operator==(const IslandDecoration &, const IslandDecoration &) = default;
};

// The buildings and decorations the service keeps for an island, in the order it sent them.
struct IslandVisualState final {
    QList<IslandBuilding> buildings;
    QList<IslandDecoration> decorations;

    [[nodiscard]] bool isEmpty() const { return buildings.isEmpty() && decorations.isEmpty(); }

    // The one shared value without buildings or decorations.
    [[nodiscard]] static const IslandVisualState &empty()
    {
        static const IslandVisualState value;
        return value;
    }

    friend bool operator==(const IslandVisualState &, const IslandVisualState &) = default;
};
