/*
 * Copies the whole summary first so that unlisted fields carry over, then replaces those that hold
 * a value; an explicit 0 or false counts as a value and replaces.
 */
#include "shared/contracts/island_summary.h"

IslandSummary IslandSummary::copyWith(const Changes &changes) const
{
    IslandSummary copy = *this;
    copy.name = changes.name.value_or(name);
    copy.memberCount = changes.memberCount.value_or(memberCount);
    copy.activeMemberCount = changes.activeMemberCount.value_or(activeMemberCount);
    copy.buildingCount = changes.buildingCount.value_or(buildingCount);
    copy.decorationCount = changes.decorationCount.value_or(decorationCount);
    copy.hasActiveVoiceRoom = changes.hasActiveVoiceRoom.value_or(hasActiveVoiceRoom);
    return copy;
}
