// The scene side of a candidate preview in virtual time, over a scripted scene shell: what is
// committed after each switch, when a restore counts as failed, retirement and the expiry timer.

#include "features/island_scene/authoring/runtime/durable_authoring_runtime_adapter.h"

#include "fake_authoring_service.h"
#include "features/island_scene/authoring/controllers/authoring_continuity_controller.h"
#include "features/island_scene/authoring/controllers/authoring_workspace.h"
#include "features/island_scene/authoring/data/stored_authoring_journal.h"
#include "features/island_scene/authoring/domain/authoring_job_decoders.h"
#include "shared/errors/state_error.h"
#include "support/fakes/fake_preferences_store.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using authoring_test::FakeAuthoringService;
using authoring_test::FakeJob;

namespace {

const QString actor = QStringLiteral("usr_demo_0001");
const QString island = QStringLiteral("isl_tinglan_0001");

// The scene shell behind the adapter: its surface, the renderer's switches and their answers.
struct ScriptedShell {
    std::shared_ptr<async::VirtualScheduler> scheduler;
    bool surface = true;
    // SetUp gives the job the same version, and restoreCurrent() is tested with minimums of 4 and
    // 5 against it.
    std::int64_t sceneVersion = 4;
    bool failRestore = false;
    // A switch is logged when it starts, not when its wait ends, so an entry does not prove that
    // the switch finished.
    QStringList log;

    // The callbacks capture this and read the fields when called, so a test can change surface or
    // failRestore under a live adapter. The shell must stay in place for as long as the adapter
    // can call it.
    DurableAuthoringRuntimeAdapter::Callbacks callbacks()
    {
        DurableAuthoringRuntimeAdapter::Callbacks c;
        c.surfaceCurrent = [this] { return surface; };
        c.sceneVersion = [this] { return sceneVersion; };
        c.localScopeValidator = [](const AuthoringScope &scope) -> std::optional<bool> {
            if (const AuthoringRadiusScope *radius = scope.radius()) {
                // A radius scope must fit between 0 and 64 along x: x 10 with radius 3 spans 7 to
                // 13 and passes, x 62 with radius 3 reaches 65 and fails. Other kinds of scope get
                // no verdict.
                return radius->x() - radius->radius() >= 0 && radius->x() + radius->radius() < 64;
            }
            return std::nullopt;
        };
        c.cancelTransition = [this]() -> QCoro::Task<void> {
            log.append(QStringLiteral("cancel"));
            co_await scheduler->sleep(5ms);
        };
        c.showProjection = [this](SceneWorldProjectionPtr, AuthoringRuntimePort::Check) -> QCoro::Task<void> {
            log.append(QStringLiteral("candidate"));
            co_await scheduler->sleep(50ms);
        };
        c.restoreProjection = [this](AuthoringRuntimePort::Check) -> QCoro::Task<void> {
            log.append(QStringLiteral("current"));
            co_await scheduler->sleep(50ms);
            if (failRestore) {
                throw StateError("Scene projection did not converge.");
            }
        };
        return c;
    }
};

class DurableAuthoringRuntimeAdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AuthoringContinuityController::Dependencies dependencies;
        dependencies.journal = std::make_shared<StoredAuthoringJournal>(
            PreferencesAuthoringJournalStore(preferences),
            [this] { return IsoInstant(std::chrono::milliseconds(scheduler->wallNowMs())); });
        dependencies.repository = service;
        dependencies.scheduler = scheduler;
        dependencies.sceneRefresher = [](QString) -> QCoro::Task<std::int64_t> { co_return 4; };
        controller = std::make_shared<AuthoringContinuityController>(std::move(dependencies));
        workspace = std::make_shared<AuthoringWorkspace>(controller, nullptr, scheduler);
        workspace->setIdentity(actor, island);
        workspace->open();
        adapter = std::make_shared<DurableAuthoringRuntimeAdapter>(workspace.get(), shell.callbacks());

