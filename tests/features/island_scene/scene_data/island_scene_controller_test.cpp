/*
 * Drives IslandSceneController through refreshes whose replies the test releases one by one, and
 * checks the state, the returned futures and the hooks after each. A reply is handled before the
 * answering call returns, so no event loop is run. The recurring rule is that a refresh succeeds
 * only when the accepted bundle covers the required scene version. Otherwise the shown bundle
 * stays or an error appears, depending on what was there before.
 */
#include "core/network/api_failure.h"
#include "features/island_scene_model/controllers/island_scene_controller.h"
#include "held_scene_repository.h"

#include <gtest/gtest.h>

namespace {

using namespace scene_test;

// What the hooks saw.
struct HookLog {
    int retriesAsked = 0;
    // Read when the hook is called, not when it is installed, so a test may change it after making
    // the controller.
    bool allowRetry = true;
    QList<std::int64_t> loaded;
    int accessLost = 0;
    int invalidated = 0;
    QList<std::int64_t> required;

    // The lambdas point back at this log, so it must neither move nor die before the controller.
    // The startTravelPrefetch hook is left unset on purpose of the fallback tested further down.
    IslandSceneControllerHooks hooks()
    {
        IslandSceneControllerHooks h;
        h.canRetryInitialLoad = [this] {
            ++retriesAsked;
            return allowRetry;
        };
        h.onBundleLoaded = [this](const SceneBundlePtr &bundle) { loaded.append(bundle->island.sceneVersion); };
        h.onAccessLost = [this] { ++accessLost; };
        h.invalidateTravelPrefetch = [this] { ++invalidated; };
        h.onRequiredSceneVersion = [this](std::int64_t version) { required.append(version); };
        return h;
    }
};

// Declare the fixture before its controller, so that the controller is destroyed first and its
// hooks never reach a dead log. Several controllers made from one fixture share the repository
// queue and the counts.
struct Fixture {
    std::shared_ptr<HeldSceneRepository> repository = std::make_shared<HeldSceneRepository>();
    HookLog log;
    std::unique_ptr<IslandSceneController> make(SceneBundlePtr initial = nullptr)
    {
        return std::make_unique<IslandSceneController>(QStringLiteral("isl_1"), repository, std::move(initial),
                                                       log.hooks());
    }
};

TEST(IslandSceneController, CachedBundleStartsReadyAndNeverGoesBackToAnOlderVersion)
{
    Fixture f;
    auto controller = f.make(bundleAt(7));
    EXPECT_EQ(controller->state().status, IslandSceneStatus::ready);
    // The version of a cached bundle is announced as the requirement already during construction.
    EXPECT_EQ(f.log.required, QList<std::int64_t>{7});
    EXPECT_EQ(f.repository->fetchCount, 0); // construction fetches nothing
    auto refresh = controller->refresh();
    EXPECT_TRUE(controller->state().refreshing);
    // Version 5 is older than the shown 7, so it is turned down: the refresh answers false and 7
    // stays, with the failure reported beside it.
    f.repository->answer(5);
    EXPECT_FALSE(refresh.result());
    EXPECT_EQ(controller->state().bundle->island.sceneVersion, 7);
    EXPECT_EQ(controller->state().refreshFailure->code(), "SCENE_REFRESH_INCOMPLETE");
    EXPECT_TRUE(f.log.loaded.isEmpty());
}

TEST(IslandSceneController, FetchesAgainWhenTheRequirementRoseDuringTheFetch)
{
    Fixture f;
    auto controller = f.make();
    auto first = controller->refresh({.minimumSceneVersion = 12});
    // 11 is below the required 12 and nothing is shown yet, so the failure goes into the error
    // state instead of a note next to a bundle.
    f.repository->answer(11);
    EXPECT_FALSE(first.result());
    EXPECT_EQ(controller->state().status, IslandSceneStatus::error);
    EXPECT_EQ(controller->state().failure->code(), "SCENE_REFRESH_INCOMPLETE");

    auto second = controller->refresh({.force = true});
    // Without force this joins the running refresh and returns the same future, but it still lifts
    // the requirement to 13.
    auto joined = controller->refresh({.minimumSceneVersion = 13});
    EXPECT_TRUE(joined.sameAs(second));
    // 12 would have been enough when this fetch began, but 13 is required by now. The controller
    // fetches again under the same future, which settles only with the second reply.
    f.repository->answer(12);
    ASSERT_EQ(f.repository->fetches.size(), 1u);
    f.repository->answer(13);
    EXPECT_TRUE(second.result());
    EXPECT_TRUE(controller->coversRequiredSceneVersion());
    EXPECT_TRUE(controller->ownsRevalidatedRefresh(second));
    // The intermediate 12 was never reported as loaded.
    EXPECT_EQ(f.log.loaded, QList<std::int64_t>{13});
}

TEST(IslandSceneController, RequirementRaisedByAListenerOfTheAcceptedBundleFetchesAgain)
{
    Fixture f;
    auto controller = f.make();
    bool raised = false;
    // Raises the requirement from inside the change notification, at the moment a bundle has been
    // accepted and refreshing looks finished. The flag limits this to one time.
    QObject::connect(controller.get(), &IslandSceneController::changed, controller.get(), [&] {
        if (!raised && controller->state().bundle && !controller->state().refreshing) {
            raised = true;
            controller->requireSceneVersion(4);
        }
    });
    auto refresh = controller->refresh();
    f.repository->answer(3);
    // The controller has to look at the requirement again after notifying. Version 3 stays visible
    // while the fetch for 4 runs, and the caller's future remains open.
    ASSERT_EQ(f.repository->fetches.size(), 1u);
    EXPECT_TRUE(controller->state().refreshing);
    EXPECT_EQ(controller->state().bundle->island.sceneVersion, 3);
    f.repository->answer(4);
    EXPECT_TRUE(refresh.result());
}

TEST(IslandSceneController, ForcedRefreshSupersedesTheRunningOne)
{
    Fixture f;
    auto controller = f.make();
    auto first = controller->refresh();
    auto second = controller->refresh({.force = true});
    EXPECT_EQ(f.log.invalidated, 2); // each new generation drops a travel prefetch
    // Replies go to the oldest fetch, so this one reaches the superseded refresh. Its bundle is
    // discarded although nothing is wrong with it, and the controller keeps loading until the
    // newer fetch is answered.
    f.repository->answer(3);
    EXPECT_FALSE(first.result());
    EXPECT_EQ(controller->state().status, IslandSceneStatus::loading);
    f.repository->answer(4);
    EXPECT_TRUE(second.result());
    EXPECT_EQ(controller->state().bundle->island.sceneVersion, 4);
    EXPECT_FALSE(controller->ownsRevalidatedRefresh(first));
}

TEST(IslandSceneController, FailuresByKindKeepOrDropTheShownBundle)
{
    struct Case {
        const char *name;
        ApiFailureKind kind;
        IslandSceneStatus status;
        // Server and offline failures leave the bundle on screen; the three kinds that mean the
        // scene may not be seen drop it and report lost access once.
        bool keepsBundle;
        int accessLost;
    };
    const Case cases[] = {
        {"server", ApiFailureKind::server, IslandSceneStatus::ready, true, 0},
        {"offline", ApiFailureKind::offline, IslandSceneStatus::ready, true, 0},
        {"forbidden", ApiFailureKind::forbidden, IslandSceneStatus::forbidden, false, 1},
        {"not found", ApiFailureKind::notFound, IslandSceneStatus::notFound, false, 1},
        {"unauthenticated", ApiFailureKind::unauthenticated, IslandSceneStatus::error, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case starts the accessLost count at zero.
        Fixture f;
        auto controller = f.make(bundleAt(2));
        auto refresh = controller->refresh();
        f.repository->fail(c.kind, "SOME_FAILURE");
        EXPECT_FALSE(refresh.result());
        EXPECT_EQ(controller->state().status, c.status);
        EXPECT_EQ(static_cast<bool>(controller->state().bundle), c.keepsBundle);
        // A failure beside a kept bundle is found in refreshFailure, and one that replaces the
        // bundle in failure.
        const auto &reported = c.keepsBundle ? controller->state().refreshFailure : controller->state().failure;
        ASSERT_TRUE(reported);
        EXPECT_EQ(reported->code(), "SOME_FAILURE");
        EXPECT_EQ(f.log.accessLost, c.accessLost);
    }
}

TEST(IslandSceneController, OtherErrorsBecomeRefreshFailed)
{
    Fixture f;
    auto shown = f.make(bundleAt(2));
    auto refresh = shown->refresh();
    // An exception that is no ApiFailure has no code of its own, so a fixed one is reported. It
    // keeps the shown bundle, as a server failure does.
    f.repository->throwOther();
    EXPECT_EQ(shown->state().status, IslandSceneStatus::ready);
    EXPECT_EQ(shown->state().refreshFailure->code(), "SCENE_REFRESH_FAILED");

    // The first fetch is already settled, so the shared queue is empty and the next reply belongs
    // to this controller.
    auto empty = f.make();
    auto first = empty->refresh();
    f.repository->throwOther();
    EXPECT_EQ(empty->state().status, IslandSceneStatus::error);
    EXPECT_EQ(empty->state().failure->code(), "SCENE_REFRESH_FAILED");
}

TEST(IslandSceneController, FirstLoadRetriesOnceAfterATimeoutWhenAllowed)
{
    Fixture f;
    auto controller = f.make();
    auto first = controller->refresh();
    // The hook is asked, agrees, and a second fetch is queued before this call returns.
    f.repository->fail(ApiFailureKind::offline, "API_TIMEOUT");
    ASSERT_EQ(f.repository->fetches.size(), 1u); // retried at once
    // A second timeout ends the load without asking the hook again, which the count of one below
    // confirms.
    f.repository->fail(ApiFailureKind::offline, "API_TIMEOUT");
    EXPECT_FALSE(first.result());
    EXPECT_EQ(controller->state().status, IslandSceneStatus::offline);
    EXPECT_EQ(f.log.retriesAsked, 1);

    auto later = controller->refresh();
    f.repository->fail(ApiFailureKind::offline, "API_OFFLINE");
    EXPECT_TRUE(f.repository->fetches.empty()); // the retry is used once per controller
    EXPECT_FALSE(later.result());

    Fixture background;
    // With the hook refusing, the first timeout is final and no new fetch appears.
    background.log.allowRetry = false;
    auto hidden = background.make();
    auto load = hidden->refresh();
    background.repository->fail(ApiFailureKind::offline, "API_TIMEOUT");
    EXPECT_TRUE(background.repository->fetches.empty());
    EXPECT_EQ(hidden->state().status, IslandSceneStatus::offline);
}

TEST(IslandSceneController, UnavailablePublicationIsShownWithItsFailureUntilACompleteOneArrives)
{
    Fixture f;
    auto controller = f.make();
    auto first = controller->refresh();
    // With nothing shown yet, even an unavailable publication is displayed, but it does not count
    // as success: the refresh answers false, no receipt is kept and onBundleLoaded stays silent.
    f.repository->answer(bundleAt(4, Surface::none, /*unavailable=*/true));
    EXPECT_FALSE(first.result());
    EXPECT_EQ(controller->state().status, IslandSceneStatus::ready);
    EXPECT_EQ(controller->state().bundle->island.sceneVersion, 4);
    EXPECT_EQ(controller->state().refreshFailure->code(), "SCENE_WORLD_UNAVAILABLE");
    // The shown version equals the required 4 and still does not cover it, so matching numbers
    // alone are not enough.
    EXPECT_FALSE(controller->coversRequiredSceneVersion());
    EXPECT_EQ(*controller->requiredSceneVersion(), 4);
    EXPECT_FALSE(controller->revalidationReceipt());
    EXPECT_TRUE(f.log.loaded.isEmpty());

    // Still waiting: a bundle without a surface does not end the wait.
    auto second = controller->refresh();
    // Version 5 is above the required 4, but it has no surface and the wait goes on.
    f.repository->answer(bundleAt(5));
    EXPECT_FALSE(second.result());
    EXPECT_FALSE(controller->coversRequiredSceneVersion());

    auto third = controller->refresh();
    // The same version number as before, now with a surface, is what ends the wait and clears the
    // failure.
    f.repository->answer(bundleAt(5, Surface::present));
    EXPECT_TRUE(third.result());
    EXPECT_TRUE(controller->coversRequiredSceneVersion());
    EXPECT_FALSE(controller->state().refreshFailure);
}

TEST(IslandSceneController, CompleteSceneIsNeverReplacedByAnIncompleteOrOlderOne)
{
    {
        // A shown scene with a surface stays; the fetched version becomes the requirement.
        Fixture f;
        auto controller = f.make(bundleAt(6, Surface::present));
        auto refresh = controller->refresh();
        // Version 8 is newer but lacks the surface that the shown 6 has. It is not displayed, yet
        // it raises the requirement to 8, so later refreshes have a version to reach.
        f.repository->answer(bundleAt(8));
        EXPECT_FALSE(refresh.result());
        EXPECT_EQ(controller->state().bundle->island.sceneVersion, 6);
        EXPECT_EQ(controller->state().refreshFailure->code(), "SCENE_WORLD_UNAVAILABLE");
        EXPECT_EQ(*controller->requiredSceneVersion(), 8);
    }
    {
        // A shown scene without a surface, newer than an unavailable publication: it stays, and
        // the failure is still reported.
        Fixture f;
        auto controller = f.make(bundleAt(9));
        auto refresh = controller->refresh();
        f.repository->answer(bundleAt(5, Surface::none, /*unavailable=*/true));
        EXPECT_FALSE(refresh.result());
        EXPECT_EQ(controller->state().bundle->island.sceneVersion, 9);
        EXPECT_EQ(controller->state().refreshFailure->code(), "SCENE_WORLD_UNAVAILABLE");
        EXPECT_FALSE(controller->coversRequiredSceneVersion());
    }
}

TEST(IslandSceneController, PrefetchForTravelUsesTheHookOrRefreshes)
{
    Fixture f;
    // The hooks are built by hand because make() installs the plain set, which has no
    // startTravelPrefetch.
    auto hooks = f.log.hooks();
    quint64 asked = 0;
    auto held = async::SharedFuture<bool>::ready(true);
    hooks.startTravelPrefetch = [&](quint64 sequence) {
        asked = sequence;
        return held;
    };
    IslandSceneController controller(QStringLiteral("isl_1"), f.repository, nullptr, hooks);
    // The hook's own future is handed back, not a new one with an equal value, and the repository
    // is left alone.
    EXPECT_TRUE(controller.prefetchForTravel(5).sameAs(held));
    EXPECT_EQ(asked, 5u);
    EXPECT_EQ(f.repository->fetchCount, 0);

    auto without = f.make();
    // Without the hook the prefetch is an ordinary refresh and goes to the repository.
    auto refresh = without->prefetchForTravel(6);
    EXPECT_EQ(f.repository->fetchCount, 1);
    f.repository->answer(1);
    EXPECT_TRUE(refresh.result());
}

TEST(IslandSceneController, DisposedControllerAnswersFalseAndStaysSilent)
{
    Fixture f;
    auto controller = f.make();
    auto running = controller->refresh();
    int notified = 0;
    // Connected after the refresh began, so that the counter sees just what happens from disposal
    // onward.
    QObject::connect(controller.get(), &IslandSceneController::changed, controller.get(), [&] { ++notified; });
    const int invalidatedBefore = f.log.invalidated;
    // Disposal drops a travel prefetch once more, but the fetch already sent stays queued and can
    // still be answered.
    controller->dispose();
    EXPECT_EQ(f.log.invalidated, invalidatedBefore + 1);
    // The late reply settles the old future with false and changes no state, so no notification
    // follows.
    f.repository->answer(3);
    EXPECT_FALSE(running.result());
    EXPECT_EQ(notified, 0);
    // After disposal these calls answer at once with false; no reply has to be released for them.
    EXPECT_FALSE(controller->refresh().result());
    EXPECT_FALSE(controller->prefetchForTravel(1).result());
    controller->requireSceneVersion(9);
    EXPECT_FALSE(controller->requiredSceneVersion());
    EXPECT_FALSE(controller->coversRequiredSceneVersion());
    // The state stays as it was when the controller was disposed, in the middle of its first load.
    EXPECT_EQ(controller->state().status, IslandSceneStatus::loading);
}

} // namespace
