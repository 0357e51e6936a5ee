// The map opens in the colours of the island the user left: its time of day and terrain.

#include "features/island_map/travel/island_map_entry_palette.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

TEST(IslandMapEntryPalette, TheEnvironmentGivesTheTimeOfDayAndTheTerrain)
{
    const SceneVisualPalette defaults = SceneVisualPalette::day().withTerrainColors();
    struct Case {
        const char *environment;
        std::optional<SceneVisualPalette> expected;
    };
    const Case cases[] = {
        // Only an object is an environment.
        {R"(null)", std::nullopt},
        {R"("DUSK")", std::nullopt},
        // Without appearance: the default terrain over the palette of the time of day.
        {R"({"timeOfDay":"NIGHT"})", SceneVisualPalette::night().withTerrainColors()},
        {R"({"timeOfDay":"DAWN","appearance":null})", SceneVisualPalette::morning().withTerrainColors()},
        {R"({"timeOfDay":"NOON"})", defaults},
        {R"({})", defaults},
        // Each colour is read after its first character; only the low 24 bits count, opaque.
        {R"({"timeOfDay":"DUSK","appearance":{"sea":"#112233","grass":"#FF445566","stone":7}})",
         SceneVisualPalette::evening().withTerrainColors(SceneColor(0xFF445566), {}, SceneColor(0xFF112233))},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(islandMapEntryPalette(vantrel::test::parseJsonText(c.environment)), c.expected) << c.environment;
    }
}
