#include "features/island_home/controllers/island_home_ready_controller.h"

#include "base/async/virtual_scheduler.h"
#include "core/preferences/preferences_local_ui_preferences.h"
#include "support/fakes/fake_preferences_store.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

const QString kUser = QStringLiteral("usr_1");
const QString kIsland = QStringLiteral("isl_1");

std::shared_ptr<async::Scheduler> unowned(async::Scheduler &scheduler)
{
    return std::shared_ptr<async::Scheduler>(&scheduler, [](async::Scheduler *) {});
}

struct Opened {
    IslandHudPanelKind kind;
    std::optional<QString> target;
};

// One ready home over a preferences store, as the page builds it.
struct Home {
    Home(async::VirtualScheduler &scheduler, std::shared_ptr<LocalUiPreferences> preferences,
         QString user = kUser, QString island = kIsland, bool reducedMotion = false)
        : currentUser(user)
    {
        controller = std::make_unique<IslandHomeReadyController>(
            std::move(island),
            IslandHomeReadyController::Dependencies{
                .scheduler = unowned(scheduler),
                .preferences = [preferences] { return preferences; },
                .currentUserId = [this] { return currentUser; },
                .reducedMotion = [reducedMotion] { return reducedMotion; },
                .refreshGrowthIfStale = [this] { ++growthRefreshes; },
                .onInitialSceneLoaded = [this] { ++sceneReports; },
                .prepareVoiceEntry = [this] { ++voiceWarmUps; }});
        controller->start();
    }
    // What the composition does on every layout: offer the kinds and open through the home.
    void layout(const QList<IslandHudPanelKind> &available)
    {
        controller->scheduleWorkspaceRestore(available, [this](IslandHudPanelKind kind, const std::optional<QString> &target) {
            opened.push_back({kind, target});
            controller->openHudPanel(kind, target);
        });
    }

    std::optional<QString> currentUser;
    std::unique_ptr<IslandHomeReadyController> controller;
    std::vector<Opened> opened;
    int growthRefreshes = 0;
    int sceneReports = 0;
    int voiceWarmUps = 0;
};

const QList<IslandHudPanelKind> kDesktopKinds{IslandHudPanelKind::status, IslandHudPanelKind::members,
                                              IslandHudPanelKind::sharing, IslandHudPanelKind::textChat,
                                              IslandHudPanelKind::musicRoom};

// Records every write as it starts and ends. Each write takes less virtual time than the one
// before it, so writes that were not run one at a time would end out of order.
class RecordingUiPreferences final : public LocalUiPreferences {
public:
    explicit RecordingUiPreferences(async::Scheduler &scheduler) : _scheduler(scheduler) {}

    QCoro::Task<std::optional<ContentRoomPanelSizePreference>> readContentRoomPanelSize() override { co_return std::nullopt; }
    QCoro::Task<void> saveContentRoomPanelSize(ContentRoomPanelSizePreference) override { co_return; }
    QCoro::Task<std::optional<IslandWorkspacePreference>> readIslandWorkspace(QString, QString) override
    {
        co_await _scheduler.sleep(readDelay);
        co_return stored;
    }
    QCoro::Task<void> saveIslandWorkspace(QString, QString, QString panel, std::optional<QString> target) override
    {
        QCoro::Task<void> writing = write(QStringLiteral("save ") + panel + (target ? QStringLiteral(":") + *target : QString()));
        co_await std::move(writing);
    }
    QCoro::Task<void> clearIslandWorkspace(QString, QString) override
    {
        QCoro::Task<void> writing = write(QStringLiteral("clear"));
        co_await std::move(writing);
    }
    QCoro::Task<bool> readVoicePriorityMode() override { co_return false; }
    QCoro::Task<void> saveVoicePriorityMode(bool) override { co_return; }