        // The detail comes from the fake service's own JSON. Moving the job to READY makes its
        // decision PENDING, and that is what lets detailJson() include the candidate and its
        // preview token.
        FakeJob job;
        job.prompt = QStringLiteral("灯塔旁的夜市");
        job.expectedSceneVersion = 4;
        job.expectedPlanRevision = 7;
        const QString jobId = service->addJob(job).jobId;
        service->setStatus(jobId, QStringLiteral("READY"));
        detail = decodeAuthoringDetail(vantrel::test::asReceived(service->detailJson(service->job(jobId))));
    }

    void run(async::Millis ms) { scheduler->advance(ms); }
    // Starts a show and drops the task; the test moves it on with run(). A candidate switch takes
    // 50 ms here, so run(100ms) sees it through.
    void show(AuthoringRuntimePort::Check current = [] { return true; })
    {
        (void)adapter->showCandidate(detail, current);
    }

    // Members are built in this order and destroyed in reverse. The service and the shell need the
    // scheduler first; the adapter, which is given a bare pointer to the workspace and calls into
    // the shell, goes before both.
    std::shared_ptr<async::VirtualScheduler> scheduler = std::make_shared<async::VirtualScheduler>();
    std::shared_ptr<FakePreferencesStore> preferences = std::make_shared<FakePreferencesStore>();
    std::shared_ptr<FakeAuthoringService> service = std::make_shared<FakeAuthoringService>(scheduler);
    ScriptedShell shell{scheduler};
    std::shared_ptr<AuthoringContinuityController> controller;
    std::shared_ptr<AuthoringWorkspace> workspace;
    std::shared_ptr<DurableAuthoringRuntimeAdapter> adapter;
    AuthoringDetail detail;
};

TEST_F(DurableAuthoringRuntimeAdapterTest, AShownCandidateBringsItsPromptAndClearingRestoresTheIsland)
{
    show();
    run(100ms);
    ASSERT_TRUE(adapter->shownDetail());
    EXPECT_EQ(workspace->prompt(), QStringLiteral("灯塔旁的夜市"));

    adapter->clearCandidate();
    // No time has passed yet: the restoring state is set within clearCandidate() itself.
    EXPECT_TRUE(adapter->isRestoring());
    run(100ms);
    EXPECT_FALSE(adapter->isRestoring());
    EXPECT_FALSE(adapter->restoreFailed());
    EXPECT_FALSE(adapter->shownDetail());
    // A clear first cancels the transition (5 ms) and then switches back (50 ms), so its 55 ms fit
    // into the 100 ms run.
    EXPECT_EQ(shell.log, (QStringList{QStringLiteral("candidate"), QStringLiteral("cancel"), QStringLiteral("current")}));
}

TEST_F(DurableAuthoringRuntimeAdapterTest, UnsentTypingStaysWhenACandidateIsShown)
{
    // Typed before the show, so the prompt is not empty when the candidate lands, and the job's
    // prompt must not replace it.
    workspace->setPrompt(QStringLiteral("我自己的新想法"));
    show();
    run(100ms);
    EXPECT_TRUE(adapter->shownDetail());
    EXPECT_EQ(workspace->prompt(), QStringLiteral("我自己的新想法"));
}

TEST_F(DurableAuthoringRuntimeAdapterTest, AShowWhoseGuardTurnsFalseCommitsNothingAndTheNextChangeRestores)
{
    bool wanted = true;
    show([&] { return wanted; });
    // 10 ms lands inside the 50 ms candidate switch, so the guard holds when the show starts and
    // no longer holds when it would commit.
    run(10ms);
    wanted = false;
    run(100ms);
    EXPECT_FALSE(adapter->shownDetail());
    EXPECT_TRUE(workspace->prompt().isEmpty()) << "no input restored";
    EXPECT_FALSE(adapter->isRestoring()) << "the pending check waits for the next revalidation";

    adapter->revalidatePendingProjection();
    EXPECT_TRUE(adapter->isRestoring());
    run(100ms);
    EXPECT_TRUE(shell.log.contains(QStringLiteral("current")));
}

TEST_F(DurableAuthoringRuntimeAdapterTest, RestoresJoinAndAFailedOneRefusesShowsUntilCleared)
{
    show();
    run(100ms);
    adapter->clearCandidate();
    // 10 ms is past the 5 ms cancel and inside the 50 ms restore. The second clear must join that
    // restore, which the single "current" entry proves.
    run(10ms);
    adapter->clearCandidate(); // while the restore runs: it stays current
    run(100ms);
    EXPECT_FALSE(adapter->restoreFailed());
    EXPECT_EQ(shell.log.count(QStringLiteral("current")), 1);

    shell.failRestore = true;
    show();
    run(100ms);
    adapter->clearCandidate();
    run(100ms);
    EXPECT_TRUE(adapter->restoreFailed());
    shell.log.clear();
    show();
    run(100ms);
    EXPECT_TRUE(shell.log.isEmpty()) << "no candidate over a restore that failed";

    // The restore stays pending: the next clear runs it again.
    shell.failRestore = false;
    adapter->clearCandidate();
    run(100ms);
    EXPECT_FALSE(adapter->restoreFailed());
    EXPECT_FALSE(adapter->isRestoring());
    EXPECT_EQ(shell.log, (QStringList{QStringLiteral("cancel"), QStringLiteral("current")}));

    // With nothing left, a clear only resets a failure of an abandoned restore and starts nothing.
    shell.log.clear();
    adapter->clearCandidate();
    EXPECT_TRUE(shell.log.isEmpty());
}

