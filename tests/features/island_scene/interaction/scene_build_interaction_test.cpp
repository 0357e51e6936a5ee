// Build mode's small state holders: the placement coordinator's outcomes and messages, the one
// object update in flight, the touch confirmation, and the drag's slop.

#include "features/island_scene/interaction/island_scene_build_commands.h"
#include "features/island_scene/interaction/scene_build_interaction_coordinator.h"
#include "features/island_scene/interaction/scene_input_confirmation.h"
#include "features/island_scene/interaction/scene_object_drag_session.h"
#include "support/async_wait.h"

#include <QCoreApplication>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

namespace {

IslandScenePlaceableAsset assetOf(IslandScenePlaceableKind kind)
{
    IslandScenePlaceableAsset asset;
    asset.id = QStringLiteral("asset-1");
    asset.name = QStringLiteral("小屋");
    asset.kind = kind;
    asset.assetKey = QStringLiteral("building/HOUSE");
    asset.buildingType = QStringLiteral("HOUSE");
    return asset;
}

// A write that waits until released, so a test can act while it is in flight.
struct Gate {
    // A plain bool is enough: the test sets it and the coroutine reads it on the same thread.
    bool open = false;
    // Polls once per millisecond and returns to the event loop in between. Setting open therefore
    // resumes nothing by itself; the waiting write goes on only when the test runs the loop, as
    // awaitResult does. A gate that is already open lets the caller through without suspending.
    // The gate must outlive every coroutine waiting on it.
    QCoro::Task<void> wait()
    {
        while (!open) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        }
    }
};

struct PlacementCase {
    const char *name;
    std::function<QCoro::Task<bool>()> building;
    // The message expected after the placement; nullopt means that none is shown.
    std::optional<QString> error;
    bool placed;
};

TEST(SceneBuildInteractionCoordinator, APlacementEndsWithItsOutcomeAndMessage)
{
    const auto answer = [](bool value) {
        return [value]() -> QCoro::Task<bool> { co_return value; };
    };
    // The co_return after each throw is never reached, but it makes the lambda a coroutine.
    // Without it the exception would leave the call itself instead of being stored in the task. A
    // ScenePlacementFailure shows its own text, while any other exception is replaced by a fixed
    // message, so "boom" never reaches the user.
    const std::vector<PlacementCase> cases = {
        {"written", answer(true), std::nullopt, true},
        {"refused", answer(false), QString::fromUtf8(SceneBuildInteractionCoordinator::notPlacedText), false},
        {"known failure", []() -> QCoro::Task<bool> { throw ScenePlacementFailure(QStringLiteral("这里已经有物件。")); co_return false; },
         QStringLiteral("这里已经有物件。"), false},
        {"other failure", []() -> QCoro::Task<bool> { throw std::runtime_error("boom"); co_return false; },
         QString::fromUtf8(SceneBuildInteractionCoordinator::failedText), false},
    };
    for (const PlacementCase &row : cases) {
        SCOPED_TRACE(row.name);
        int notified = 0;
        int placed = 0;
        const IslandScenePlaceableAsset asset = assetOf(IslandScenePlaceableKind::building);
        SceneBuildInteractionCoordinator build(QStringLiteral("isl"), asset, [&] { ++notified; });
        build.updatePlacementPoint(IslandSceneGridPoint{0.4, 0.5});
        vantrel::test::awaitResult(build.placeAtPoint(asset, {.building = row.building}, [&] { ++placed; }));
        EXPECT_EQ(build.placementError(), row.error);
        EXPECT_EQ(placed, row.placed ? 1 : 0);
        // A refused or failed placement keeps both the asset and the point, so the user can try
        // again without choosing anew.
        EXPECT_EQ(build.placementAsset().has_value(), !row.placed) << "a success drops the chosen asset";
        EXPECT_EQ(build.placementPoint().has_value(), !row.placed);
        EXPECT_FALSE(build.placing());
        // Setting the point and running the placement both notify. Only the lower bound is
        // checked, which leaves the exact number of notifications open.
        EXPECT_GT(notified, 1);
    }
}

TEST(SceneBuildInteractionCoordinator, ADismissedVoiceRoomDialogKeepsTheAssetWithoutAMessage)
{
    const IslandScenePlaceableAsset room = assetOf(IslandScenePlaceableKind::voiceRoom);
    SceneBuildInteractionCoordinator build(QStringLiteral("isl"), room, [] {});
    // The voice room writer has a third answer. False would mean refused, while nullopt means that
    // the user closed the dialog, which is no failure: it sets placementDismissed and leaves no
    // error text.
    vantrel::test::awaitResult(build.placeAtPoint(
        room, {.voiceRoom = []() -> QCoro::Task<std::optional<bool>> { co_return std::nullopt; }}, [] {}));
    EXPECT_FALSE(build.placementError());
    EXPECT_TRUE(build.placementDismissed());
    EXPECT_EQ(build.placementAsset(), room);
}

