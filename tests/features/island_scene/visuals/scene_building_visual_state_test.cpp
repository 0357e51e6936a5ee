// The building visual state in virtual time: only the latest claimant publishes and releases,
// only the exact toy-landmarks text counts, a change is told once after the turn however many came
// in it, and a disposed state changes no more; the scope finds the state from below its owner.

#include "base/async/virtual_scheduler.h"
#include "features/island_scene_model/runtime/visuals/scene_building_visual_state.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr const char *kToy = "toy-landmarks-v2";
constexpr const char *kLegacy = "legacy";

// Sets up a state on a virtual scheduler and listens to its changed signal. Notifications come
// through the scheduler, so a test sees none until it calls frame().
class SceneBuildingVisualStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QObject::connect(&state, &SceneBuildingVisualState::changed, &state, [this] {
            ++notifications;
            // The revision is read when the signal arrives, so heard holds what a listener would
            // find at that moment and not the values passed through in between.
            heard.append(state.revision());
        });
    }
    // Advancing by zero runs what is already due without moving the clock, which stands for the
    // end of the current turn.
    void frame() { scheduler.advance(0ms); }

    // Must be declared before the state, which is built from it; members are destroyed in reverse
    // order, so the scheduler also outlives the state.
    async::VirtualScheduler scheduler;
    SceneBuildingVisualState state{scheduler};
    int notifications = 0;
    QStringList heard;
};

TEST_F(SceneBuildingVisualStateTest, OnlyTheLatestClaimPublishesOrReleases)
{
    EXPECT_EQ(state.revision(), QLatin1String(kLegacy));
    const auto first = state.claim();
    state.publish(first, QString::fromLatin1(kToy));
    EXPECT_TRUE(state.showsToyLandmarks());

    const auto second = state.claim();
    ASSERT_NE(first, second) << "every claim makes a new token";
    EXPECT_EQ(state.revision(), QLatin1String(kLegacy)) << "a claim starts again from legacy";
    // Publishing the toy text with the first token would be visible here, because the second claim
    // has just put the revision back to legacy.
    state.publish(first, QString::fromLatin1(kToy));
    EXPECT_EQ(state.revision(), QLatin1String(kLegacy)) << "the earlier owner's publish is ignored";
    state.publish(second, QString::fromLatin1(kToy));
    state.release(first);
    EXPECT_TRUE(state.showsToyLandmarks()) << "a release with a stale token does nothing";
    // The stale release must leave the ownership in place too, not only the published text.
    EXPECT_TRUE(state.isOwner(second));
    state.release(second);
    EXPECT_EQ(state.revision(), QLatin1String(kLegacy));
    EXPECT_FALSE(state.isOwner(second));
    state.publish(second, QString::fromLatin1(kToy));
    EXPECT_EQ(state.revision(), QLatin1String(kLegacy)) << "a released owner publishes nothing";
    // Nobody owns the state at this point, so a plain comparison with an empty owner would let a
    // null token through.
    state.publish(nullptr, QString::fromLatin1(kToy));
    EXPECT_EQ(state.revision(), QLatin1String(kLegacy)) << "no token is never the owner";
}

TEST_F(SceneBuildingVisualStateTest, OnlyTheExactToyLandmarksTextCounts)
{
    const auto owner = state.claim();
    const struct {
        const char *name;
        QString text;
    } others[] = {
        {"empty", QString()},
        {"legacy", QStringLiteral("legacy")},
        {"upper case", QStringLiteral("TOY-LANDMARKS-V2")},
        {"trailing space", QStringLiteral("toy-landmarks-v2 ")},
        {"another version", QStringLiteral("toy-landmarks-v1")},
        {"unknown", QStringLiteral("marble")},
    };
    for (const auto &row : others) {
        // Each row starts again from the toy landmarks, so the fall back to legacy is a real
        // change and not left over from the row before.
        state.publish(owner, QString::fromLatin1(kToy));
        ASSERT_TRUE(state.showsToyLandmarks()) << row.name;
        state.publish(owner, row.text);
        // Any other text is stored as legacy, not as it was given, so listeners never read an
        // unknown revision.
        EXPECT_EQ(state.revision(), QLatin1String(kLegacy)) << row.name;
    }
}