TEST_F(DurableAuthoringRuntimeAdapterTest, RestoreCurrentActsOnlyWithSomethingShownAtTheSceneVersion)
{
    bool done = false;
    const auto restore = [&](std::int64_t minimum) {
        done = false;
        // The lambda captures nothing and takes parameters instead: those are kept in the
        // coroutine frame, while captures would die with the temporary lambda. out refers to done,
        // which lives until the test ends.
        [](std::shared_ptr<DurableAuthoringRuntimeAdapter> a, std::int64_t m, bool &out) -> QCoro::Task<void> {
            co_await a->restoreCurrent(m, [] { return true; });
            out = true;
        }(adapter, minimum, done);
    };
    restore(4);
    EXPECT_TRUE(done) << "nothing shown: nothing to do";
    EXPECT_TRUE(shell.log.isEmpty());

    show();
    run(100ms);
    // Scene version 4 is below the minimum of 5, so the call returns at once and leaves the
    // candidate up. With a minimum of 4 the same call takes it down.
    restore(5);
    EXPECT_TRUE(done);
    EXPECT_TRUE(adapter->shownDetail()) << "the scene has not reached version 5";
    restore(4);
    run(100ms);
    EXPECT_TRUE(done);
    EXPECT_FALSE(adapter->shownDetail());
}

TEST_F(DurableAuthoringRuntimeAdapterTest, AClearedIdentityStillOwnsTheSurfaceButAdmitsNothing)
{
    show();
    run(100ms);
    workspace->invalidate();
    EXPECT_FALSE(adapter->admissionCurrent());
    EXPECT_FALSE(adapter->captureInputFence()());
    // This scope spans x 7 to 13 and would pass the shell's validator, so the refusal comes from
    // the cleared identity.
    EXPECT_FALSE(adapter->validatesLocalScope(AuthoringScope(AuthoringRadiusScope(10, 10, 3))));
    adapter->clearCandidate();
    EXPECT_TRUE(adapter->isRestoring()) << "the candidate can still be taken down";
    run(100ms);
    EXPECT_FALSE(adapter->restoreFailed());
}

TEST_F(DurableAuthoringRuntimeAdapterTest, RetiringAnswersWhetherTheSurfaceIsBackOnTheIsland)
{
    bool answer = false;
    const auto retire = [&] {
        [](std::shared_ptr<DurableAuthoringRuntimeAdapter> a, bool &out) -> QCoro::Task<void> {
            out = co_await a->retirePreview();
        }(adapter, answer);
        // 200 ms covers the 55 ms of a restore. answer keeps its old value until the coroutine
        // ends, so getting false after the earlier true shows that the second retirement finished.
        run(200ms);
        return answer;
    };
    EXPECT_TRUE(retire()) << "idle and still owned";
    show();
    run(100ms);
    EXPECT_FALSE(adapter->shownDetail()) << "a retired adapter shows nothing";

    adapter = std::make_shared<DurableAuthoringRuntimeAdapter>(workspace.get(), shell.callbacks());
    shell.surface = false;
    EXPECT_FALSE(retire()) << "the surface is gone";
}

TEST(DurableAuthoringExpiry, FiresOnceAtTheEarliestFutureTime)
{
    async::VirtualScheduler scheduler;
    const AuthoringInstant now(std::chrono::milliseconds(1'800'000'000'000));
    int fired = 0;
    // A time equal to now does not count as future, so neither entry qualifies and no timer comes
    // back.
    EXPECT_FALSE(scheduleDurableAuthoringExpiry(scheduler, {now - 1s, now}, now, [&] { ++fired; }));
    // The past time is skipped, and 5 s wins over 30 s although it comes later in the list.
    std::optional<async::ScopedTimer> timer =
        scheduleDurableAuthoringExpiry(scheduler, {now + 30s, now + 5s, now - 1s}, now, [&] { ++fired; });
    ASSERT_TRUE(timer);
    // 4999 ms and then 1 ms pin the firing to exactly 5 s. The further 60 s pass the 30 s entry
    // without a second call.
    scheduler.advance(4999ms);
    EXPECT_EQ(fired, 0);
    scheduler.advance(1ms);
    EXPECT_EQ(fired, 1);
    scheduler.advance(60s);
    EXPECT_EQ(fired, 1);
}

} // namespace