TEST(SceneBuildInteractionCoordinator, APlacementSupersededByAnotherIslandOnlyEndsPlacing)
{
    const IslandScenePlaceableAsset asset = assetOf(IslandScenePlaceableKind::building);
    SceneBuildInteractionCoordinator build(QStringLiteral("isl-a"), asset, [] {});
    Gate gate;
    int placed = 0;
    auto running = build.placeAtPoint(asset, {.building = [&]() -> QCoro::Task<bool> {
                                                  co_await gate.wait();
                                                  co_return true;
                                              }},
                                      [&] { ++placed; });
    // True without running the event loop, because a task runs as soon as it is called, up to its
    // first suspension at the gate.
    EXPECT_TRUE(build.placing());
    // A second placement while one runs does nothing.
    vantrel::test::awaitResult(build.placeAtPoint(asset, {}, [&] { ++placed; }));
    // Moving to another island does not cancel the write. It only makes the outcome stale, and
    // placing stays true until the write has really ended.
    build.clearForTransition(QStringLiteral("isl-b"));
    EXPECT_TRUE(build.placing()) << "still in flight";
    // Opened only after the transition, so a successful answer arrives for an island that is no
    // longer current. It must neither call the placed callback nor leave a message.
    gate.open = true;
    vantrel::test::awaitResult(std::move(running));
    EXPECT_FALSE(build.placing());
    EXPECT_EQ(placed, 0) << "the finished placement changes nothing else";
    EXPECT_FALSE(build.placementError());
}

TEST(SceneObjectMutationCoordinator, OneUpdateAtATime)
{
    int changes = 0;
    SceneObjectMutationCoordinator objects([&] { ++changes; });
    Gate gate;
    // A named object, because the same write serves both updates and its closure must stay alive
    // while the first one is suspended.
    SceneObjectMutationCoordinator::Write write = [&](IslandSceneObjectUpdate) -> QCoro::Task<bool> {
        co_await gate.wait();
        co_return true;
    };
    auto first = objects.update(write, {});
    EXPECT_EQ(objects.inFlight(), 1);
    // Awaited while the gate is still closed. The call can finish only because it is turned away
    // before its write runs; had it started the write, it would wait at the gate too.
    EXPECT_FALSE(vantrel::test::awaitResult(objects.update(write, {}))) << "the second one while the first runs";
    gate.open = true;
    EXPECT_TRUE(vantrel::test::awaitResult(std::move(first)));
    EXPECT_EQ(objects.inFlight(), 0);
    const SceneObjectMutationCoordinator::Write failing = [](IslandSceneObjectUpdate) -> QCoro::Task<bool> {
        throw std::runtime_error("offline");
        co_return true;
    };
    // Nothing is in flight by now, so false here comes from the exception, which the coordinator
    // turns into a result and does not pass on.
    EXPECT_FALSE(vantrel::test::awaitResult(objects.update(failing, {}))) << "a failing write is false";
    EXPECT_FALSE(vantrel::test::awaitResult(objects.update({}, {}))) << "no write";
}

TEST(SceneInputConfirmation, WritesOnceOnlyWhenTheCheckStillPasses)
{
    SceneInputConfirmation confirmation;
    int writes = 0;
    Gate gate;
    bool valid = true;
    // Staging stores the write and its check together and runs neither write nor gate. The write
    // starts with confirm().
    ASSERT_TRUE(confirmation.stage(
        [&]() -> QCoro::Task<void> {
            ++writes;
            co_await gate.wait();
        },
        [&] { return valid; }));
    auto first = confirmation.confirm();
    EXPECT_TRUE(confirmation.confirming());
    // The refused edit must not replace the one being written.
    EXPECT_FALSE(confirmation.stage([]() -> QCoro::Task<void> { co_return; }, [] { return true; }))
        << "nothing is staged while confirming";
    // Completes while the gate is still closed, which shows that a second press neither waits for
    // the first nor starts another write.
    vantrel::test::awaitResult(confirmation.confirm()); // a second press
    gate.open = true;
    vantrel::test::awaitResult(std::move(first));
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(confirmation.confirming());

    // A staged edit whose check fails at confirmation is dropped without a write.
    confirmation.stage([&]() -> QCoro::Task<void> { ++writes; co_return; }, [&] { return valid; });
    // The check passed when the edit was staged and fails only now. It has to be evaluated at
    // confirmation, since the scene may change between the two presses.
    valid = false;
    vantrel::test::awaitResult(confirmation.confirm());
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(confirmation.staged());
}

TEST(SceneObjectDragSession, MovesOnlyPastTheSlopAndKeepsTheLastPointOfAnUnresolvedPick)
{
    const SceneHitTarget cafe{SceneObjectKind::building, QStringLiteral("bld_cafe")};
    // The last argument selects the slop: true gives the mouse's 4 px, false the 8 px of other
    // pointers.
    SceneObjectDragSession mouse(1, cafe, QPointF(100, 100), {0.4, 0.4}, true);
    EXPECT_FALSE(mouse.update(QPointF(103.9, 100), IslandSceneGridPoint{0.5, 0.5}, true)) << "inside 4 px";
    EXPECT_FALSE(mouse.moved());
    // The limit itself counts as moved: 3.9 px is still a click, exactly 4 px is a drag.
    EXPECT_TRUE(mouse.update(QPointF(104, 100), IslandSceneGridPoint{0.5, 0.5}, true));
    EXPECT_TRUE(mouse.moved());
    // Back to 1 px from the start, but the drag has already begun. Without a point under the
    // pointer the last one, (0.5, 0.5), is kept for display, and valid turns false even though the
    // caller passes true.
    EXPECT_TRUE(mouse.update(QPointF(101, 100), std::nullopt, true)) << "moved never goes back";
    EXPECT_EQ(mouse.point(), (IslandSceneGridPoint{0.5, 0.5}));
    EXPECT_FALSE(mouse.valid()) << "no point: invalid";
    SceneObjectDragSession touch(2, cafe, QPointF(0, 0), {0.4, 0.4}, false);
    EXPECT_FALSE(touch.update(QPointF(7.9, 0), IslandSceneGridPoint{0.5, 0.5}, true)) << "8 px for other pointers";
}

} // namespace
