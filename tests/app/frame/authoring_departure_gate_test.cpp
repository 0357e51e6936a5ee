/*
 * Exercises the gate that asks before a user leaves an island with unsaved input or running work,
 * with real dialogs on a visible window. Route changes, application exit and window closing all
 * reach the same departure guard, which consults the fake workspace and waits for a button press.
 * The requests are coroutines started without blocking, so each test presses buttons and waits for
 * completion while Qt events are processed. Exit adds a second stage: after the guard agrees, the
 * shutdown callbacks must also succeed.
 */
#include "app/frame/authoring_departure_dialog.h"
#include "app/frame/authoring_departure_guard.h"
#include "app/frame/authoring_platform_departure.h"
#include "app/frame/authoring_router_gate.h"
#include "base/async/virtual_scheduler.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator.h"
#include "design/widgets/vantrel_text.h"
#include "shared/errors/state_error.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QAbstractButton>

using vantrel::test::waitUntil;

namespace {

// Starts open with unsaved input, so a departure needs an answer unless a test changes the fields.
class FakeWorkspace final : public AuthoringDepartureWorkspace {
public:
    AuthoringWorkspaceIdentity identity() const override { return _identity; }
    quint64 epoch() const override { return _epoch; }
    bool isOpen() const override { return open; }
    bool hasUnsavedInput() const override { return unsaved; }
    bool hasInputAtRisk() const override { return atRisk; }
    bool applyOutcomePending() const override { return false; }
    bool isGenerating() const override { return generating; }
    bool hasPreviewableResult() const override { return false; }
    void close(bool discardInput) override
    {
        // Records the argument of each close, so tests can tell discarding from keeping and see
        // that a refusal closed nothing. State is updated before the signal, so listeners see the
        // closed workspace. The generating flag stays as it was; it is open that turns false.
        closes.append(discardInput);
        open = false;
        unsaved = false;
        ++_epoch;
        emit changed();
    }
    void invalidate() override
    {
        // Clears the identity alone; the workspace stays open and the epoch does not move.
        _identity = {};
        emit changed();
    }
    QCoro::Task<bool> checkpointInputDraft() override { co_return true; }

    AuthoringWorkspaceIdentity _identity{QStringLiteral("usr_a"), QStringLiteral("isl_1")};
    quint64 _epoch = 1;
    bool open = true;
    bool unsaved = true;
    bool atRisk = false;
    bool generating = false;
    QList<bool> closes;
};

class DepartureGateTest : public ::testing::Test {
protected:
    DepartureGateTest() : workspace(std::make_shared<FakeWorkspace>()), guard(new AuthoringDepartureGuard(workspace))
    {
        // The window has to be shown, because a child dialog reports itself visible only when its
        // parent is visible.
        window.resize(400, 300);
        window.show();
    }
    // The guard is a raw pointer owned by the fixture. It is deleted here, before the members, so
    // the window and the workspace still exist at that point.
    ~DepartureGateTest() override { delete guard; }

    // Builds a new context on each call, but all contexts share one guard, which is how separate
    // requests can meet. The forced flag is read through a callback, so changing it during a
    // pending request still counts.
    AuthoringRouterGateContext gate()
    {
        return {.context = &window,
                .guard = guard,
                .decide = authoringDepartureDialogDecision(&window, guard),
                .forced = [this] { return forced; }};
    }
    QDialog *dialog() { return window.findChild<QDialog *>(QStringLiteral("authoring-departure-dialog")); }
    // Visibility is tested as well as existence, since a dialog may exist before it is shown.
    bool waitForDialog() { return waitUntil([this] { return dialog() && dialog()->isVisible(); }); }
    void press(const char *button)
    {
        // A failed assertion returns from this helper only, not from the calling test.
        ASSERT_TRUE(waitForDialog());
        dialog()->findChild<QAbstractButton *>(QString::fromLatin1(button))->click();
    }
    template <typename T>
    struct Pending {
        std::optional<T> value;
        bool done = false;
    };
    template <typename T>
    std::shared_ptr<Pending<T>> start(QCoro::Task<T> task)
    {
        auto pending = std::make_shared<Pending<T>>();
        // The task and the result holder are passed as parameters rather than captured. Parameters
        // live in the coroutine frame, whereas captures would belong to the lambda object, which
        // is gone after this statement.
        [](QCoro::Task<T> t, std::shared_ptr<Pending<T>> p) -> QCoro::Task<void> {
            p->value = co_await std::move(t);
            p->done = true;
        }(std::move(task), pending);
        return pending;
    }

