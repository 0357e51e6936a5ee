// The island the status panel shows: each live source lays its counts over the resolved summary
// only once it is stable, and voice counts by a room whose status is ACTIVE.

#include "features/island_home/domain/island_home_status_projection.h"
#include "features/islands/domain/voice_room.h"

#include <gtest/gtest.h>

namespace {

// Baseline for both tests. Voice is set to true so that a false in the results can come from the
// room list alone, and the intensity of 0.5 is what gives the size score its 10 points.
IslandSummary resolved()
{
    IslandSummary island;
    island.id = QStringLiteral("isl_1");
    island.name = QStringLiteral("汀澜屿");
    island.memberCount = 4;
    island.activeMemberCount = 1;
    island.buildingCount = 6;
    island.decorationCount = 9;
    island.hasActiveVoiceRoom = true;
    island.interactionIntensity = 0.5;
    return island;
}

TEST(IslandHomeStatusProjection, EachStableSourceOverridesItsFieldsAndTheRestFallBack)
{
    using Sources = IslandHomeStatusSources;
    // An unset source and an empty one differ: with no room list the summary's voice flag of true
    // stands, while an empty list is a stable answer of no rooms and turns it to false.
    struct Case {
        const char *name;
        Sources sources;
        std::int64_t members, active, buildings, decorations;
        bool voice;
    };
    // Each row sets at most one source and its other fields expect the summary's values, so a
    // source that reaches beyond its own fields fails here. Members{7, 5} is total first, then
    // active.
    const Case cases[] = {
        {"nothing stable: the summary's counts", {}, 4, 1, 6, 9, true},
        {"a visual state: its buildings and decorations", {.layout = Sources::Layout{2, 3}}, 4, 1, 2, 3, true},
        {"stable members", {.members = Sources::Members{7, 5}}, 7, 5, 6, 9, true},
        {"rooms without an ACTIVE one", {.rooms = QList<VoiceRoomStatus>{VoiceRoomStatus::inactive, VoiceRoomStatus::closed}},
         4, 1, 6, 9, false},
        {"an ACTIVE room", {.rooms = QList<VoiceRoomStatus>{VoiceRoomStatus::closed, VoiceRoomStatus::active}}, 4, 1, 6, 9, true},
        {"no rooms at all", {.rooms = QList<VoiceRoomStatus>{}}, 4, 1, 6, 9, false},
    };
    for (const Case &c : cases) {
        const IslandHomeStatusProjection projection = projectIslandHomeStatus(resolved(), c.sources);
        EXPECT_EQ(projection.island.memberCount, c.members) << c.name;
        EXPECT_EQ(projection.island.activeMemberCount, c.active) << c.name;
        EXPECT_EQ(projection.island.buildingCount, c.buildings) << c.name;
        EXPECT_EQ(projection.island.decorationCount, c.decorations) << c.name;
        EXPECT_EQ(projection.island.hasActiveVoiceRoom, c.voice) << c.name;
        // The name belongs to none of the sources and has to come through unchanged.
        EXPECT_EQ(projection.island.name, QStringLiteral("汀澜屿")) << c.name;
    }
}

TEST(IslandHomeStatusProjection, TheSizeScoreFollowsTheProjectedCounts)
{
    // 20 + 4/50 × 30 + 1/20 × 30 + 0.5 × 20 = 33.9; with 7 members, 5 active: 20 + 4.2 + 7.5 + 10.
    EXPECT_NEAR(projectIslandHomeStatus(resolved(), {}).sizeScore, 33.9, 1e-9);
    // The new member counts must feed the score: 4.2 for 7 members instead of 2.4 for 4, and 7.5
    // for 5 active instead of 1.5 for 1, while the intensity still comes from the summary.
    EXPECT_NEAR(projectIslandHomeStatus(resolved(), {.members = IslandHomeStatusSources::Members{7, 5}}).sizeScore, 41.7, 1e-9);
}

} // namespace
