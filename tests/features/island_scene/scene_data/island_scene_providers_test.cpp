// The scene providers in one container over virtual time, with a held repository in place of the
// service: what each island controller starts from, what it hands to the bundle cache, how a
// travel prefetch is taken over, and what an account change rebuilds.

#include "base/async/scheduler_provider.h"
#include "base/async/virtual_scheduler.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "core/network/api_client_provider.h"
#include "core/network/vantrel_api_client.h"
#include "core/session/callback_session_credential_reader.h"
#include "core/session/session_runtime_provider.h"
#include "features/island_scene_model/cache/scene_bundle_cache.h"
#include "features/island_scene_model/prefetch/scene_prefetch_handoff.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/island_scene_model/providers/island_scene_data_providers.h"
#include "features/island_scene_model/providers/scene_mutation_coordinator_provider.h"
#include "features/island_scene_model/providers/scene_placeable_assets_provider.h"
#include "held_scene_repository.h"

#include <gtest/gtest.h>

namespace {

using namespace scene_test;
using namespace std::chrono_literals;

const QString kIsland = QStringLiteral("isl_1");

// Builds a container for one test. Time moves only through the virtual scheduler, and a fetch
// stays open until the test calls answer() or fail() on the held repository. Member order matters:
// the container is built from the scheduler, and its overrides read the repository and the
// foreground flag through this, so all three are declared before it and outlive it.
struct Scene {
    async::VirtualScheduler scheduler;
    std::shared_ptr<HeldSceneRepository> repository = std::make_shared<HeldSceneRepository>();
    bool foreground = true;
    providers::ProviderContainer container{
        scheduler,
        {async::overrideScheduler(scheduler),
         overrideAppConfig(AppConfig::fromSettings(AppConfigSettings::localService(1))),
         islandSceneRepositoryProvider.overrideWith(
             [this](providers::Ref &ref) -> std::shared_ptr<IslandSceneRepository> {
                 (void)ref.watch<qint64>(sceneMutationSessionEpochProvider);
                 // The epoch is watched only for its effect: a bump rebuilds this provider and
                 // what depends on it. The same held repository is handed out again, so its fetch
                 // count and its open fetches carry over an account change.
                 return repository;
             }),
         islandSceneForegroundProvider.overrideWith(
             [this](providers::Ref &) -> std::function<bool()> { return [this] { return foreground; }; })}};
    std::shared_ptr<SessionRuntimeBinding> binding;

