/*
 * Checks how build mode and scene previews exclude each other, when listeners hear of a change,
 * and what remains after disposal. Previews are held per owner, and an open one blocks switching
 * the mode on but not off. A mode change notifies at once, whereas preview changes wait for a
 * microtask, so tests run the scheduler before counting those. The last test goes through the
 * provider, where a controller lives only as long as its island is watched.
 */
#include "base/async/scheduler_provider.h"
#include "base/async/virtual_scheduler.h"
#include "base/providers/provider_container.h"
#include "features/island_home/controllers/build_mode_controller.h"
#include "features/island_home/island_home_mode_providers.h"

#include <gtest/gtest.h>

namespace {

// Counts changed signals from one controller on a virtual scheduler, so deferred notifications
// arrive only when a test runs the microtasks.
class BuildModeControllerTest : public ::testing::Test {
protected:
    BuildModeControllerTest()
    {
        QObject::connect(&controller, &BuildModeController::changed, &controller, [this] { ++notifications; });
    }

    // Declared before the controller, which takes it at construction and must not outlive it.
    async::VirtualScheduler scheduler;
    BuildModeController controller{scheduler};
    int notifications = 0;
    // Only the addresses matter: they identify two owners, and the equal values show that identity
    // is not judged by content.
    const int shell = 0;
    const int otherShell = 0;
};

} // namespace

TEST_F(BuildModeControllerTest, APreviewRefusesBuildModeUntilItsOwnerReleasesIt)
{
    controller.setSceneWorldPreviewActive(&shell, true);
    // Delivers the notification of the opened preview first, so the count after the reset belongs
    // to the refused request alone.
    scheduler.runMicrotasks();
    notifications = 0;

    EXPECT_FALSE(controller.setEnabled(true));
    EXPECT_FALSE(controller.state().enabled);
    EXPECT_EQ(notifications, 0) << "a refused request changes nothing";

    controller.setSceneWorldPreviewActive(&shell, false);
    EXPECT_TRUE(controller.setEnabled(true));
    EXPECT_TRUE(controller.state().enabled);

    // A preview opened during build mode leaves it on and still allows switching it off.
    controller.setSceneWorldPreviewActive(&shell, true);
    EXPECT_TRUE(controller.state().enabled);
    EXPECT_TRUE(controller.setEnabled(false));
    EXPECT_FALSE(controller.state().enabled);
}

// Owners form a set, not a counter: two activations by the same shell are undone by one release.
TEST_F(BuildModeControllerTest, EachOwnerCountsOnce)
{
    controller.setSceneWorldPreviewActive(&shell, true);
    controller.setSceneWorldPreviewActive(&shell, true);
    controller.setSceneWorldPreviewActive(&shell, false);
    EXPECT_FALSE(controller.sceneWorldPreviewActive());

    controller.setSceneWorldPreviewActive(&shell, true);
    controller.setSceneWorldPreviewActive(&otherShell, true);
    controller.setSceneWorldPreviewActive(&shell, false);
    EXPECT_TRUE(controller.sceneWorldPreviewActive()) << "the other owner still holds its preview";
}

// Three changes leave a different owner holding the preview, yet listeners hear of them once,
// after the turn.
TEST_F(BuildModeControllerTest, PreviewChangesOfOneTurnNotifyOnceInAMicrotask)
{
    controller.setSceneWorldPreviewActive(&shell, true);
    controller.setSceneWorldPreviewActive(&otherShell, true);
    controller.setSceneWorldPreviewActive(&shell, false);
    EXPECT_EQ(notifications, 0) << "deferred, so a shell may report while views are built";
    scheduler.runMicrotasks();
    EXPECT_EQ(notifications, 1);

    // This owner already holds its preview, so nothing is scheduled and the count stays at 1.
    controller.setSceneWorldPreviewActive(&otherShell, true); // no change
    scheduler.runMicrotasks();
    EXPECT_EQ(notifications, 1);

    // Leaves a notification pending when the controller is disposed; the microtask that runs
    // afterwards must not deliver it.
    controller.setSceneWorldPreviewActive(&otherShell, false);
    controller.dispose();
    scheduler.runMicrotasks();
    EXPECT_EQ(notifications, 1) << "nothing notifies after dispose";
    EXPECT_FALSE(controller.sceneWorldPreviewActive());
}

// True means the requested value is in force, not that something changed. Off, on, on are all
// accepted, but only the second call changes the state, giving one notification.
TEST_F(BuildModeControllerTest, TheCurrentValueIsAcceptedWithoutNotifying)
{
    EXPECT_TRUE(controller.setEnabled(false));
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(controller.setEnabled(true));
    EXPECT_TRUE(controller.setEnabled(true));
    EXPECT_EQ(notifications, 1);
}

TEST_F(BuildModeControllerTest, ADisposedControllerRefusesEverything)
{
    ASSERT_TRUE(controller.setEnabled(true));
    notifications = 0;
    controller.dispose();
    EXPECT_FALSE(controller.setEnabled(false));
    // Disposal does not reset the mode: the last state stays readable and the refused request has
    // not altered it.
    EXPECT_TRUE(controller.state().enabled);
    controller.setSceneWorldPreviewActive(&shell, true);
    EXPECT_FALSE(controller.sceneWorldPreviewActive());
    EXPECT_EQ(notifications, 0);
}

TEST(BuildModeControllerProvider, EachIslandStartsOffAndLeavingItDiscardsTheMode)
{
    async::VirtualScheduler scheduler;
    providers::ProviderContainer container(scheduler, {async::overrideScheduler(scheduler)});

    // The subscription keeps the controller of island-a alive; ending it starts the disposal
    // checked below.
    auto watching = std::make_unique<providers::ProviderSubscription>(
        container.listen(buildModeControllerProvider(QStringLiteral("island-a")),
                         std::function<void(std::shared_ptr<BuildModeController> &)>([](auto &) {})));
    auto first = container.read(buildModeControllerProvider(QStringLiteral("island-a")));
    ASSERT_TRUE(first->setEnabled(true));
    EXPECT_FALSE(container.read(buildModeControllerProvider(QStringLiteral("island-b")))->state().enabled)
        << "one controller per island";
    EXPECT_EQ(container.read(buildModeControllerProvider(QStringLiteral("island-a"))), first);

    watching.reset();
    // Runs everything still scheduled, including a delayed disposal, before the controller is
    // asked about its state.
    scheduler.runAll();
    EXPECT_TRUE(first->disposed()) << "nothing watches the island any more";
    auto again = container.read(buildModeControllerProvider(QStringLiteral("island-a")));
    // The old controller is still held by first, so a different pointer proves that a new one was
    // built.
    EXPECT_NE(again, first);
    EXPECT_FALSE(again->state().enabled);
}
