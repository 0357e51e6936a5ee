/*
 * Shows the gate page, the required-update page, the recommendation banner and the progress label
 * with a real controller behind them, and checks texts, visibility and enabled buttons. The fake
 * repository, launcher and snooze store answer without waiting; only the preparation hangs on a
 * promise that the test settles. A test sets the policy or failure it wants, runs a check or an
 * action to its end and then reads the widgets. Messages meant for the snack bar are collected in
 * a list.
 */
#include "base/async/shared_future.h"
#include "base/async/virtual_scheduler.h"
#include "core/network/http_transport_error.h"
#include "features/client_update/domain/client_release_policy_repository.h"
#include "features/client_update/domain/client_update_action_launcher.h"
#include "features/client_update/domain/client_update_controller.h"
#include "features/client_update/domain/client_update_snooze_store.h"
#include "design/motion/reduced_motion_source.h"
#include "design/motion/vantrel_motion.h"
#include "design/motion/vantrel_transition_switcher.h"
#include "features/client_update/presentation/client_update_gate_page.h"
#include "features/client_update/presentation/client_update_progress_indicator.h"
#include "features/client_update/presentation/client_update_recommendation_banner.h"
#include "features/client_update/presentation/update_required_page.h"
#include "shared/errors/state_error.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

namespace {

// The target 1.6.0 is the version the banner has to name. The action stays the download page for
// any platform passed in.
ClientReleasePolicy policyOf(ClientReleaseDecision decision,
                             VantrelClientPlatform platform = VantrelClientPlatform::windows)
{
    return ClientReleasePolicy{.decision = decision,
                               .platform = platform,
                               .minimum = {QStringLiteral("1.5.0"), 100, 3},
                               .target = {QStringLiteral("1.6.0"), 180, 3},
                               .action = {ClientUpdateActionType::openDownloadPage, clientDownloadPageUrl()}};
}

class Repository final : public ClientReleasePolicyRepository {
public:
    QCoro::Task<ClientReleasePolicy> fetch() override
    {
        // Thrown inside a coroutine, so the error arrives when the task is awaited and not at the
        // call to fetch().
        if (fail) {
            throw StateError("no policy");
        }
        co_return policy;
    }
    ClientReleasePolicy policy = policyOf(ClientReleaseDecision::allowed);
    bool fail = false;
};

class Launcher final : public ClientUpdateActionLauncher {
public:
    QCoro::Task<std::optional<ClientReleaseVersion>> newerVersion(const ClientReleasePolicy &) override
    {
        // Never offers another build, so the policy set by the test reaches the pages unchanged.
        co_return std::nullopt;
    }
    QCoro::Task<void> launch(const ClientReleasePolicy &, PrepareInstallation, async::CancellationToken,
                             ProgressListener) override
    {
        // With no failure set, the launch succeeds at once. It ignores the preparation hook and
        // the progress listener, so actions in these tests report no progress.
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return;
    }
    std::exception_ptr failure;
};

// Reads as never snoozed and forgets what is saved, so a dismissal can only show through the
// controller's own state.
class NoSnooze final : public ClientUpdateSnoozeStore {
public:
    QCoro::Task<std::optional<QDateTime>> readUntil(QString) override { co_return std::nullopt; }
    QCoro::Task<void> saveUntil(QString, QDateTime) override { co_return; }
};

class PagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppConfig config;
        // With "local" the controller would allow the client without fetching, and the policies
        // set by the tests would never be seen.
        config.environment = QStringLiteral("staging");
        config.platform = VantrelClientPlatform::windows;
        controller = std::make_unique<ClientUpdateController>(
            repository, config, launcher,
            [this]() -> QCoro::Task<void> {
                ++preparations;
                // All runs wait on the one promise of the fixture. A test that is not about the
                // preparation can resolve it beforehand, and the hook then passes straight
                // through.
                auto done = preparation.future();
                co_await done;
            },
            std::make_shared<NoSnooze>(), scheduler);
    }
    // Runs when the pages, which are locals of the test body, are already gone, while the fakes
    // and the scheduler still exist.
    void TearDown() override { controller->dispose(); }

    // The policy must be in place before the check, because the repository returns it at once. The
    // wait covers the check but not the preparation that a required update starts.
    void enter(const ClientReleasePolicy &policy)
    {
        repository->policy = policy;
        awaitResult(controller->check());
    }
    // Finds the first button with exactly this text, hidden ones included, so callers can test its
    // visibility. Returns null if there is none.
    static QPushButton *button(QWidget &page, const QString &text)
    {
        for (auto *candidate : page.findChildren<QPushButton *>()) {
            if (candidate->text() == text) {
                return candidate;
            }
        }
        return nullptr;
    }

    async::VirtualScheduler scheduler;
    std::shared_ptr<Repository> repository = std::make_shared<Repository>();
    std::shared_ptr<Launcher> launcher = std::make_shared<Launcher>();
    async::SharedPromise<void> preparation;
    int preparations = 0;
    std::unique_ptr<ClientUpdateController> controller;
    QStringList snacks;
    ClientUpdateSnackBar snackBar = [this](QWidget *, const QString &message) { snacks.append(message); };
};