    QStringList log;
    int failingWrite = -1; // the index of the write that throws
    async::Millis readDelay{0};
    std::optional<IslandWorkspacePreference> stored;

private:
    QCoro::Task<void> write(QString what)
    {
        const int index = _writes++;
        log << QStringLiteral("start ") + what;
        co_await _scheduler.sleep(async::Millis(100 - 10 * std::min(index, 9)));
        if (index == failingWrite) {
            log << QStringLiteral("fail ") + what;
            throw std::runtime_error("disk full");
        }
        log << QStringLiteral("end ") + what;
    }

    async::Scheduler &_scheduler;
    int _writes = 0;
};

} // namespace

// A stored workspace is reopened after the first layout only when it is this user's and island's,
// fresh, names an offered kind and, for a content room, its building; otherwise it is cleared or,
// when it belongs to someone else, left alone.
TEST(IslandHomeReadyControllerTest, RestoreRulesTable)
{
    struct Case {
        const char *name;
        IslandHudPanelKind savedKind;
        std::optional<QString> savedTarget;
        QString readerUser;
        QString readerIsland;
        async::Millis elapsed;
        QList<IslandHudPanelKind> available;
        std::optional<IslandHudPanelKind> reopened;
        bool entryKept; // after the restore was decided
    };
    const Case cases[] = {
        {"same user and island reopen", IslandHudPanelKind::members, std::nullopt, kUser, kIsland, 5min, kDesktopKinds,
         IslandHudPanelKind::members, true},
        {"the target travels with it", IslandHudPanelKind::musicRoom, QStringLiteral("bld_7"), kUser, kIsland, 1min,
         kDesktopKinds, IslandHudPanelKind::musicRoom, true},
        {"29 minutes is still fresh", IslandHudPanelKind::status, std::nullopt, kUser, kIsland, 29min, kDesktopKinds,
         IslandHudPanelKind::status, true},
        {"31 minutes is too old", IslandHudPanelKind::status, std::nullopt, kUser, kIsland, 31min, kDesktopKinds,
         std::nullopt, false},
        {"another island is not restored", IslandHudPanelKind::members, std::nullopt, kUser, QStringLiteral("isl_2"),
         1min, kDesktopKinds, std::nullopt, true},
        {"another user is not restored", IslandHudPanelKind::members, std::nullopt, QStringLiteral("usr_2"), kIsland,
         1min, kDesktopKinds, std::nullopt, true},
        {"a kind not offered in this mode is cleared", IslandHudPanelKind::build, std::nullopt, kUser, kIsland, 1min,
         kDesktopKinds, std::nullopt, false},
        {"a music room without its building is cleared", IslandHudPanelKind::musicRoom, std::nullopt, kUser, kIsland,
         1min, kDesktopKinds, std::nullopt, false},
        {"a text chat without its building is cleared", IslandHudPanelKind::textChat, std::nullopt, kUser, kIsland, 1min,
         kDesktopKinds, std::nullopt, false},
    };
    const QString key = QString::fromLatin1(PreferencesLocalUiPreferences::islandWorkspaceKey);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        async::VirtualScheduler scheduler;
        auto store = std::make_shared<FakePreferencesStore>();
        auto preferences = std::make_shared<PreferencesLocalUiPreferences>(store, scheduler);
        {
            Home first(scheduler, preferences);
            scheduler.runAll();
            first.controller->openHudPanel(c.savedKind, c.savedTarget);
            scheduler.runAll();
        }
        ASSERT_TRUE(store->peek(key).has_value()) << "the open panel was saved";
        scheduler.advance(c.elapsed);

        Home second(scheduler, preferences, c.readerUser, c.readerIsland);
        scheduler.runAll();
        second.layout(c.available);
        scheduler.runAll();
        second.layout(c.available); // later layouts never restore again
        scheduler.runAll();
        if (c.reopened) {
            ASSERT_EQ(second.opened.size(), 1u);
            EXPECT_EQ(second.opened[0].kind, *c.reopened);
            EXPECT_EQ(second.opened[0].target, c.savedTarget);
            EXPECT_EQ(second.controller->state().selectedPanel, c.reopened);
        } else {
            EXPECT_TRUE(second.opened.empty());
            EXPECT_FALSE(second.controller->state().selectedPanel.has_value());
        }
        EXPECT_EQ(store->peek(key).has_value(), c.entryKept);
    }
}