TEST_F(SceneBuildingVisualStateTest, ChangesWithinOneTurnAreToldOnceAfterIt)
{
    const auto owner = state.claim();
    EXPECT_FALSE(state.notifyScheduled()) << "a claim of the state at legacy changes nothing";
    state.publish(owner, QString::fromLatin1(kToy));
    EXPECT_TRUE(state.notifyScheduled());
    state.release(owner);
    EXPECT_EQ(notifications, 0) << "nobody hears of a change in the middle of the turn";
    frame();
    // The value went from legacy to toy and back within the turn. Listeners are still told once,
    // although it ends where it began.
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(heard, QStringList{QString::fromLatin1(kLegacy)}) << "the value ends as legacy";
    EXPECT_FALSE(state.notifyScheduled());

    const auto next = state.claim();
    state.publish(next, QString::fromLatin1(kToy));
    frame();
    EXPECT_EQ(notifications, 2);
    state.publish(next, QString::fromLatin1(kToy));
    // The schedule is checked before the frame runs, since afterwards it would be clear in either
    // case.
    EXPECT_FALSE(state.notifyScheduled()) << "the same revision again schedules nothing";
    frame();
    EXPECT_EQ(notifications, 2);
}

TEST_F(SceneBuildingVisualStateTest, ADisposedStateChangesNoMoreAndIsToldOnceLast)
{
    const auto owner = state.claim();
    state.publish(owner, QString::fromLatin1(kToy));
    // A change is still waiting to be told here, so this covers disposal with a notification
    // already scheduled.
    state.dispose();
    EXPECT_EQ(state.revision(), QLatin1String(kLegacy));
    EXPECT_FALSE(state.isOwner(owner));
    frame();
    EXPECT_EQ(notifications, 1) << "the change pending at disposal is dropped; the disposal is told once";

    const auto late = state.claim();
    EXPECT_NE(late, nullptr) << "a claim still answers a token";
    EXPECT_FALSE(state.isOwner(late)) << "which owns nothing";
    state.publish(late, QString::fromLatin1(kToy));
    state.release(late);
    // A second disposal is allowed and tells nobody again, as the unchanged count below shows.
    state.dispose();
    frame();
    EXPECT_EQ(state.revision(), QLatin1String(kLegacy));
    EXPECT_EQ(notifications, 1) << "and listeners were let go";
    // Neither the dropped notification nor the late calls may leave a timer behind on the
    // scheduler.
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
}

TEST(SceneBuildingVisualScope, IsFoundFromBelowItsOwnerUntilItsStateIsDisposed)
{
    async::VirtualScheduler scheduler;
    QObject page;
    QObject outside;
    // The surface sits two levels below the page, through the shell. The scope is later attached
    // to the page itself, so it is not an ancestor of the surface and a lookup has to reach it by
    // way of their common owner.
    auto *shell = new QObject(&page);
    auto *surface = new QObject(shell);
    EXPECT_EQ(SceneBuildingVisualScope::maybeOf(surface), nullptr) << "no scope yet";
    auto *scope = new SceneBuildingVisualScope(scheduler, nullptr, &page);
    const std::shared_ptr<SceneBuildingVisualState> state = scope->state();
    EXPECT_EQ(SceneBuildingVisualScope::maybeOf(surface), state);
    EXPECT_EQ(SceneBuildingVisualScope::maybeOf(&page), state);
    EXPECT_EQ(SceneBuildingVisualScope::of(surface), scope);
    // An object outside the page's tree must not find the scope, or two pages would share one
    // state.
    EXPECT_EQ(SceneBuildingVisualScope::maybeOf(&outside), nullptr);

    state->dispose();
    // The scope object still exists here; disposing its state is enough to make the lookup answer
    // nothing.
    EXPECT_EQ(SceneBuildingVisualScope::maybeOf(surface), nullptr) << "a disposed state is none";

    auto *again = new SceneBuildingVisualScope(scheduler, nullptr, new QObject(&outside));
    // The test holds its own shared pointer, so the state can still be asked whether it was
    // disposed after the scope is deleted.
    const std::shared_ptr<SceneBuildingVisualState> other = again->state();
    ASSERT_NE(other, state) << "a new page gets a new state";
    delete again;
    EXPECT_TRUE(other->isDisposed()) << "the scope disposes its state when it goes";
}

} // namespace