TEST(ClientUpdateProgressLabel, NamesEachStageAndTheWholePercent)
{
    using S = ClientUpdateStage;
    // Percentages are cut, not rounded, and kept within 0 to 100: 999 of 1000 is 99 %, 1500 of
    // 1000 is 100 % and -5 is 0 %. A total of 0 leaves the number out.
    const std::vector<std::pair<ClientUpdateProgress, QString>> cases{
        {{S::checking, 0, 0}, QStringLiteral("正在获取更新")},
        {{S::downloading, 10, 0}, QStringLiteral("正在下载更新")},
        {{S::downloading, 999, 1000}, QStringLiteral("正在下载 99%")},
        {{S::downloading, 1500, 1000}, QStringLiteral("正在下载 100%")},
        {{S::downloading, -5, 1000}, QStringLiteral("正在下载 0%")},
        {{S::verifying, 0, 0}, QStringLiteral("正在校验安装包")},
        {{S::installing, 0, 0}, QStringLiteral("正在安装并重启")},
    };
    for (const auto &[progress, label] : cases) {
        EXPECT_EQ(clientUpdateProgressLabel(progress), label);
    }
}

TEST_F(PagesTest, TheGateShowsCheckingWithoutAButtonAndTheErrorWithARetry)
{
    QWidget window;
    // Turns reduced motion off for this window, whatever the system says, because the outgoing
    // content counted below exists only while a transition runs. It is attached before the page is
    // created.
    VantrelMotion::attachSource(&window, std::make_shared<FixedReducedMotionSource>(false));
    // Owned by the window as its child, so it needs no delete.
    auto &gate = *new ClientUpdateGatePage(controller.get(), &window);
    window.show();
    // No check has run yet; the gate shows the checking content from the start.
    EXPECT_EQ(gate.currentKey(), QStringLiteral("client-update-checking"));
    QWidget *checking = gate.findChild<QWidget *>(QStringLiteral("client-update-checking"));
    EXPECT_TRUE(checking->findChildren<QPushButton *>().isEmpty());

    repository->fail = true;
    // The wait ends normally although the fetch throws, since the controller turns the error into
    // its error phase.
    awaitResult(controller->check());
    EXPECT_EQ(gate.currentKey(), QStringLiteral("client-update-error"));
    const auto *switcher = gate.findChild<VantrelTransitionSwitcher *>();
    ASSERT_NE(switcher, nullptr);
    EXPECT_EQ(switcher->outgoingCount(), 1) << "the checking content slides out, not swapped at once";
    repository->fail = false;
    // A click gives no task to await, so the test polls for the phase. The repository must work
    // again before the click, or the new check would fail too.
    button(*gate.findChild<QWidget *>(QStringLiteral("client-update-error")), QStringLiteral("重新检查"))->click();
    ASSERT_TRUE(waitUntil([&] { return controller->state().phase == ClientUpdatePhase::allowed; }));
}

