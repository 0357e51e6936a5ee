/*
 * Checks how characters glide towards the positions they are given. Syncing adds and removes
 * characters and sets targets, while stepping moves the displayed positions; both return whether
 * something changed. Characters are drawn from a separate list sorted by depth.
 */
#include "features/island_scene_model/game/systems/island_scene_character_motion.h"

#include <gtest/gtest.h>

namespace {

IslandSceneCharacter person(const char *id, double x, double y)
{
    IslandSceneCharacter c;
    c.userId = QString::fromUtf8(id);
    c.displayName = c.userId;
    c.position = {x, y};
    return c;
}

TEST(CharacterMotion, NewcomersAppearAtTheirTargetAndMovesGlide)
{
    IslandSceneCharacterMotionSystem motion;
    EXPECT_TRUE(motion.sync({person("u1", 0.1, 0.5)}, false));
    EXPECT_EQ(motion.entries()[0].displayed, (IslandSceneGridPoint{0.1, 0.5}));
    EXPECT_FALSE(motion.isMoving());

    EXPECT_TRUE(motion.sync({person("u1", 0.9, 0.5)}, false));
    EXPECT_EQ(motion.entries()[0].displayed.x, 0.1) << "without snap the target is not applied in sync";
    EXPECT_TRUE(motion.isMoving());
    // The way is 0.8 long. The first second covers 0.55 and reaches 0.65; the remaining 0.25 is
    // less than a full step, so the second one lands exactly on 0.9. The third has nothing to move
    // and returns false.
    EXPECT_TRUE(motion.step(false, 1.0));
    EXPECT_NEAR(motion.entries()[0].displayed.x, 0.1 + 0.55, 1e-12) << "0.55 units per second";
    EXPECT_TRUE(motion.step(false, 1.0));
    EXPECT_EQ(motion.entries()[0].displayed.x, 0.9) << "never past the target";
    EXPECT_FALSE(motion.isMoving());
    EXPECT_FALSE(motion.step(false, 1.0));
}

TEST(CharacterMotion, SnapAppliesTargetsAtOnce)
{
    IslandSceneCharacterMotionSystem motion;
    (void)motion.sync({person("u1", 0.1, 0.1)}, false);
    EXPECT_TRUE(motion.sync({person("u1", 0.8, 0.6)}, true));
    EXPECT_EQ(motion.entries()[0].displayed, (IslandSceneGridPoint{0.8, 0.6}));
    (void)motion.sync({person("u1", 0.2, 0.6)}, false);
    // Snapping ignores the time step, so even zero seconds bring the character to its target.
    EXPECT_TRUE(motion.step(true, 0.0));
    EXPECT_EQ(motion.entries()[0].displayed, (IslandSceneGridPoint{0.2, 0.6}));
}

TEST(CharacterMotion, ZeroOrNegativeStepsMoveOnlyWhatIsAlmostThere)
{
    IslandSceneCharacterMotionSystem motion;
    (void)motion.sync({person("far", 0.1, 0.1), person("near", 0.5, 0.5)}, false);
    (void)motion.sync({person("far", 0.9, 0.9), person("near", 0.5005, 0.5)}, false);
    const int revision = motion.revision();
    // The near one is 0.0005 from its target and is placed on it whatever the time step. The far
    // one stays put, so negative time does not move it backwards.
    EXPECT_TRUE(motion.step(false, -1.0)) << "the near one snaps";
    EXPECT_EQ(motion.entries()[1].displayed.x, 0.5005);
    EXPECT_EQ(motion.entries()[0].displayed.x, 0.1);
    EXPECT_FALSE(motion.step(false, 0.0));
    // The revision rises once for the step that changed something and not for the idle one, so it
    // can be used to detect changes.
    EXPECT_EQ(motion.revision(), revision + 1);
}

TEST(CharacterMotion, PaintsBackToFrontWithTiesByUserId)
{
    IslandSceneCharacterMotionSystem motion;
    (void)motion.sync({person("zed", 0.1, 0.7), person("amy", 0.9, 0.7), person("top", 0.5, 0.2)}, false);
    QStringList order;
    for (const auto &entry : motion.sortedEntries()) {
        order.append(entry.character.userId);
    }
    // A smaller y is further back and comes first: top at 0.2, then the two at 0.7, ordered by id
    // and not by how they were added.
    EXPECT_EQ(order, (QStringList{QStringLiteral("top"), QStringLiteral("amy"), QStringLiteral("zed")}));
    // The same list object is returned by reference, without a copy per call.
    EXPECT_EQ(&motion.sortedEntries(), &motion.sortedEntries());

    // Removal drops the motion and counts as a change.
    EXPECT_TRUE(motion.sync({person("amy", 0.9, 0.7)}, false));
    EXPECT_EQ(motion.length(), 1);
    // The sorted list was already read above, so this shows that it is brought up to date after a
    // removal.
    EXPECT_EQ(motion.sortedEntries().size(), 1);
}

} // namespace