// Any open or close before the stored entry is read, or before the accepted restore's frame,
// keeps the user's choice.
TEST(IslandHomeReadyControllerTest, AnOpenOrCloseSupersedesTheRestore)
{
    async::VirtualScheduler scheduler;
    auto preferences = std::make_shared<RecordingUiPreferences>(scheduler);
    preferences->stored = IslandWorkspacePreference{QStringLiteral("members"), std::nullopt};
    preferences->readDelay = 50ms;
    {
        Home home(scheduler, preferences);
        home.controller->openHudPanel(IslandHudPanelKind::status); // before the read answers
        scheduler.advance(60ms);
        EXPECT_FALSE(home.controller->state().restoredWorkspace.has_value()) << "the late read is ignored";
        home.layout(kDesktopKinds);
        scheduler.runAll();
        EXPECT_TRUE(home.opened.empty());
        EXPECT_EQ(home.controller->state().selectedPanel, IslandHudPanelKind::status);
    }
    {
        Home home(scheduler, preferences);
        scheduler.advance(60ms);
        ASSERT_TRUE(home.controller->state().restoredWorkspace.has_value());
        home.layout(kDesktopKinds); // accepted; opens after the frame
        home.controller->closeActivePanel();
        scheduler.runAll();
        EXPECT_TRUE(home.opened.empty()) << "a close before the frame wins";
    }
}

// Rapid opens and closes write save, clear, save, ... strictly in call order, one at a time; a
// write that throws is swallowed and the next still runs.
TEST(IslandHomeReadyControllerTest, WritesRunOneAtATimeInOrderPastAFailure)
{
    async::VirtualScheduler scheduler;
    auto preferences = std::make_shared<RecordingUiPreferences>(scheduler);
    preferences->failingWrite = 1;
    Home home(scheduler, preferences);
    scheduler.runAll();
    home.controller->openHudPanel(IslandHudPanelKind::members);
    home.controller->closeActivePanel();
    home.controller->openHudPanel(IslandHudPanelKind::textChat, QStringLiteral("bld_1"));
    home.controller->openHudPanel(IslandHudPanelKind::textChat, QStringLiteral("bld_2")); // another target: saves again
    home.controller->closeActivePanel();
    scheduler.runAll();
    EXPECT_EQ(preferences->log, (QStringList{"start save members", "end save members", "start clear", "fail clear",
                                             "start save textChat:bld_1", "end save textChat:bld_1",
                                             "start save textChat:bld_2", "end save textChat:bld_2", "start clear",
                                             "end clear"}));
    EXPECT_TRUE(home.controller->workspaceWritesIdle().isReady());
}

// Queued writes run to their end when the home is gone.
TEST(IslandHomeReadyControllerTest, QueuedWritesOutliveTheHome)
{
    async::VirtualScheduler scheduler;
    auto preferences = std::make_shared<RecordingUiPreferences>(scheduler);
    {
        Home home(scheduler, preferences);
        home.controller->openHudPanel(IslandHudPanelKind::members);
        home.controller->openHudPanel(IslandHudPanelKind::status);
    }
    scheduler.runAll();
    EXPECT_EQ(preferences->log, (QStringList{"start save members", "end save members", "start save status",
                                             "end save status"}));
}

