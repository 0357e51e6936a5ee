/*
 * Feeds taps to the gesture arbiter and compares the events it reports. A tap on an object selects
 * it and opens a wait; a matching second tap within that wait activates, and a tap on empty ground
 * reports a miss and then its position. Time comes from a virtual scheduler, so limits can be
 * tested to the millisecond. The table covers taps with a position, and the later tests cover
 * refusal, cancellation and taps whose target is already known.
 */
#include "features/island_scene/interaction/scene_gesture_arbiter.h"

#include "base/async/virtual_scheduler.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <vector>

namespace {

using Device = ScenePointerDeviceKind;
using namespace std::chrono_literals;

// Objects by the row of the tap: y 0 is "a", y 500 is "b", anything else is empty ground.
struct ArbiterHarness {
    async::VirtualScheduler scheduler;
    bool canHandle = true;
    QStringList events;
    // The arbiter is declared last because it takes the scheduler and its callbacks use the other
    // members: they are ready before it is built and outlive it.
    SceneGestureArbiter arbiter{scheduler,
                                {.canHandle = [this] { return canHandle; },
                                 .intentAt = [](QPointF p, SceneInteractionTrigger trigger)
                                     -> std::optional<SceneInteractionIntent> {
                                     // The column is ignored, so two taps far apart in x still hit
                                     // the same object. That lets the table test the distance
                                     // limit separately from a change of target.
                                     if (p.y() != 0 && p.y() != 500) {
                                         return std::nullopt;
                                     }
                                     return SceneInteractionIntent{
                                         .target = {SceneObjectKind::building, p.y() == 0 ? "a" : "b"},
                                         .trigger = trigger};
                                 },
                                 .onIntent =
                                     [this](const SceneInteractionIntent &intent) {
                                         events << (intent.trigger == SceneInteractionTrigger::select ? "select:"
                                                                                                       : "activate:")
                                                       + intent.target.id;
                                     },
                                 .onMiss = [this] { events << "miss"; },
                                 .onMissDetails =
                                     [this](QPointF p, Device) { events << QStringLiteral("walk:%1").arg(p.x()); }}};
};

// afterMs counts from the previous tap, not from the start of the sequence.
struct Tap {
    int afterMs;
    Device device;
    QPointF position;
};

TEST(SceneGestureArbiter, TapSequences)
{
    const Device mouse = Device::mouse;
    // The time limit is exclusive and the distance limit inclusive: 299 ms pairs up and 301 does
    // not, 100 px pairs up and 100.5 does not. In the case with another target, the third tap
    // comes 350 ms after the first but 250 after the second, so it activates only because the
    // second tap restarted the wait. The ignored trackpad tap lies on empty ground, where a
    // handled one would have reported a miss and ended the wait.
    struct Case {
        const char *name;
        std::vector<Tap> taps;
        QStringList expected;
    } cases[] = {
        {"same target 250 ms 50 px", {{0, mouse, {0, 0}}, {250, mouse, {50, 0}}}, {"select:a", "activate:a"}},
        {"299 ms", {{0, mouse, {0, 0}}, {299, mouse, {0, 0}}}, {"select:a", "activate:a"}},
        {"301 ms", {{0, mouse, {0, 0}}, {301, mouse, {0, 0}}}, {"select:a", "select:a"}},
        {"99 px", {{0, mouse, {0, 0}}, {10, mouse, {99, 0}}}, {"select:a", "activate:a"}},
        {"100 px", {{0, mouse, {0, 0}}, {10, mouse, {100, 0}}}, {"select:a", "activate:a"}},
        {"100.5 px", {{0, mouse, {0, 0}}, {10, mouse, {100.5, 0}}}, {"select:a", "select:a"}},
        {"101 px", {{0, mouse, {0, 0}}, {10, mouse, {101, 0}}}, {"select:a", "select:a"}},
        {"other device kind", {{0, Device::touch, {0, 0}}, {10, mouse, {0, 0}}}, {"select:a", "select:a"}},
        {"stylus twice", {{0, Device::stylus, {0, 0}}, {10, Device::stylus, {0, 0}}}, {"select:a", "activate:a"}},
        {"other target, then the wait starts anew",
         {{0, mouse, {0, 0}}, {100, mouse, {0, 500}}, {250, mouse, {0, 500}}},
         {"select:a", "select:b", "activate:b"}},
        {"a miss walks and starts no wait",
         {{0, mouse, {7, 900}}, {10, mouse, {0, 0}}, {10, mouse, {0, 0}}},
         {"miss", "walk:7", "select:a", "activate:a"}},
        {"a miss ends the wait", {{0, mouse, {0, 0}}, {10, mouse, {0, 900}}, {10, mouse, {0, 0}}},
         {"select:a", "miss", "walk:0", "select:a"}},
        {"trackpad does nothing, not even cancel",
         {{0, mouse, {0, 0}}, {100, Device::trackpad, {0, 900}}, {100, mouse, {0, 0}}},
         {"select:a", "activate:a"}},
        {"unknown devices do nothing", {{0, Device::unknown, {0, 0}}}, {}},
        {"activation resets: a third tap selects", {{0, mouse, {0, 0}}, {10, mouse, {0, 0}}, {10, mouse, {0, 0}}},
         {"select:a", "activate:a", "select:a"}},
    };
    for (const Case &c : cases) {
        // A new harness for each case keeps an open wait or old events from leaking into the next
        // one.
        ArbiterHarness h;
        for (const Tap &tap : c.taps) {
            // Time moves before the tap, so a window that has run out is closed by the time the
            // tap arrives.
            h.scheduler.advance(async::Millis(tap.afterMs));
            h.arbiter.handleTap(tap.position, tap.device);
        }
        EXPECT_EQ(h.events, c.expected) << c.name;
    }
}

TEST(SceneGestureArbiter, RefusedTapsCancelTheWait)
{
    ArbiterHarness h;
    h.arbiter.handleTap({0, 0}, Device::mouse);
    ASSERT_TRUE(h.arbiter.isWaitingForSecondTap());
    h.canHandle = false; // the build mode
    // The refused tap reports nothing, not even a miss, but it does end the wait. That is why the
    // following tap selects although no time has passed.
    h.arbiter.handleTap({0, 0}, Device::mouse);
    EXPECT_FALSE(h.arbiter.isWaitingForSecondTap());
    h.canHandle = true;
    h.arbiter.handleTap({0, 0}, Device::mouse);
    EXPECT_EQ(h.events, (QStringList{"select:a", "select:a"}));

    // The tap before this opened a new wait, so there is one to cancel.
    h.arbiter.cancelAll();
    h.scheduler.advance(1s); // a cancelled window never fires
    EXPECT_FALSE(h.arbiter.isWaitingForSecondTap());
}

TEST(SceneGestureArbiter, ResolvedTapsWithoutPositionActivate)
{
    ArbiterHarness h;
    // The caller supplies the intent for the trigger the arbiter picks, so the arbiter decides
    // between select and activate and needs no lookup by position.
    const auto badge = [](SceneInteractionTrigger trigger) {
        return std::optional(SceneInteractionIntent{.target = {SceneObjectKind::voiceRoom, "room"}, .trigger = trigger});
    };
    h.arbiter.handleResolvedTap(Device::touch, badge);
    h.scheduler.advance(200ms);
    h.arbiter.handleResolvedTap(Device::touch, badge);
    // The window closes after 300 ms: a later tap selects again.
    h.arbiter.handleResolvedTap(Device::touch, badge);
    // Exactly 300 ms is already too late for a second tap.
    h.scheduler.advance(300ms);
    h.arbiter.handleResolvedTap(Device::touch, badge);
    EXPECT_EQ(h.events, (QStringList{"select:room", "activate:room", "select:room", "select:room"}));
}

} // namespace