    QWidget window;
    std::shared_ptr<FakeWorkspace> workspace;
    AuthoringDepartureGuard *guard;
    bool forced = false;
    const QString island = QStringLiteral("/islands/isl_1");
};

TEST_F(DepartureGateTest, StayBlocksTheNavigationAndDiscardLetsItThrough)
{
    auto first = start(authoringRouteOnEnter(gate(), island, QStringLiteral("/profile")));
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(dialog()->findChild<VantrelText *>(QStringLiteral("dialog-title"))->text(), QStringLiteral("丢弃尚未提交的描述？"));
    press("stay");
    ASSERT_TRUE(waitUntil([&] { return first->done; }));
    EXPECT_FALSE(*first->value);
    EXPECT_TRUE(workspace->open);

    // Staying spends nothing: the same route asks again and can still be confirmed.
    auto second = start(authoringRouteOnEnter(gate(), island, QStringLiteral("/profile")));
    EXPECT_EQ(dialog()->findChild<QAbstractButton *>(QStringLiteral("confirm"))->text(), QStringLiteral("丢弃描述并离开"));
    press("confirm");
    ASSERT_TRUE(waitUntil([&] { return second->done; }));
    EXPECT_TRUE(*second->value);
    // One entry in total: staying closed nothing, and confirming closed once with the input
    // discarded.
    EXPECT_EQ(workspace->closes, QList<bool>{true});

    // Leaving a page that is not an island asks nothing.
    auto elsewhere = start(authoringRouteOnEnter(gate(), QStringLiteral("/profile"), island));
    EXPECT_TRUE(elsewhere->done && *elsewhere->value);
}

TEST_F(DepartureGateTest, ConcurrentRequestsShareOneDialogAndOtherTargetsAreRefused)
{
    auto first = start(authoringRouteOnEnter(gate(), island, QStringLiteral("/profile")));
    auto same = start(authoringRouteOnEnter(gate(), island, QStringLiteral("/profile")));
    // While one departure is being asked about, the same target joins it, but a different target
    // gets an immediate no without a dialog.
    auto other = start(authoringRouteOnEnter(gate(), island, QStringLiteral("/diagnostics")));
    EXPECT_TRUE(other->done);
    EXPECT_FALSE(*other->value);
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(window.findChildren<QDialog *>().size(), 1);
    press("confirm");
    ASSERT_TRUE(waitUntil([&] { return first->done && same->done; }));
    // One permit, consumed by the first; the joined request finds it spent.
    EXPECT_NE(*first->value, *same->value);
}

TEST_F(DepartureGateTest, UnsavedInputIsOnlyLeftWithDiscard)
{
    // Answers in place of the dialog. With unsaved input present, keeping and leaving must not be
    // granted, and the workspace must not be closed.
    const auto keep = [](AuthoringDepartureReason) -> QCoro::Task<AuthoringDepartureChoice> {
        co_return AuthoringDepartureChoice::keepAndLeave;
    };
    const auto answer = vantrel::test::awaitResult(
        [](AuthoringDepartureGuard *g, AuthoringDepartureGuard::Decide d) -> QCoro::Task<AuthoringPermitAnswer> {
            co_return co_await g->request(d, QStringLiteral("/islands/isl_1"), QStringLiteral("/profile"));
        }(guard, keep));
    EXPECT_FALSE(answer);
    EXPECT_TRUE(workspace->closes.isEmpty());
}

TEST_F(DepartureGateTest, ASignOutWhileTheDialogIsUpClosesItAndTheForcedFenceAllows)
{
    auto navigation = start(authoringRouteOnEnter(gate(), island, QStringLiteral("/login")));
    ASSERT_TRUE(waitForDialog());
    // Set before the invalidation, because that is what ends the pending question; the route check
    // then reads the flag as it resumes and lets the move to the login page through.
    forced = true;
    guard->invalidate(true);
    ASSERT_TRUE(waitUntil([&] { return navigation->done; }));
    EXPECT_TRUE(*navigation->value);
    EXPECT_TRUE(waitUntil([this] { return !dialog() || !dialog()->isVisible(); }));
    EXPECT_EQ(workspace->identity(), AuthoringWorkspaceIdentity{});
}

TEST_F(DepartureGateTest, ApplicationExitWaitsForTheGuardThenForTheStrictShutdown)
{
    // With no unsaved input but work still running, the guard has a different reason to ask, which
    // shows in the dialog title.
    workspace->unsaved = false;
    workspace->generating = true;
    async::VirtualScheduler scheduler;
    auto shutdown = std::make_shared<ClientRuntimeShutdownCoordinator>(scheduler);
    int teardowns = 0;
    bool failTeardown = false;
    // The flag is captured by reference, so one registered callback can fail first and succeed
    // later.
    auto unregister = shutdown->registerCallback([&] {
        ++teardowns;
        if (failTeardown) {
            throw StateError("teardown failed");
        }
    });
    // Becomes null if the guard is deleted, so the observer never gets a dangling pointer from
    // this callback.
    QPointer<AuthoringDepartureGuard> guardPointer(guard);
    auto observer = std::make_shared<AuthoringPlatformExitObserver>(
        shutdown, [this] { return &window; }, [guardPointer] { return guardPointer.data(); });

    auto stayed = start(observer->didRequestAppExit());
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(dialog()->findChild<VantrelText *>(QStringLiteral("dialog-title"))->text(), QStringLiteral("任务仍在进行"));
    press("stay");
    ASSERT_TRUE(waitUntil([&] { return stayed->done; }));
    EXPECT_FALSE(*stayed->value);
    // Teardown must not begin until the guard has agreed.
    EXPECT_EQ(teardowns, 0);

    failTeardown = true;
    auto failed = start(observer->didRequestAppExit());
    press("confirm");
    // Two queues have to move: waiting drives Qt events, while the shutdown advances through the
    // virtual scheduler's microtasks, so these are run inside the condition.
    ASSERT_TRUE(waitUntil([&] { scheduler.runMicrotasks(); return failed->done; }));
    // Confirming is not sufficient. The callback threw, so the exit is refused even though the
    // workspace has already been closed.
    EXPECT_FALSE(*failed->value);
    EXPECT_EQ(teardowns, 1);

    // The guard has nothing more to ask (the workspace closed); the shutdown now succeeds.
    failTeardown = false;
    auto exited = start(observer->didRequestAppExit());
    ASSERT_TRUE(waitUntil([&] { scheduler.runMicrotasks(); return exited->done; }));
    EXPECT_TRUE(*exited->value);
    EXPECT_EQ(teardowns, 2);
    unregister.cancel();
}

TEST_F(DepartureGateTest, ClosingTheWindowIsACancelableExitRequest)
{
    workspace->unsaved = false;
    workspace->generating = true;
    async::VirtualScheduler scheduler;
    auto shutdown = std::make_shared<ClientRuntimeShutdownCoordinator>(scheduler);
    QPointer<AuthoringDepartureGuard> guardPointer(guard);
    auto observer = std::make_shared<AuthoringPlatformExitObserver>(
        shutdown, [this] { return &window; }, [guardPointer] { return guardPointer.data(); });
    int quits = 0;
    auto unbind = bindAuthoringPlatformDeparture(&window, observer, [&] { ++quits; });

    window.close();
    // The answer comes later, so the close event has to be refused at first. The window hides and
    // quits is called only after the departure and the shutdown have both succeeded.
    EXPECT_TRUE(window.isVisible());
    press("stay");
    ASSERT_TRUE(waitUntil([&] { return !dialog() || !dialog()->isVisible(); }));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(quits, 0);

    window.close();
    press("confirm");
    ASSERT_TRUE(waitUntil([&] { scheduler.runMicrotasks(); return quits == 1; }));
    EXPECT_FALSE(window.isVisible());
    // The binding holds a callback that refers to the local counter, so it is released before the
    // counter goes out of scope.
    unbind();
}

} // namespace