TEST_F(PagesTest, ARequiredUpdateOnWindowsOffersUpdateAndRestartAfterThePreparation)
{
    UpdateRequiredPage page(controller.get(), nullptr, snackBar);
    page.show();
    enter(policyOf(ClientReleaseDecision::updateRequired));
    // Entering the required phase is enough to start the preparation; nobody has pressed a button
    // yet.
    EXPECT_EQ(preparations, 1);
    QPushButton *update = page.findChild<QPushButton *>(QStringLiteral("update"));
    EXPECT_EQ(update->text(), QStringLiteral("更新并重启"));
    EXPECT_FALSE(update->isEnabled()); // the preparation runs
    EXPECT_FALSE(button(page, QStringLiteral("安装完成后重新检查"))->isVisible());

    // Fails the held preparation. Its effect on the controller is waited for before the buttons
    // are read.
    preparation.reject(std::make_exception_ptr(StateError("Required update preparation incomplete.")));
    ASSERT_TRUE(waitUntil([&] { return controller->requiredPreparationFailed(); }));
    EXPECT_FALSE(update->isEnabled());
    // Collects what the user can really press. After a failed preparation that must be the retry
    // alone, so that the update cannot start before the preparation has succeeded.
    QList<QPushButton *> enabled;
    for (auto *candidate : page.findChildren<QPushButton *>()) {
        if (candidate->isVisible() && candidate->isEnabled()) {
            enabled.append(candidate);
        }
    }
    ASSERT_EQ(enabled.size(), 1);
    EXPECT_EQ(enabled.front()->text(), QStringLiteral("重试保存与更新准备"));
}

TEST_F(PagesTest, OtherPlatformsDownloadAndOfferARecheck)
{
    UpdateRequiredPage page(controller.get(), nullptr, snackBar);
    page.show();
    preparation.resolve();
    // The config still says Windows while the policy says Android, so this shows that the page
    // takes its wording from the policy's platform.
    enter(policyOf(ClientReleaseDecision::updateRequired, VantrelClientPlatform::android));
    EXPECT_EQ(page.findChild<QPushButton *>(QStringLiteral("update"))->text(), QStringLiteral("下载最新版本"));
    EXPECT_TRUE(button(page, QStringLiteral("安装完成后重新检查"))->isVisible());
}

TEST_F(PagesTest, TheBannerNamesTheTargetAndFailuresShowTheirMessage)
{
    ClientUpdateRecommendationBanner banner(controller.get(), nullptr, snackBar);
    EXPECT_FALSE(banner.isVisible());
    preparation.resolve();
    enter(policyOf(ClientReleaseDecision::updateAvailable));
    EXPECT_TRUE(banner.isVisible());
    EXPECT_EQ(banner.findChild<QLabel *>(QStringLiteral("title"))->text(), QStringLiteral("Vantrel 1.6.0 有新版本"));
    EXPECT_EQ(banner.findChild<QLabel *>(QStringLiteral("note"))->text(), QStringLiteral("下载完成后自动安装，继续回到岛上。"));

    // Cancelling is the user's own choice, so it must end without a message.
    launcher->failure = std::make_exception_ptr(HttpTransportError({HttpFailureCategory::cancelled, {}}));
    awaitResult(performClientUpdateActionWithFeedback(&banner, controller.get(), snackBar));
    EXPECT_TRUE(snacks.isEmpty());

    launcher->failure = std::make_exception_ptr(ClientUpdateActionException(QStringLiteral("安装包校验失败，请重新下载。")));
    awaitResult(performClientUpdateActionWithFeedback(&banner, controller.get(), snackBar));
    // The text of an unexpected error is not meant for the user: "x" is replaced by the general
    // message, whereas the action exception above shows its own text.
    launcher->failure = std::make_exception_ptr(StateError("x"));
    awaitResult(performClientUpdateActionWithFeedback(&banner, controller.get(), snackBar));
    EXPECT_EQ(snacks, (QStringList{QStringLiteral("安装包校验失败，请重新下载。"), QStringLiteral("更新未完成，请稍后重试。")}));

    // The three failed actions must have ended the updating state before the dismissal is tried.
    ASSERT_FALSE(controller->isUpdating());
    awaitResult(controller->dismissRecommendation());
    EXPECT_TRUE(controller->state().recommendationDismissed);
    EXPECT_FALSE(banner.isVisible());
}

} // namespace
