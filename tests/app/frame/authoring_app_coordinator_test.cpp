/*
 * Checks how the authoring app coordinator guards drafts across shutdown, changes of user,
 * forbidden failures, lifecycle changes and disposal, and how a forced scene refresh answers or
 * fails. Fakes stand in for the workspace and the continuity watch, and both write to one shared
 * event list so that disposal order can be compared. Asynchronous checkpoints wait on a promise
 * held by the workspace fake; a test starts the work, may change state while it is suspended,
 * resolves the promise and then runs the virtual scheduler to let it finish. The guard's
 * generation number is the main evidence that earlier permission was withdrawn.
 */
#include "app/frame/authoring_app_coordinator.h"
#include "app/frame/authoring_scene_refresh.h"
#include "features/island_scene/authoring/domain/pending_island_scene_authoring_prompts.h"
#include "base/async/virtual_scheduler.h"
#include "shared/errors/state_error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Keeps identity and epoch as plain data, so a test can move either one independently. The
// activity flags stay false, which leaves identity, epoch and the checkpoint answer as the inputs
// that vary.
class FakeAppWorkspace final : public AuthoringAppWorkspace {
public:
    AuthoringWorkspaceIdentity identity() const override { return current; }
    quint64 epoch() const override { return currentEpoch; }
    bool isOpen() const override { return current.islandId.has_value(); }
    bool hasUnsavedInput() const override { return false; }
    bool hasInputAtRisk() const override { return false; }
    bool applyOutcomePending() const override { return false; }
    bool isGenerating() const override { return false; }
    bool hasPreviewableResult() const override { return false; }
    // Raises the epoch but keeps the identity, so a test can make the epoch alone differ during a
    // checkpoint.
    void close(bool) override { currentEpoch += 1; }
    void invalidate() override { current = {}; }
    QCoro::Task<bool> checkpointInputDraft() override
    {
        checkpoints += 1;
        // The future is taken from whichever promise is in place at the time of the call.
        // Replacing the promise later affects the next checkpoint, not one already waiting.
        const async::SharedFuture<bool> answer = checkpoint.future();
        co_return co_await answer;
    }
    void setIdentity(const std::optional<QString> &actor, const std::optional<QString> &island) override
    {
        // Setting the same pair again leaves the epoch alone; a change to either part raises it by
        // one.
        if (current.actorUserId == actor && current.islandId == island) {
            return;
        }
        current = {actor, island};
        currentEpoch += 1;
    }
    void discardActorInputDraft(const QString &actor) override { discarded.push_back(actor); }
    QCoro::Task<void> flushInputDraft() override
    {
        flushes += 1;
        co_return;
    }
    void dispose() override { events->push_back("workspace"); }

    AuthoringWorkspaceIdentity current;
    quint64 currentEpoch = 0;
    async::SharedPromise<bool> checkpoint;
    int checkpoints = 0;
    int flushes = 0;
    std::vector<QString> discarded;
    // Null until SetUp assigns the shared list, so dispose must not run before that.
    std::shared_ptr<std::vector<std::string>> events;
};

class FakeContinuity final : public AuthoringContinuityWatch {
public:
    bool hasForbiddenFailure() const override { return forbidden; }
    void setForeground(bool value) override { foreground.push_back(value); }
    void dispose() override { events->push_back("continuity"); }
    // Stores the flag before emitting, because listeners read hasForbiddenFailure while handling
    // the signal.
    void fail(bool isForbidden)
    {
        forbidden = isForbidden;
        emit failureChanged();
    }

    bool forbidden = false;
    std::vector<bool> foreground;
    std::shared_ptr<std::vector<std::string>> events;
};

// Turns a StateError into a message and marks completion on both paths. The results are shared
// pointers taken by value, so they stay alive in the coroutine frame even if the task is still
// suspended when the caller moves on. Other exception types are not caught, and then done stays
// false.
QCoro::Task<void> captureFailure(QCoro::Task<void> task, std::shared_ptr<std::optional<std::string>> failure,
                                 std::shared_ptr<bool> done)
{
    try {
        co_await std::move(task);
    } catch (const StateError &error) {
        *failure = error.what();
    }
    *done = true;
}

class AuthoringAppCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The event list goes in before the coordinator exists, since its disposal makes both
        // fakes write to the list.
        workspace->events = events;
        continuity->events = events;
        // The user is read through a callback on every lookup, so a test changes the user field
        // first and then tells the coordinator.
        coordinator = std::make_unique<AuthoringAppCoordinator>(workspace, continuity, [this] { return user; });
        coordinator->setDropPendingPrompt([this] { prompts.clear(); });
        coordinator->enterIsland(QStringLiteral("isl_1"));
        prompts.put(QStringLiteral("usr_1"), QStringLiteral("isl_1"), QStringLiteral("一座灯塔"));
    }

    // Runs the checkpoint; `during` runs while the draft is being checkpointed.
    std::optional<std::string> checkpoint(bool confirmed, const std::function<void()> &during = {})
    {
        // Kept on the heap because the capture coroutine writes to them after it resumes, possibly
        // later than this function expects if an assertion fails.
        auto failure = std::make_shared<std::optional<std::string>>();
        auto done = std::make_shared<bool>(false);
        // A fresh promise must be in place before the checkpoint starts. An already resolved one
        // would let it finish at once, leaving no suspended period for the during callback.
        workspace->checkpoint = {};
        captureFailure(coordinator->checkpointForShutdown(), failure, done);
        if (during) {
            during();
        }
        // Resolving comes after the callback, so the coordinator resumes to find the changed
        // state; runAll then carries the continuation to its end.
        workspace->checkpoint.resolve(confirmed);
        scheduler.runAll();
        EXPECT_TRUE(*done);
        return *failure;
    }

    async::VirtualScheduler scheduler;
    std::optional<QString> user = QStringLiteral("usr_a");
    std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<FakeAppWorkspace> workspace = std::make_shared<FakeAppWorkspace>();
    std::shared_ptr<FakeContinuity> continuity = std::make_shared<FakeContinuity>();
    PendingIslandSceneAuthoringPrompts prompts;
    std::unique_ptr<AuthoringAppCoordinator> coordinator;
};

TEST_F(AuthoringAppCoordinatorTest, AConfirmedCheckpointClearsTheWorkspaceAndDropsThePendingPrompt)
{
    EXPECT_EQ(workspace->current.actorUserId, QStringLiteral("usr_a"));
    const quint64 generation = coordinator->guard().generation();
    EXPECT_EQ(checkpoint(true), std::nullopt);
    EXPECT_EQ(workspace->checkpoints, 1);
    // Exactly one raise: a confirmed checkpoint withdraws earlier permission once.
    EXPECT_EQ(coordinator->guard().generation(), generation + 1);
    EXPECT_EQ(workspace->current, AuthoringWorkspaceIdentity{});
    EXPECT_FALSE(prompts.isHolding());
}

