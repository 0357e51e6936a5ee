/*
 * Turns a role name into a full set of permission flags in one pass, keeping no state between
 * calls.
 */
#include "features/island_home/domain/island_home_capabilities.h"

IslandHomeCapabilities IslandHomeCapabilities::resolve(bool hasConfiguration, bool buildModeEnabled,
                                                       const std::optional<QString> &role)
{
    if (!role) {
        return {};
    }
    // Upper-casing makes the match ignore case, so "owner" counts as OWNER; a name outside the
    // four roles leaves every flag false.
    const QString r = role->toUpper();
    const bool owner = r == QLatin1String("OWNER");
    const bool admin = r == QLatin1String("ADMIN");
    const bool builder = r == QLatin1String("BUILDER");
    const bool member = r == QLatin1String("MEMBER");
    IslandHomeCapabilities c;
    c.canManageScene = owner || admin || builder;
    c.canManageIsland = owner || admin;
    c.canPlaceVoiceRooms = owner || admin;
    c.canManageSharing = owner || admin;
    c.canCreateBuildProposals = owner || admin || member || builder;
    c.canReviewBuildProposals = c.canManageScene;
    c.buildModeActive = buildModeEnabled && c.canManageScene;
    // With hasConfiguration false an admin gets false here, while an owner still gets true.
    c.canStartAuthoring = owner || (hasConfiguration && admin);
    return c;
}
