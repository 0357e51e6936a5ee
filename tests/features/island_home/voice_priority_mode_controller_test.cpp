/*
 * Checks how the voice priority switch is loaded, shown and saved, from the controller's state
 * down to the stored value. Two tests run over a real JSON file in a temporary directory and poll
 * until the controller has settled; the others use a fake store whose delays run on a virtual
 * scheduler, so advancing the clock decides which read or write ends first. A StateLog records the
 * emitted states where their order or number matters. The scheduler is built before the container
 * or controller that refers to it and so outlives them.
 */
#include "base/async/scheduler_provider.h"
#include "base/async/virtual_scheduler.h"
#include "base/providers/provider_container.h"
#include "core/preferences/local_ui_preferences_provider.h"
#include "features/island_home/controllers/voice_priority_mode_controller.h"
#include "features/island_home/island_home_mode_providers.h"
#include "platform/json_file_preferences_store.h"
#include "platform/preferences_store_provider.h"

#include "support/async_wait.h"
#include "support/fakes/fake_preferences_store.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString voicePriorityKey = QString::fromLatin1(PreferencesLocalUiPreferences::voicePriorityModeKey);

providers::ProviderOverride storeIn(const QString &directory)
{
    // The path is captured by value because this runs after storeIn has returned, when its
    // reference argument may already be gone.
    return preferencesStoreProvider.overrideWith([directory](providers::Ref &) -> std::shared_ptr<PreferencesStore> {
        return std::make_shared<JsonFilePreferencesStore>(directory);
    });
}

providers::ProviderOverride store(std::shared_ptr<FakePreferencesStore> fake)
{
    // The container gets the same fake the test holds, so the test can seed it and look into it
    // from outside.
    return preferencesStoreProvider.overrideWith(
        [fake](providers::Ref &) -> std::shared_ptr<PreferencesStore> { return fake; });
}

// Every state the controller showed, in order.
struct StateLog {
    explicit StateLog(VoicePriorityModeController &controller)
    {
        // The slot keeps the address of this log, so a log must stay where it was built and
        // outlive the last change emitted.
        QObject::connect(&controller, &VoicePriorityModeController::changed, &controller,
                         [this, &controller] { states.push_back(controller.state()); });
    }
    std::vector<VoicePriorityModeState> states;
};

VoicePriorityModeState shown(bool enabled, bool loading, bool saving)
{
    return VoicePriorityModeState{.enabled = enabled, .loading = loading, .saving = saving};
}

bool settled(const VoicePriorityModeController &controller)
{
    // A read and a write can be under way together, so both flags have to be down.
    return !controller.state().loading && !controller.state().saving;
}

} // namespace

TEST(VoicePriorityModeController, ARestartRestoresTheChoiceFromThePreferencesFile)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    async::VirtualScheduler scheduler;
    {
        // This container has its own scope: it and its controller are gone before the second one
        // is built, so the choice can only come back through the file.
        providers::ProviderContainer container(scheduler, {async::overrideScheduler(scheduler), storeIn(directory.path())});
        auto controller = container.read(voicePriorityModeControllerProvider.handle());
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return settled(*controller); }));
        EXPECT_FALSE(controller->state().enabled) << "nothing stored reads as off";
        vantrel::test::awaitResult(controller->setEnabled(true));
        EXPECT_EQ(controller->state(), shown(true, false, false));
    }
    QFile file(directory.filePath(QStringLiteral("preferences.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Whitespace is stripped before the search, so the check holds for indented and compact JSON
    // alike.
    EXPECT_TRUE(file.readAll().simplified().replace(' ', "").contains("\"vantrel.ui.voicePriorityMode\":true"))
        << "a plain boolean under the unversioned key";

    providers::ProviderContainer restarted(scheduler, {async::overrideScheduler(scheduler), storeIn(directory.path())});
    auto controller = restarted.read(voicePriorityModeControllerProvider.handle());
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return settled(*controller); }));
    EXPECT_TRUE(controller->state().enabled);
}

TEST(VoicePriorityModeController, AFailedWriteShowsTheSwitchThenThePreviousValue)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    // The store's directory lies under a plain file, so it can be neither created nor written.
    QFile blocker(directory.filePath(QStringLiteral("blocker")));
    // Opening for writing creates the file, which is what makes a directory below this path
    // impossible.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    async::VirtualScheduler scheduler;
    providers::ProviderContainer container(
        scheduler, {async::overrideScheduler(scheduler), storeIn(directory.filePath(QStringLiteral("blocker/prefs")))});
    auto controller = container.read(voicePriorityModeControllerProvider.handle());
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return settled(*controller); }));
    EXPECT_FALSE(controller->state().enabled);

    // Logging starts after the first load, so the two entries counted below belong to the write
    // alone.
    StateLog log(*controller);
    vantrel::test::awaitResult(controller->setEnabled(true)); // never throws
    ASSERT_EQ(log.states.size(), 2u);
    EXPECT_EQ(log.states[0], shown(true, false, true)) << "the views switch at once";
    EXPECT_EQ(log.states[1], shown(false, false, false)) << "the previous value comes back";
}