// A positive answer is not enough: the identity and epoch seen at the start must still hold when
// the answer arrives. The last three cases confirm the draft yet must fail with the same message
// as a refusal. Cases share one fixture, so the island stays isl_2 after the second case and the
// fourth changes just the user to usr_b.
TEST_F(AuthoringAppCoordinatorTest, AnUnconfirmedCheckpointFailsAndKeepsEverything)
{
    const std::string notConfirmed = "Authoring input checkpoint not confirmed.";
    struct Case {
        const char *name;
        bool confirmed;
        std::function<void()> during;
    };
    const std::vector<Case> cases = {
        {"checkpoint not confirmed", false, {}},
        {"island changed meanwhile", true, [this] { coordinator->enterIsland(QStringLiteral("isl_2")); }},
        {"epoch raised meanwhile", true, [this] { workspace->close(false); }},
        {"user changed meanwhile", true,
         [this] { workspace->setIdentity(QStringLiteral("usr_b"), workspace->current.islandId); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Put back each round, so that isHolding tests the current case and not what an earlier
        // one left behind.
        prompts.put(QStringLiteral("usr_1"), QStringLiteral("isl_1"), QStringLiteral("一座灯塔"));
        const quint64 generation = coordinator->guard().generation();
        EXPECT_EQ(checkpoint(c.confirmed, c.during), notConfirmed);
        // An unconfirmed checkpoint must leave the generation untouched, even though the workspace
        // itself changed in some of the cases.
        EXPECT_EQ(coordinator->guard().generation(), generation);
        EXPECT_TRUE(prompts.isHolding());
        EXPECT_TRUE(workspace->current.actorUserId.has_value());
    }
}

TEST_F(AuthoringAppCoordinatorTest, OneShutdownCallbackMakesAStrictShutdownFailWhenNotConfirmed)
{
    ClientRuntimeShutdownCoordinator shutdown(scheduler);
    auto unregister = coordinator->registerShutdownCheckpoint(shutdown);
    EXPECT_EQ(shutdown.callbackCount(), 1U);

    async::SharedFuture<void> exit = shutdown.shutdownForApplicationExit();
    // The exit request has already called the checkpoint by now, so this answer reaches the
    // waiting callback. A false answer must surface as a failed exit future.
    workspace->checkpoint.resolve(false);
    scheduler.runAll();
    ASSERT_TRUE(exit.isReady());
    EXPECT_TRUE(exit.hasFailed());
    EXPECT_EQ(workspace->checkpoints, 1);

    // The first promise is spent on false, so the retry needs its own. The callback remains
    // registered after a failure, which is what allows a second exit attempt to succeed.
    workspace->checkpoint = {};
    async::SharedFuture<void> second = shutdown.shutdownForApplicationExit();
    workspace->checkpoint.resolve(true);
    scheduler.runAll();
    ASSERT_TRUE(second.isReady());
    EXPECT_FALSE(second.hasFailed());

    unregister.cancel();
    EXPECT_EQ(shutdown.callbackCount(), 0U);
}

// Steps build on each other, and the discarded list is cumulative. While the user is unsettled,
// usr_a stays the last user and no draft is discarded; the settled sign-out then discards usr_a's
// draft. Signing in as usr_b adds nothing, as no last user remains, while the switch to usr_c adds
// usr_b.
TEST_F(AuthoringAppCoordinatorTest, PrincipalChangesDiscardTheLastUsersDraftAndFenceTheGuard)
{
    struct Step {
        const char *name;
        std::optional<QString> user;
        bool settled;
        std::vector<QString> discarded; // after the step
        std::optional<QString> lastUser;
        bool invalidated;
    };
    const std::vector<Step> steps = {
        {"same user re-resolved", QStringLiteral("usr_a"), true, {}, QStringLiteral("usr_a"), false},
        {"resolving: not settled", std::nullopt, false, {}, QStringLiteral("usr_a"), true},
        {"signed out", std::nullopt, true, {QStringLiteral("usr_a")}, std::nullopt, false},
        {"another user signs in", QStringLiteral("usr_b"), true, {QStringLiteral("usr_a")}, QStringLiteral("usr_b"),
         true},
        {"switched to a third user", QStringLiteral("usr_c"), true, {QStringLiteral("usr_a"), QStringLiteral("usr_b")},
         QStringLiteral("usr_c"), true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        // Each step starts with a held prompt, so its absence afterwards shows that this step
        // dropped it.
        prompts.put(QStringLiteral("usr_1"), QStringLiteral("isl_1"), QStringLiteral("一座灯塔"));
        user = step.user;
        const quint64 generation = coordinator->guard().generation();
        coordinator->identityChanged(step.settled);
        EXPECT_EQ(workspace->discarded, step.discarded);
        EXPECT_EQ(coordinator->lastUser(), step.lastUser);
        // Invalidation is checked as any increase, not as exactly one. The sign-out step expects
        // none, because the user was already empty in the step before.
        EXPECT_EQ(coordinator->guard().generation() > generation, step.invalidated);
        EXPECT_EQ(prompts.isHolding(), !step.invalidated);
        if (step.invalidated) {
            EXPECT_EQ(workspace->current, AuthoringWorkspaceIdentity{});
        }
    }
}

TEST_F(AuthoringAppCoordinatorTest, AForbiddenFailureDiscardsTheActorsDraftAndClearsTheWorkspace)
{
    const quint64 generation = coordinator->guard().generation();
    // A failure signal without the forbidden flag must be ignored; the same signal with the flag
    // set has to clear things.
    continuity->fail(false);
    EXPECT_EQ(coordinator->guard().generation(), generation);
    EXPECT_TRUE(workspace->discarded.empty());

    continuity->fail(true);
    EXPECT_EQ(workspace->discarded, std::vector<QString>{QStringLiteral("usr_a")});
    EXPECT_EQ(coordinator->guard().generation(), generation + 1);
    EXPECT_EQ(workspace->current, AuthoringWorkspaceIdentity{});
}

TEST_F(AuthoringAppCoordinatorTest, TheLifecycleDrivesTheForegroundAndFlushesTheDraftOtherwise)
{
    coordinator->didChangeAppLifecycleState(AppLifecycleState::paused);
    coordinator->didChangeAppLifecycleState(AppLifecycleState::resumed);
    coordinator->didChangeAppLifecycleState(AppLifecycleState::hidden);
    EXPECT_EQ(continuity->foreground, (std::vector<bool>{false, true, false}));
    // Paused and hidden each flush once, while resumed does not, giving two flushes from three
    // changes.
    EXPECT_EQ(workspace->flushes, 2);
}

TEST_F(AuthoringAppCoordinatorTest, DisposeEndsTheGuardThenTheWorkspaceThenTheControllerOnce)
{
    coordinator->dispose();
    coordinator->dispose();
    EXPECT_TRUE(coordinator->guard().isDisposed());
    // Two dispose calls leave one entry per fake, with the workspace first.
    EXPECT_EQ(*events, (std::vector<std::string>{"workspace", "continuity"}));
    // After disposal neither a user change nor a forbidden failure may discard a draft, even
    // though usr_a was active.
    coordinator->identityChanged(true);
    continuity->fail(true);
    EXPECT_TRUE(workspace->discarded.empty());
}

// Answers at once with the configured result and records the force argument, so a test can tell a
// forced refresh from an ordinary one.
class FakeScene final : public IslandSceneRefreshTarget {
public:
    QCoro::Task<bool> refresh(bool force) override
    {
        forced = force;
        co_return runs;
    }
    std::optional<qint64> bundleSceneVersion() const override { return version; }

    bool runs = true;
    bool forced = false;
    std::optional<qint64> version;
};

TEST(AuthoringSceneRefreshTest, AForcedRefreshAnswersTheSceneVersionOrFails)
{
    auto scene = std::make_shared<FakeScene>();
    const IslandSceneRefreshTargetLookup lookup = [scene](const QString &id) {
        return id == QStringLiteral("isl_1") ? scene : nullptr;
    };
    auto run = [&](const QString &id) -> std::variant<qint64, std::string> {
        // The placeholder makes an unfinished coroutine show up as a mismatch. The coroutine
        // writes through a reference to this local, so it must complete before run returns; the
        // fake scene supports that by never suspending.
        std::variant<qint64, std::string> result = std::string("not finished");
        [](IslandSceneRefreshTargetLookup l, QString i, std::variant<qint64, std::string> &out) -> QCoro::Task<void> {
            try {
                out = co_await refreshIslandSceneForAuthoring(l, i);
            } catch (const StateError &error) {
                out = std::string(error.what());
            }
        }(lookup, id, result);
        return result;
    };
    scene->version = 42;
    EXPECT_EQ(run(QStringLiteral("isl_1")), (std::variant<qint64, std::string>(qint64(42))));
    EXPECT_TRUE(scene->forced);
    // A refresh that ran but has no scene version answers -1 and does not fail.
    scene->version.reset();
    EXPECT_EQ(run(QStringLiteral("isl_1")), (std::variant<qint64, std::string>(qint64(-1))));
    scene->runs = false;
    EXPECT_EQ(run(QStringLiteral("isl_1")), (std::variant<qint64, std::string>(std::string("Scene refresh unavailable."))));
    // An unknown island makes the lookup return null, and this gives the same message as a refresh
    // that answered false.
    EXPECT_EQ(run(QStringLiteral("isl_9")), (std::variant<qint64, std::string>(std::string("Scene refresh unavailable."))));
}

} // namespace
