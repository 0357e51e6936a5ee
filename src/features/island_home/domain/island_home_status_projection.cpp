/*
 * Lays live counts over a copy of the island's summary and scores the result. Each source is
 * applied independently of the others, so one may be absent while the rest take effect.
 */
#include "features/island_home/domain/island_home_status_projection.h"

#include "features/islands/domain/voice_room.h"
#include "shared/formulas/archipelago_metrics.h"

#include <algorithm>

IslandHomeStatusProjection projectIslandHomeStatus(const IslandSummary &resolved, const IslandHomeStatusSources &sources)
{
    IslandSummary island = resolved;
    if (sources.layout) {
        island.buildingCount = sources.layout->buildings;
        island.decorationCount = sources.layout->decorations;
    }
    if (sources.members) {
        island.memberCount = sources.members->memberCount;
        island.activeMemberCount = sources.members->activeMemberCount;
    }
    if (sources.rooms) {
        // A loaded but empty room list sets this to false, even if the summary said true.
        island.hasActiveVoiceRoom = std::any_of(sources.rooms->cbegin(), sources.rooms->cend(),
                                                [](VoiceRoomStatus status) { return status == VoiceRoomStatus::active; });
    }
    // Scored after the overlay, so live member counts take part, and before the next line moves
    // the island away.
    const double score = islandSizeScore(island.activeMemberCount, island.memberCount, island.interactionIntensity);
    return {.island = std::move(island), .sizeScore = score};
}