    Scene()
    {
        // The session is bound and published before any test reads a controller, so every test
        // starts signed in as usr_1. The reader returns its token without waiting.
        binding = container.read(sessionRuntimeProvider.handle())
                      ->bind(std::make_shared<CallbackSessionCredentialReader>(
                          []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token"); }));
        binding->publish(SessionIdentity::active(QStringLiteral("usr_1")));
    }
    // The overrides hold this, so a copied Scene would have a container that still reads the
    // members of the first one.
    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;
    ~Scene()
    {
        // This runs in the destructor's body because the container and the scheduler are still
        // alive here; members are destroyed only afterwards.
        binding->dispose();
        repository->abandon();
    }

    // This is a plain read and not a subscription. It creates the controller when there is none
    // but does not count as a watcher, which the prefetch tests depend on.
    std::shared_ptr<IslandSceneController> controller() { return container.read(islandSceneControllerProvider(kIsland)); }
    // An island screen, or anything else that watches the controller.
    providers::ProviderSubscription open()
    {
        // The controller is watched only as long as the caller keeps the returned subscription.
        // Microtasks run before the return, so the fetch an opening causes has reached the
        // repository and can be answered on the next line.
        auto watch = container.listen<std::shared_ptr<IslandSceneController>>(
            islandSceneControllerProvider(kIsland), [](std::shared_ptr<IslandSceneController> &) {});
        scheduler.runMicrotasks();
        return watch;
    }
    // Queued work is finished first, then the flush carries out pending rebuilds and disposals,
    // and the last pass runs what those have queued in turn.
    void settle()
    {
        scheduler.runMicrotasks();
        container.flush();
        scheduler.runMicrotasks();
    }
};

TEST(IslandSceneProviders, SecondOpeningWithin300SecondsStartsFromTheCache)
{
    Scene s;
    {
        // The subscription ends with this block, so the controller goes away and only the cached
        // bundle is left for the second opening.
        auto screen = s.open();
        s.repository->answer(3);
        EXPECT_EQ(s.controller()->state().bundle->island.sceneVersion, 3);
    }
    s.settle();
    EXPECT_FALSE(s.container.exists(islandSceneControllerProvider(kIsland))); // nobody watches it any more
    // One second short of the 300 in the test's name, so the entry must still count as fresh.
    s.scheduler.advance(299s);
    auto screen = s.open();
    EXPECT_EQ(s.controller()->state().status, IslandSceneStatus::ready);
    EXPECT_TRUE(s.controller()->state().refreshing); // and refreshes in the background
    EXPECT_EQ(s.repository->fetchCount, 2);
}

TEST(IslandSceneProviders, AccountChangeRebuildsTheControllerFromScratch)
{
    Scene s;
    auto screen = s.open();
    s.repository->answer(3);
    const auto before = s.controller();
    // This starts a fetch for the old account and leaves it unanswered, so the epoch bump falls in
    // the middle of a read.
    auto pending = before->refresh({.force = true});
    bumpSceneMutationSessionEpoch(s.container);
    s.settle();
    EXPECT_TRUE(before->isDisposed());
    const auto after = s.controller();
    EXPECT_NE(after.get(), before.get());
    EXPECT_EQ(after->state().status, IslandSceneStatus::loading); // the cache was emptied
    s.repository->answer(5); // the old account's fetch arrives late and is dropped
    // The old refresh completes with false instead of staying open, so whoever awaits it is
    // released.
    EXPECT_FALSE(pending.result());
    EXPECT_EQ(after->state().status, IslandSceneStatus::loading);
    // The late bundle with version 5 must not slip into the emptied cache either, or the next
    // account would start from it.
    EXPECT_EQ(s.container.read(sceneBundleCacheProvider.handle())->size(), 0);
}

TEST(IslandSceneProviders, TravelPrefetchTakenInTimeSavesTheAttachRefresh)
{
    Scene s;
    // No screen is open here. The prefetch itself has to keep the controller alive until somebody
    // attaches.
    auto prefetch = s.controller()->prefetchForTravel(5);
    s.settle();
    ASSERT_TRUE(s.container.exists(islandSceneControllerProvider(kIsland))); // kept alive unwatched
    EXPECT_EQ(s.repository->fetchCount, 1);                                 // the prefetch joined the first load
    s.repository->answer(3);
    EXPECT_TRUE(prefetch.result());
    // After 800 ms the prefetch is still held, so opening adds no fetch. The time-out test below
    // waits 2500 ms and sees a second one.
    s.scheduler.advance(800ms);
    auto screen = s.open();
    EXPECT_EQ(s.repository->fetchCount, 1);
    EXPECT_FALSE(s.container.read(scenePrefetchHandoffProvider.handle())->isHolding());
}

// Any watcher takes over a held prefetch, not only a scene screen: a provider that watches the
// controller (the home's members, say) finds it good and nothing is read again.
TEST(IslandSceneProviders, AWatchingProviderTakesOverTheTravelPrefetch)
{
    Scene s;
    auto prefetch = s.controller()->prefetchForTravel(5);
    s.repository->answer(3);
    EXPECT_TRUE(prefetch.result());
    const providers::Provider<int> watcher{[](providers::Ref &ref) {
        (void)ref.watch(islandSceneControllerProvider(kIsland));
        return 1;
    }};
    auto keep = s.container.listen<int>(watcher, [](int &) {});
    s.settle();
    EXPECT_FALSE(s.container.read(scenePrefetchHandoffProvider.handle())->isHolding()) << "taken over";
    // This wait is as long as the one in the time-out test below. The count stays at 1 because the
    // takeover came before it.
    s.scheduler.advance(2500ms);
    s.settle();
    EXPECT_EQ(s.repository->fetchCount, 1) << "no refresh for a prefetch that stayed good";
}

TEST(IslandSceneProviders, TravelPrefetchThatTimedOutRefreshesOnAttach)
{
    Scene s;
    // Something else keeps the controller alive (a background read) without watching it.
    auto keep = s.container.keepAlive(islandSceneControllerProvider(kIsland));
    (void)s.controller()->prefetchForTravel(5);
    s.repository->answer(3);
    // Nobody attaches during these 2500 ms, so the prefetch lapses although it was answered. Its
    // bundle is still there, which is why opening shows a refresh and not a first load.
    s.scheduler.advance(2500ms);
    auto screen = s.open();
    EXPECT_EQ(s.repository->fetchCount, 2);
    EXPECT_TRUE(s.controller()->state().refreshing);
}

TEST(IslandSceneProviders, FirstLoadIsRetriedOnlyForAnAttachedScreenInTheForeground)
{
    {
        Scene s;
        s.foreground = false;
        auto screen = s.open();
        // The screen is attached but the app is in the background, so the failure is shown as
        // offline and no second fetch follows.
        s.repository->fail(ApiFailureKind::offline, "API_TIMEOUT");
        EXPECT_EQ(s.controller()->state().status, IslandSceneStatus::offline);
        EXPECT_EQ(s.repository->fetchCount, 1);
    }
    {
        Scene s;
        auto screen = s.open();
        s.repository->fail(ApiFailureKind::offline, "API_TIMEOUT");
        // The same failure in the foreground leads to a second fetch with no advance of the clock
        // in between.
        EXPECT_EQ(s.repository->fetchCount, 2);
        s.repository->answer(4);
        EXPECT_EQ(s.controller()->state().status, IslandSceneStatus::ready);
    }
}

TEST(IslandSceneProviders, AccessLossEmptiesTheIslandsCacheEntry)
{
    Scene s;
    auto screen = s.open();
    s.repository->answer(3);
    auto cache = s.container.read(sceneBundleCacheProvider.handle());
    EXPECT_TRUE(cache->read(kIsland));
    (void)s.controller()->refresh();
    // The refresh above is still held, so this answer ends it. The cache is then read directly, so
    // the check does not depend on what the controller shows.
    s.repository->fail(ApiFailureKind::forbidden, "ISLAND_FORBIDDEN");
    EXPECT_FALSE(cache->read(kIsland));
}

TEST(IslandSceneProviders, MutationCoordinatorRotatesItsSessionKeyWithTheEpoch)
{
    Scene s;
    // Two bumps before the coordinator exists: it must take the epoch current when it is built,
    // here 2, and not start from the first one.
    bumpSceneMutationSessionEpoch(s.container);
    bumpSceneMutationSessionEpoch(s.container);
    s.settle();
    // Kept alive so that the third bump meets this same coordinator; the pointer comparison below
    // relies on it.
    auto keep = s.container.keepAlive(sceneMutationCoordinatorProvider(kIsland));
    auto coordinator = s.container.read(sceneMutationCoordinatorProvider(kIsland));
    EXPECT_EQ(coordinator->sessionKey(), "epoch:2");
    bumpSceneMutationSessionEpoch(s.container);
    s.settle();
    EXPECT_EQ(s.container.read(sceneMutationCoordinatorProvider(kIsland)).get(), coordinator.get()); // not rebuilt
    EXPECT_EQ(coordinator->sessionKey(), "epoch:3");
}

TEST(IslandSceneProviders, PaletteWithoutAnIslandIsTheBuiltInListWithoutARequest)
{
    Scene s;
    auto keep = s.container.keepAlive(scenePlaceableAssetsProvider(QString()));
    // An empty island id selects the built-in list. It is loaded as soon as it is read, with no
    // microtasks run and nothing answered.
    const auto palette = s.container.read(scenePlaceableAssetsProvider(QString()));
    ASSERT_EQ(palette->state().phase, ScenePlaceableAssetsState::Phase::loaded);
    QStringList ids;
    for (const IslandScenePlaceableAsset &asset : palette->state().assets)
        ids.append(asset.id);
    EXPECT_EQ(ids, (QStringList{"voice-room-basic", "voice-room-cozy", "tree", "lamp", "bench"}));
    EXPECT_EQ(palette->state().assets[2].decorationType, QStringLiteral("TREE"));
    EXPECT_DOUBLE_EQ(palette->state().assets[2].defaultScale, 1.2);
}

TEST(IslandSceneProviders, AuthTransitionDropsTheHeldPrefetch)
{
    Scene s;
    (void)s.controller()->prefetchForTravel(5);
    auto handoff = s.container.read(scenePrefetchHandoffProvider.handle());
    ASSERT_TRUE(handoff->isHolding());
    auto transition = s.container.read(apiClientProvider.handle())->beginAuthTransition();
    // Checked without settling first: the prefetch must be gone by the time beginAuthTransition()
    // returns.
    EXPECT_FALSE(handoff->isHolding());
    (void)transition;
}

} // namespace
