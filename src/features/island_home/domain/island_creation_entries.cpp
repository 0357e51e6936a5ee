/*
 * Builds the list of creation tools to offer a user, names each action and decides whether an
 * action is permitted. Capabilities and the IslandCreationTools switches determine whether an
 * entry appears at all. Availability of the scene only changes how a listed entry looks, and the
 * permission check does not consider it.
 */
#include "features/island_home/domain/island_creation_entries.h"

// The switch has no default, so a compiler can warn when a new action lacks a name; a value
// outside the enumerators gets a null string.
QString islandCreationActionName(IslandCreationAction action)
{
    switch (action) {
    case IslandCreationAction::build: return QStringLiteral("build");
    case IslandCreationAction::terrain: return QStringLiteral("terrain");
    case IslandCreationAction::imagine: return QStringLiteral("imagine");
    case IslandCreationAction::versions: return QStringLiteral("versions");
    case IslandCreationAction::stylist: return QStringLiteral("stylist");
    case IslandCreationAction::proposals: return QStringLiteral("proposals");
    }
    return {};
}

// The order of the appends is the order of the list. A missing capability leaves an entry out,
// while a missing availability keeps it with a false flag and a text saying why.
QList<IslandCreationEntry> islandCreationEntries(const IslandHomeCapabilities &capabilities, bool imagineAvailable,
                                                 bool terrainAvailable)
{
    QList<IslandCreationEntry> entries;
    if (capabilities.canManageScene) {
        entries.append({IslandCreationAction::build, QStringLiteral("手动建造"), true, {}, true});
    }
    if (capabilities.canManageIsland) {
        // Example: with only canManageIsland set and terrainAvailable false, the result is this
        // single entry, flagged false, with "当前场景暂不可编辑".
        entries.append({IslandCreationAction::terrain, QStringLiteral("编辑地形"), terrainAvailable,
                        terrainAvailable ? QString() : QStringLiteral("当前场景暂不可编辑"), true});
    }
    // With the tool switched off the entry is absent whatever the capabilities and
    // imagineAvailable say.
    if (IslandCreationTools::imagine && capabilities.canStartAuthoring) {
        entries.append({IslandCreationAction::imagine, QStringLiteral("AI 构想"), imagineAvailable,
                        imagineAvailable ? QString() : QStringLiteral("场景就绪后可进入"), true});
    }
    if (IslandCreationTools::versions && capabilities.canManageScene) {
        entries.append({IslandCreationAction::versions, QStringLiteral("场景版本"), true, {}, false});
    }
    if (IslandCreationTools::stylist && capabilities.canManageScene) {
        entries.append({IslandCreationAction::stylist, QStringLiteral("造景方案"), true, {}, false});
    }
    if (capabilities.canCreateBuildProposals || capabilities.canManageScene) {
        entries.append({IslandCreationAction::proposals, QStringLiteral("建设提案"), true, {}, false});
    }
    return entries;
}

bool islandCreationActionAllowed(IslandCreationAction action, const IslandHomeCapabilities &capabilities)
{
    switch (action) {
    // Answers true even while the terrain cannot be edited for now, so a caller must check
    // availability separately.
    case IslandCreationAction::terrain: return capabilities.canManageIsland;
    case IslandCreationAction::imagine: return IslandCreationTools::imagine && capabilities.canStartAuthoring;
    case IslandCreationAction::proposals:
        return capabilities.canCreateBuildProposals || capabilities.canReviewBuildProposals;
    case IslandCreationAction::build: return capabilities.canManageScene;
    case IslandCreationAction::versions: return IslandCreationTools::versions && capabilities.canManageScene;
    case IslandCreationAction::stylist: return IslandCreationTools::stylist && capabilities.canManageScene;
    }
    // Reached only by a value outside the enumerators, which is refused.
    return false;
}
