// The application's container reaches a controller from every refresh target, every direct
// realtime handler and every step of a snapshot recovery: none of them is left empty.

#include "app/wiring/island_area_wiring.h"
#include "app/wiring/scene_music_wiring.h"
#include "base/async/scheduler_provider.h"
#include "base/async/virtual_scheduler.h"
#include "base/providers/provider_container.h"
#include "features/content_rooms/playback/music_playback_state.h"
#include "features/islands/realtime/island_realtime_providers.h"
#include "features/islands/recovery/island_snapshot_recovery_providers.h"
#include "features/islands/refresh/island_refresh_providers.h"
#include "platform/preferences_store_provider.h"
#include "platform/secure_key_value_store_provider.h"
#include "support/fakes/fake_preferences_store.h"
#include "support/fakes/fake_secure_key_value_store.h"

#include <gtest/gtest.h>

namespace {

TEST(IslandAreaWiringTest, EveryTargetHandlerAndRecoveryStepIsFilled)
{
    // Declared before the container, which refers to it, so that it is destroyed after it.
    async::VirtualScheduler scheduler;
    auto secure = std::make_shared<FakeSecureKeyValueStore>();
    auto prefs = std::make_shared<FakePreferencesStore>();
    std::vector<providers::ProviderOverride> overrides = islandAreaWiring();
    overrides.push_back(async::overrideScheduler(scheduler));
    // The lambda holds its own shared_ptr to the fake, and the spelled-out return type turns it
    // into the interface pointer that the provider hands out.
    overrides.push_back(secureKeyValueStoreProvider.overrideWith(
        [secure](providers::Ref &) -> std::shared_ptr<SecureKeyValueStore> { return secure; }));
    overrides.push_back(preferencesStoreProvider.overrideWith(
        [prefs](providers::Ref &) -> std::shared_ptr<PreferencesStore> { return prefs; }));
    providers::ProviderContainer container(scheduler, std::move(overrides));
    const QString island = QStringLiteral("isl_tinglan_0001");

    // The provider is keyed by island id: the operations, handlers and recovery steps read in this
    // test all belong to this one island.
    const auto operations = container.read(islandRefreshOperationsProvider(island));
    // Walks the enum by number from 0 through growth, so it relies on values without gaps and on
    // growth being the last. A target added after growth is checked only once this bound moves
    // too.
    for (int index = 0; index <= int(IslandRefreshTarget::growth); ++index) {
        const auto target = static_cast<IslandRefreshTarget>(index);
        // An entry that is missing from the table reads as an empty function, so a forgotten
        // target fails here just like one wired to nothing. The name in the message tells which.
        EXPECT_TRUE(operations->refresh.value(target)) << "refresh target " << toString(target).toStdString();
    }
    // These two stand outside the table of targets, so the loop does not reach them.
    EXPECT_TRUE(operations->sceneThenVisual);
    EXPECT_TRUE(operations->applyMinimumSceneVersion);

    // The handlers are only tested for being set, never called: this proves that the wiring is
    // there, not what it does. EXPECT lets one run list every empty handler.
    const auto handlers = container.read(islandRealtimeHandlersProvider(island));
    EXPECT_TRUE(handlers->onVoiceRoomParticipantMoved);
    EXPECT_TRUE(handlers->onTextChatChanged);
    EXPECT_TRUE(handlers->onPresenceUpdated);
    EXPECT_TRUE(handlers->onGrowthSignatureFormed);

    // isCurrent and setRecoveryFailure are the recovery's own.
    const auto application = container.read(islandSnapshotApplicationProvider(island));
    // A step added to the recovery needs a line of its own here, since nothing walks these fields.
    EXPECT_TRUE(application->fetchSnapshot);
    EXPECT_TRUE(application->replaceMembers);
    EXPECT_TRUE(application->replaceVisualState);
    EXPECT_TRUE(application->replaceVoiceRooms);
    EXPECT_TRUE(application->replaceVoiceBubbles);
    EXPECT_TRUE(application->replaceActivities);
    EXPECT_TRUE(application->refreshScene);
    EXPECT_TRUE(application->sceneFailure);
    EXPECT_TRUE(application->sceneCoversRequiredVersion);
    EXPECT_TRUE(application->refreshScenePatches);
    EXPECT_TRUE(application->refreshBuildProposals);
}

// What the scene of an island shows of the application's player.
TEST(SceneMusicWiringTest, TheSceneShowsOnlyATrackOfABuildingOfItsOwnIsland)
{
    const QString island = QStringLiteral("isl_1");
    // The base of every case: each row below changes only what it is about. A queue of 2 is the
    // smallest that turns the last flag of the expected presentation on; the loading row sets it
    // to 1 and expects false.
    const MusicPlaybackSummary playing{.phase = MusicPlaybackPhase::playing,
                                       .islandId = island,
                                       .buildingId = QStringLiteral("bld_radio"),
                                       .trackId = QStringLiteral("trk_1"),
                                       .title = QStringLiteral("灯塔的夜"),
                                       .volume = 0.6,
                                       .queueLength = 2};
    // Works on a copy, so playing stays unchanged for the rows that follow.
    const auto with = [&](auto change) {
        MusicPlaybackSummary summary = playing;
        change(summary);
        return summary;
    };
    struct Case {
        const char *name;
        MusicPlaybackSummary summary;
        // nullopt means that the scene shows no music at all, unlike a paused track, which is
        // shown with both its flags false.
        std::optional<SceneMusicPlaybackPresentation> shown;
    };
    const Case cases[] = {
        {"playing", playing, SceneMusicPlaybackPresentation{"bld_radio", "灯塔的夜", true, false, 0.6, true}},
        {"another island", with([](auto &s) { s.islandId = QStringLiteral("isl_2"); }), std::nullopt},
        {"no building", with([](auto &s) { s.buildingId.reset(); }), std::nullopt},
        {"no current track", with([](auto &s) { s.trackId.reset(); s.title.reset(); }), std::nullopt},
        {"loading, one track, untitled",
         with([](auto &s) { s.phase = MusicPlaybackPhase::loading; s.queueLength = 1; s.title = QString(); }),
         SceneMusicPlaybackPresentation{"bld_radio", "正在播放", false, true, 0.6, false}},
        {"paused", with([](auto &s) { s.phase = MusicPlaybackPhase::paused; }),
         SceneMusicPlaybackPresentation{"bld_radio", "灯塔的夜", false, false, 0.6, true}},
    };
    for (const Case &c : cases) {
        // Compares the optionals whole, so a presentation where none is expected fails as well as
        // a wrong field; the name tells the rows apart.
        EXPECT_EQ(sceneMusicPresentation(c.summary, island), c.shown) << c.name;
    }
}

} // namespace
