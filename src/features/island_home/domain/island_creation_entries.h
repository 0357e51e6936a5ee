#pragma once

#include "features/island_home/domain/island_home_capabilities.h"

#include <QList>
#include <QString>

#include <optional>

// The island's creative tools, as the creation panel offers them.
enum class IslandCreationAction { build, terrain, imagine, versions, stylist, proposals };

// Whether this client has the tool behind an entry. An entry without one is not offered at all:
// each switch turns on with its panel (or, for imagining, the authoring preview's launcher).
struct IslandCreationTools {
    static constexpr bool imagine = true;  // AI 构想
    static constexpr bool versions = true; // 场景版本
    static constexpr bool stylist = true;  // 造景方案
};

[[nodiscard]] QString islandCreationActionName(IslandCreationAction action);

struct IslandCreationEntry {
    IslandCreationAction action = IslandCreationAction::build;
    QString title;
    bool enabled = true;
    QString reason;       // shown while disabled
    bool primary = false; // build, terrain and imagine stand out; the rest follow a separator

    friend bool operator==(const IslandCreationEntry &, const IslandCreationEntry &) = default;
};

// The entries the user's capabilities allow, in panel order. Terrain editing and AI imagining are
// offered by role but stay disabled, with their reason, until the home holds their launcher.
[[nodiscard]] QList<IslandCreationEntry> islandCreationEntries(const IslandHomeCapabilities &capabilities,
                                                               bool imagineAvailable, bool terrainAvailable);

// Whether the capabilities still allow the action when it is chosen (and the client has its tool).
[[nodiscard]] bool islandCreationActionAllowed(IslandCreationAction action, const IslandHomeCapabilities &capabilities);
