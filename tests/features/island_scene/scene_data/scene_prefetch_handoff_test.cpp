/*
 * Tests how a prefetch started for a travel is held until it is consumed, and which events drop it
 * before that. The controller reaches the hand-off through hooks, and the hand-off gets the
 * controller back as an argument. The test decides when a fetch is answered and moves a virtual
 * clock, so each deadline is hit exactly. Two counters show how a hold ended: the keep-alives
 * still open and the invalidations reported.
 */
#include "base/async/virtual_scheduler.h"
#include "features/island_scene_model/controllers/island_scene_controller.h"
#include "features/island_scene_model/prefetch/scene_prefetch_handoff.h"
#include "held_scene_repository.h"

#include <gtest/gtest.h>

namespace {

using namespace scene_test;
using namespace std::chrono_literals;

// A controller wired to the hand-off as its provider wires it, counting keep-alives and drops.
struct Travel {
    // The hooks capture this, so a copy would go on using the counters and hand-off of the object
    // it came from.
    Travel(const Travel &) = delete;
    Travel &operator=(const Travel &) = delete;
    // The destructor body runs before any member is destroyed, so the hooks and counters still
    // exist during this call.
    ~Travel() { repository->abandon(); }
    std::shared_ptr<async::VirtualScheduler> scheduler = std::make_shared<async::VirtualScheduler>();
    std::shared_ptr<ScenePrefetchHandoff> handoff = std::make_shared<ScenePrefetchHandoff>(scheduler);
    std::shared_ptr<HeldSceneRepository> repository = std::make_shared<HeldSceneRepository>();
    std::shared_ptr<IslandSceneController> controller;
    int keptAlive = 0;
    int invalidated = 0;

    explicit Travel(const QString &islandId = QStringLiteral("A"))
    {
        // The hooks read the controller member when they are called, not when they are made, so
        // they can be set up before the controller exists.
        IslandSceneControllerHooks hooks;
        hooks.startTravelPrefetch = [this](quint64 sequence) {
            // Taking a keep-alive returns the function that releases it, so the counter is the
            // number of holds not yet released.
            ScenePrefetchHandoff::KeepAlive keepAlive = [this]() -> std::function<void()> {
                ++keptAlive;
                return [this] { --keptAlive; };
            };
            return handoff->start(controller, 1, sequence, keepAlive, [this] { ++invalidated; });
        };
        hooks.invalidateTravelPrefetch = [this] { handoff->invalidate(controller.get()); };
        controller = std::make_shared<IslandSceneController>(islandId, repository, nullptr, hooks);
    }
};

TEST(ScenePrefetchHandoff, PrefetchTakenInTimeIsHandedOverWithoutAnotherFetch)
{
    Travel t;
    auto prefetch = t.controller->prefetchForTravel(5);
    EXPECT_TRUE(t.controller->prefetchForTravel(5).sameAs(prefetch)); // the same travel joins
    EXPECT_EQ(t.repository->fetchCount, 1);
    EXPECT_EQ(t.keptAlive, 1);
    t.repository->answer(3);
    EXPECT_TRUE(prefetch.result());
    t.scheduler->advance(800ms);
    // 800 ms is inside the two-second window: the consumer gets the prefetch and the keep-alive is
    // released, with no invalidation counted.
    EXPECT_TRUE(t.handoff->consume(t.controller.get()));
    EXPECT_EQ(t.invalidated, 0);
    EXPECT_EQ(t.keptAlive, 0);
    EXPECT_EQ(t.repository->fetchCount, 1);
}

TEST(ScenePrefetchHandoff, PrefetchNotTakenWithin2SecondsIsDroppedAsInvalidated)
{
    Travel t;
    (void)t.controller->prefetchForTravel(5);
    t.repository->answer(3);
    t.scheduler->advance(1999ms);
    // At 1999 ms the prefetch is still held; one millisecond later it is dropped, although its
    // fetch had succeeded.
    EXPECT_TRUE(t.handoff->isHolding());
    t.scheduler->advance(1ms);
    EXPECT_FALSE(t.handoff->isHolding());
    EXPECT_EQ(t.invalidated, 1);
    EXPECT_EQ(t.keptAlive, 0);
    EXPECT_FALSE(t.handoff->consume(t.controller.get()));
}

TEST(ScenePrefetchHandoff, RetainTravelKeepsOnlyTheSameTravelAndIsland)
{
    struct Case {
        const char *name;
        quint64 sequence;
        std::optional<QString> island;
        bool kept;
    };
    const Case cases[] = {
        {"same travel", 5, QStringLiteral("A"), true},
        {"another travel", 6, QStringLiteral("A"), false},
        {"travel ended", 5, std::nullopt, false},
        {"another island", 5, QStringLiteral("B"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Travel t;
        (void)t.controller->prefetchForTravel(5);
        // Sequence and island must both match: travel 5 to A stays, while 6 to A, 5 to B and 5
        // without an island each drop the prefetch with one invalidation.
        t.handoff->retainTravel(c.sequence, c.island);
        EXPECT_EQ(t.handoff->isHolding(), c.kept);
        EXPECT_EQ(t.invalidated, c.kept ? 0 : 1);
    }
}

TEST(ScenePrefetchHandoff, PrefetchThatGoesBadIsDropped)
{
    {
        // A new refresh generation overtakes the prefetch.
        Travel t;
        (void)t.controller->prefetchForTravel(5);
        (void)t.controller->refresh(); // joins the running prefetch: still held
        EXPECT_TRUE(t.handoff->isHolding());
        (void)t.controller->refresh({.force = true});
        EXPECT_FALSE(t.handoff->isHolding());
        EXPECT_EQ(t.invalidated, 1);
    }
    {
        // The fetch fails.
        Travel t;
        (void)t.controller->prefetchForTravel(5);
        // The rejected fetch ends the hold by itself; neither a consumer nor the clock is
        // involved.
        t.repository->fail(ApiFailureKind::server, "SERVER_ERROR");
        EXPECT_FALSE(t.handoff->isHolding());
        EXPECT_EQ(t.invalidated, 1);
    }
    {
        // The controller went away before the screen attached.
        Travel t;
        (void)t.controller->prefetchForTravel(5);
        t.controller->dispose();
        EXPECT_FALSE(t.handoff->isHolding());
        // Without this release the count would stay at 1 for a controller that has already been
        // disposed.
        EXPECT_EQ(t.keptAlive, 0);
    }
}

TEST(ScenePrefetchHandoff, DisposedHandOffRefusesAtOnce)
{
    Travel t;
    (void)t.controller->prefetchForTravel(5);
    t.handoff->dispose();
    EXPECT_EQ(t.invalidated, 1);
    EXPECT_EQ(t.keptAlive, 0);
    // After dispose a new travel gets a future already finished with false, so its caller is not
    // left waiting.
    auto refused = t.controller->prefetchForTravel(6);
    EXPECT_TRUE(refused.isReady());
    EXPECT_FALSE(refused.result());
}

} // namespace
