/*
 * Checks the stateless rules that decide whether a scene interaction is still valid: comparing two
 * intents, looking an intent up again in the current scene model, and reconciling a selection with
 * a new scene. Helpers build a small model and matching intents, so each test varies one piece,
 * such as a label or a panel, and reads the answer from static calls. The last test covers who
 * gets the Escape key.
 */
#include "features/island_scene/interaction/scene_normal_interaction_coordinator.h"

#include <gtest/gtest.h>

namespace {

using Coordinator = SceneNormalInteractionCoordinator;

// The labels are parameters because a label is part of what makes an intent current: changing one
// here stands for a scene whose object now offers something else under the same id.
IslandSceneViewModel islandWith(const QString &roomLabel, const QString &shelfLabel)
{
    IslandSceneViewModel model;
    IslandSceneVoiceRoom room;
    room.id = QStringLiteral("room-1");
    room.interaction = SceneInteraction{true, SceneInteractionAction::voiceRoom, roomLabel, std::nullopt};
    model.voiceRooms.append(room);
    IslandSceneDecoration shelf;
    shelf.id = QStringLiteral("shelf");
    shelf.interaction = SceneInteraction{true, SceneInteractionAction::openPanel, shelfLabel, SceneInteractionPanel::members};
    model.decorations.append(shelf);
    return model;
}

SceneInteractionIntent intent(SceneObjectKind kind, const QString &id, SceneInteractionAction action, const QString &label,
                              std::optional<SceneInteractionPanel> panel = std::nullopt,
                              SceneInteractionTrigger trigger = SceneInteractionTrigger::select)
{
    return {.target = {kind, id}, .interaction = {true, action, label, panel}, .trigger = trigger};
}

TEST(SceneNormalInteraction, SameActionAndCurrentIntent)
{
    // The base intent agrees with the shelf of islandWith in id, action, label and panel; the
    // copies below each change one field. A differing trigger still counts as the same action, a
    // differing panel does not.
    const auto panel = intent(SceneObjectKind::decoration, "shelf", SceneInteractionAction::openPanel, "成员",
                              SceneInteractionPanel::members);
    auto otherPanel = panel;
    otherPanel.interaction.panel = SceneInteractionPanel::activities;
    auto activate = panel;
    activate.trigger = SceneInteractionTrigger::activate;
    EXPECT_TRUE(Coordinator::sameAction(panel, activate));
    EXPECT_FALSE(Coordinator::sameAction(panel, otherPanel));
    EXPECT_FALSE(Coordinator::sameAction(
        panel, intent(SceneObjectKind::decoration, "shelf", SceneInteractionAction::showInfo, "成员")));

    const IslandSceneViewModel model = islandWith("进入", "成员");
    EXPECT_TRUE(Coordinator::matchingCurrentIntent(panel, model));
    EXPECT_FALSE(Coordinator::matchingCurrentIntent(otherPanel, model));
    // Only the shelf's label differs here, and that alone makes the intent stale although id,
    // action and panel still match.
    EXPECT_FALSE(Coordinator::matchingCurrentIntent(panel, islandWith("进入", "伙伴")));
}

TEST(SceneNormalInteraction, ReconcileWithANewScene)
{
    const auto room = intent(SceneObjectKind::voiceRoom, "room-1", SceneInteractionAction::voiceRoom, "进入");
    const SceneHitTarget roomTarget{SceneObjectKind::voiceRoom, "room-1"};
    // Unchanged: both survive.
    auto [keptIntent, keptTarget] = Coordinator::reconcile(room, roomTarget, islandWith("进入", "成员"));
    EXPECT_TRUE(keptIntent);
    EXPECT_EQ(keptTarget, roomTarget);
    // The label changed: the intent goes, and with it the target it selected.
    auto [droppedIntent, droppedTarget] = Coordinator::reconcile(room, roomTarget, islandWith("加入", "成员"));
    EXPECT_FALSE(droppedIntent);
    EXPECT_FALSE(droppedTarget);
    // A selected room that left the scene drops the target.
    IslandSceneViewModel gone = islandWith("进入", "成员");
    gone.voiceRooms.clear();
    // With no intent passed in, the target is judged by itself: it goes when its room is no longer
    // in the scene.
    EXPECT_FALSE(Coordinator::reconcile(std::nullopt, roomTarget, gone).second);
    // A target without an intent depends on the room's presence, not its label, so "x" in place of
    // "进入" leaves it selected.
    EXPECT_EQ(Coordinator::reconcile(std::nullopt, roomTarget, islandWith("x", "y")).second, roomTarget);
}

TEST(SceneNormalInteraction, EscapeBelongsToTheSceneOnlyWhenNothingElseWantsIt)
{
    EXPECT_TRUE(sceneMayHandleEscape({.modalDialogOpen = false, .textInputFocused = false}));
    EXPECT_FALSE(sceneMayHandleEscape({.modalDialogOpen = true, .textInputFocused = false}));
    EXPECT_FALSE(sceneMayHandleEscape({.modalDialogOpen = false, .textInputFocused = true}));
    EXPECT_EQ(Coordinator::kindWord(SceneObjectKind::decoration), "装饰");
}

} // namespace