// The second press of the open panel dismisses it: with its exit on a desktop layout, at once in
// compact or under reduced motion. Escape dismisses, and a second Escape during the exit is
// consumed without changing anything.
TEST(IslandHomeReadyControllerTest, SecondPressAndEscapeDismiss)
{
    struct Case {
        const char *name;
        bool compact;
        bool reduced;
        bool exitPlays;
    };
    for (const Case &c : {Case{"desktop", false, false, true}, Case{"compact", true, false, false},
                          Case{"reduced motion", false, true, false}}) {
        SCOPED_TRACE(c.name);
        async::VirtualScheduler scheduler;
        auto preferences = std::make_shared<RecordingUiPreferences>(scheduler);
        Home home(scheduler, preferences, kUser, kIsland, c.reduced);
        IslandHomeReadyController &controller = *home.controller;
        controller.setCompactLayout(c.compact);
        controller.openHudPanel(IslandHudPanelKind::members);
        controller.openHudPanel(IslandHudPanelKind::members);
        EXPECT_EQ(controller.state().panelDismissing, c.exitPlays);
        EXPECT_EQ(controller.state().selectedPanel.has_value(), c.exitPlays);
        if (c.exitPlays) {
            controller.finishPanelDismissal(IslandHudPanelKind::status); // another kind's exit: ignored
            EXPECT_TRUE(controller.state().selectedPanel.has_value());
            controller.finishPanelDismissal(IslandHudPanelKind::members);
            EXPECT_FALSE(controller.state().selectedPanel.has_value());
        }

        controller.openHudPanel(IslandHudPanelKind::status);
        EXPECT_TRUE(controller.handleEscape());
        const IslandHomeReadyState afterFirst = controller.state();
        EXPECT_TRUE(controller.handleEscape() || !c.exitPlays) << "a second Escape during the exit is consumed";
        EXPECT_EQ(controller.state(), afterFirst);
        EXPECT_EQ(controller.state().selectedPanel.has_value(), c.exitPlays);
        if (c.exitPlays) {
            controller.openHudPanel(IslandHudPanelKind::members); // another panel during the exit
            EXPECT_FALSE(controller.state().panelDismissing);
            controller.finishPanelDismissal(IslandHudPanelKind::status);
            EXPECT_EQ(controller.state().selectedPanel, IslandHudPanelKind::members) << "a stale exit end closes nothing";
        }
        controller.closeActivePanel();
        EXPECT_FALSE(controller.handleEscape()) << "no panel: Escape is not the home's";
        scheduler.runAll(); // the workspace writes queued above end before their clock goes
    }
}

// Back closes an open panel at once (no exit); without a panel in build mode it finishes build
// mode; otherwise the home does not claim it.
TEST(IslandHomeReadyControllerTest, BackPriorities)
{
    async::VirtualScheduler scheduler;
    auto preferences = std::make_shared<RecordingUiPreferences>(scheduler);
    Home home(scheduler, preferences);
    IslandHomeReadyController &controller = *home.controller;
    int finishedBuildMode = 0;
    EXPECT_FALSE(controller.claimsBack(false));
    EXPECT_TRUE(controller.claimsBack(true));
    controller.handleBack([&] { ++finishedBuildMode; });
    EXPECT_EQ(finishedBuildMode, 1);
    controller.openHudPanel(IslandHudPanelKind::members);
    EXPECT_TRUE(controller.claimsBack(false));
    controller.handleBack([&] { ++finishedBuildMode; });
    EXPECT_FALSE(controller.state().selectedPanel.has_value());
    EXPECT_FALSE(controller.state().panelDismissing);
    EXPECT_EQ(finishedBuildMode, 1);
    scheduler.runAll();
}

// The scene's frames stand still while the departure asks for it or a share is watched full
// screen, and run again once neither holds.
TEST(IslandHomeReadyControllerTest, FramesAreSuspendedByTheDepartureOrAFullscreenShare)
{
    async::VirtualScheduler scheduler;
    auto preferences = std::make_shared<RecordingUiPreferences>(scheduler);
    Home home(scheduler, preferences);
    IslandHomeReadyController &controller = *home.controller;
    struct Case {
        bool departure, fullscreen, suspended;
    };
    for (const Case c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true}, Case{true, true, true}}) {
        controller.setDepartureSuspendsScene(c.departure);
        controller.setScreeningFullscreen(c.fullscreen);
        EXPECT_EQ(controller.state().sceneFramesSuspended(), c.suspended) << c.departure << c.fullscreen;
    }
    controller.setDepartureSuspendsScene(false);
    controller.setScreeningFullscreen(false);
    EXPECT_FALSE(controller.state().sceneFramesSuspended());
    scheduler.runAll();
}

