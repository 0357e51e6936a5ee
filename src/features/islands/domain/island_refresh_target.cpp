/*
 * Gives refresh targets their log names and keeps the set's list free of duplicates. The
 * initializer-list constructor inserts through add, so repeated targets collapse there too.
 * Equality compares the lists, so two sets with the same targets in another order differ.
 */
#include "features/islands/domain/island_refresh_target.h"

QString toString(IslandRefreshTarget target)
{
    // This start value is also what a value outside the listed cases would print.
    const char *name = "members";
    switch (target) {
    case IslandRefreshTarget::members: name = "members"; break;
    case IslandRefreshTarget::visualState: name = "visualState"; break;
    case IslandRefreshTarget::sceneBundle: name = "sceneBundle"; break;
    case IslandRefreshTarget::buildProposals: name = "buildProposals"; break;
    case IslandRefreshTarget::activities: name = "activities"; break;
    case IslandRefreshTarget::voiceRooms: name = "voiceRooms"; break;
    case IslandRefreshTarget::voiceBubbles: name = "voiceBubbles"; break;
    case IslandRefreshTarget::textChat: name = "textChat"; break;
    case IslandRefreshTarget::musicRoom: name = "musicRoom"; break;
    case IslandRefreshTarget::archipelago: name = "archipelago"; break;
    case IslandRefreshTarget::islandMap: name = "islandMap"; break;
    case IslandRefreshTarget::scenePatches: name = "scenePatches"; break;
    case IslandRefreshTarget::currentUser: name = "currentUser"; break;
    case IslandRefreshTarget::growth: name = "growth"; break;
    }
    return QStringLiteral("IslandRefreshTarget.") + QLatin1String(name);
}

IslandRefreshTargetSet::IslandRefreshTargetSet(std::initializer_list<IslandRefreshTarget> targets)
{
    for (const IslandRefreshTarget target : targets)
        add(target);
}

bool IslandRefreshTargetSet::add(IslandRefreshTarget target)
{
    if (_targets.contains(target))
        return false;
    _targets.append(target);
    return true;
}

bool IslandRefreshTargetSet::remove(IslandRefreshTarget target)
{
    // The remaining targets keep their order, and a removed target added again goes last:
    // {members, growth} becomes {growth, members}.
    return _targets.removeOne(target);
}