TEST(VoicePriorityModeController, AnUnreadableStoreReadsAsOff)
{
    async::VirtualScheduler scheduler;
    auto fake = std::make_shared<FakePreferencesStore>(scheduler, fakes::StoreDelays{.read = 10ms});
    // The stored value is true, so an off state at the end can only come from the failed read.
    fake->seed(voicePriorityKey, true);
    fake->failNextRead(voicePriorityKey);
    providers::ProviderContainer container(scheduler, {async::overrideScheduler(scheduler), store(fake)});
    auto controller = container.read(voicePriorityModeControllerProvider.handle());
    EXPECT_EQ(controller->state(), shown(false, true, false));
    scheduler.advance(10ms);
    EXPECT_EQ(controller->state(), shown(false, false, false));
}

TEST(VoicePriorityModeController, ASwitchDuringTheFirstReadIsNotUndoneByIt)
{
    async::VirtualScheduler scheduler;
    // The write ends at 10 ms and the read at 100 ms, which puts the whole write inside the read;
    // the steps of 10 + 90 below reach the end of the read.
    auto fake = std::make_shared<FakePreferencesStore>(scheduler, fakes::StoreDelays{.read = 100ms, .write = 10ms});
    // The stored value is the opposite of the switch, so a late read that overwrote the choice
    // would show.
    fake->seed(voicePriorityKey, false);
    providers::ProviderContainer container(scheduler, {async::overrideScheduler(scheduler), store(fake)});
    auto controller = container.read(voicePriorityModeControllerProvider.handle());

    StateLog log(*controller);
    (void)controller->setEnabled(true);
    EXPECT_EQ(controller->state(), shown(true, true, true));
    scheduler.advance(10ms);
    EXPECT_EQ(controller->state(), shown(true, true, false)) << "written; the read still runs";
    scheduler.advance(90ms);
    EXPECT_EQ(controller->state(), shown(true, false, false)) << "the older stored value does not win";
    EXPECT_EQ(fake->peek(voicePriorityKey), nlohmann::ordered_json(true));
    // One entry for the switch, one for the end of the write and one for the end of the read.
    EXPECT_EQ(log.states.size(), 3u);
}

TEST(VoicePriorityModeController, TheLastWriteToFinishDecidesWhatIsShown)
{
    async::VirtualScheduler scheduler;
    auto fake = std::make_shared<FakePreferencesStore>(scheduler, fakes::StoreDelays{.write = 10ms});
    auto preferences = std::make_shared<PreferencesLocalUiPreferences>(fake, scheduler);
    VoicePriorityModeController controller(preferences);
    (void)controller.load();
    // No read delay is given here, so the load finishes on microtasks alone, without moving the
    // clock.
    scheduler.runMicrotasks();
    ASSERT_FALSE(controller.state().loading);

    (void)controller.setEnabled(true);
    (void)controller.setEnabled(false);
    EXPECT_EQ(controller.state(), shown(false, false, true));
    // Both writes end within this one step; the earlier write of true must not bring that value
    // back when it finishes.
    scheduler.advance(10ms);
    EXPECT_EQ(controller.state(), shown(false, false, false));
    EXPECT_EQ(fake->peek(voicePriorityKey), nlohmann::ordered_json(false));
}

TEST(VoicePriorityModeController, NothingChangesAfterDispose)
{
    async::VirtualScheduler scheduler;
    auto fake = std::make_shared<FakePreferencesStore>(scheduler, fakes::StoreDelays{.read = 10ms, .write = 10ms});
    fake->seed(voicePriorityKey, true);
    VoicePriorityModeController controller(std::make_shared<PreferencesLocalUiPreferences>(fake, scheduler));
    // The log is attached before load(), so its being empty at the end also shows that load()
    // emits nothing by itself: the controller starts out as loading.
    StateLog log(controller);
    (void)controller.load();
    controller.dispose();
    (void)controller.setEnabled(true);
    // 20 ms covers a 10 ms read and a 10 ms write even if they ran one after the other.
    scheduler.advance(20ms);
    EXPECT_TRUE(log.states.empty());
    // The state stays frozen as it was at dispose: the stored true is not taken over and loading
    // is not cleared.
    EXPECT_EQ(controller.state(), shown(false, true, false));
}