// The content-room size starts at 520 x 680, follows the drag within 360..720 x 360..1200, is saved
// when the drag ends and comes back after a restart; a stored size out of bounds is not used.
TEST(IslandHomeReadyControllerTest, ContentRoomPanelSizeIsKeptWithinItsLimits)
{
    async::VirtualScheduler scheduler;
    auto store = std::make_shared<FakePreferencesStore>();
    auto preferences = std::make_shared<PreferencesLocalUiPreferences>(store, scheduler);
    {
        Home home(scheduler, preferences);
        scheduler.runAll();
        EXPECT_EQ(home.controller->state().contentRoomPanelSize, (ContentRoomPanelSizePreference{520, 680}));
        home.controller->startContentRoomPanelResize();
        EXPECT_TRUE(home.controller->state().contentRoomPanelResizing);
        home.controller->resizeContentRoomPanel(QSizeF(40, 30));
        home.controller->resizeContentRoomPanel(QSizeF(400, 900));
        EXPECT_EQ(home.controller->state().contentRoomPanelSize, (ContentRoomPanelSizePreference{720, 1200}));
        home.controller->resizeContentRoomPanel(QSizeF(-200, -700));
        home.controller->finishContentRoomPanelResize();
        EXPECT_FALSE(home.controller->state().contentRoomPanelResizing);
        scheduler.runAll();
    }
    {
        Home home(scheduler, preferences);
        scheduler.runAll();
        EXPECT_EQ(home.controller->state().contentRoomPanelSize, (ContentRoomPanelSizePreference{520, 500}));
    }
    store->seed(QString::fromLatin1(PreferencesLocalUiPreferences::panelSizeKey),
                nlohmann::ordered_json(std::string(R"({"version":1,"width":300,"height":500})")));
    Home home(scheduler, preferences);
    scheduler.runAll();
    EXPECT_EQ(home.controller->state().contentRoomPanelSize, (ContentRoomPanelSizePreference{520, 680}));
}

// A restore read that completes after the account changed is dropped; the scene's first load is
// reported every time and remembered once; the growth refresh needs a known island; the voice
// rooms panel warms the voice-entry route.
TEST(IslandHomeReadyControllerTest, AccountChangeDropsTheRestoreAndSceneLoadsAreReported)
{
    async::VirtualScheduler scheduler;
    auto preferences = std::make_shared<RecordingUiPreferences>(scheduler);
    preferences->stored = IslandWorkspacePreference{QStringLiteral("members"), std::nullopt};
    preferences->readDelay = 50ms;
    Home home(scheduler, preferences);
    home.currentUser = QStringLiteral("usr_other");
    scheduler.advance(60ms);
    EXPECT_FALSE(home.controller->state().restoredWorkspace.has_value());

    EXPECT_FALSE(home.controller->state().initialSceneLoaded);
    home.controller->onInitialSceneLoaded();
    home.controller->onInitialSceneLoaded();
    EXPECT_TRUE(home.controller->state().initialSceneLoaded);
    EXPECT_EQ(home.sceneReports, 2);
    home.controller->refreshGrowthIfStale();
    EXPECT_EQ(home.growthRefreshes, 1);

    home.controller->openHudPanel(IslandHudPanelKind::members);
    EXPECT_EQ(home.voiceWarmUps, 0);
    home.controller->openHudPanel(IslandHudPanelKind::voiceRooms);
    EXPECT_EQ(home.voiceWarmUps, 1) << "opening the voice rooms warms the voice-entry route";
    scheduler.runAll();
}
