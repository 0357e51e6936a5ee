#include "core/lifecycle/client_runtime_shutdown_coordinator.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator_provider.h"

#include "base/async/virtual_scheduler.h"
#include "shared/errors/state_error.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace std::chrono_literals;
using async::SharedFuture;
using async::SharedPromise;

namespace {

std::string failureText(const SharedFuture<void> &future)
{
    try {
        future.result();
    } catch (const StateError &error) {
        return std::string("StateError: ") + error.what();
    } catch (const std::exception &error) {
        return std::string("other: ") + error.what();
    }
    return "none";
}

class ShutdownCoordinatorTest : public ::testing::Test {
protected:
    // Registers for the whole test.
    template <typename F>
    void add(F callback)
    {
        removers.push_back(coordinator.registerCallback(std::move(callback)));
    }
    // A teardown that starts when called and finishes when the test settles its promise.
    void addPending(const std::string &name, SharedPromise<void> &promise)
    {
        add([this, name, &promise]() {
            trace += name + " ";
            return promise.future();
        });
    }
    // A teardown that finishes after `delay` of virtual time, failing when `fail`.
    void addDelayed(const std::string &name, async::Millis delay, bool fail = false)
    {
        add([this, name, delay, fail]() -> QCoro::Task<void> {
            trace += name + "+ ";
            co_await scheduler.sleep(delay);
            trace += name + "- ";
            if (fail) {
                throw std::runtime_error("teardown failed with secret text");
            }
        });
    }

    async::VirtualScheduler scheduler;
    ClientRuntimeShutdownCoordinator coordinator{scheduler};
    std::string trace;
    std::vector<async::Subscription> removers;
};

} // namespace

TEST_F(ShutdownCoordinatorTest, StrictRunStartsEveryCallbackTogetherAndWaitsForAll)
{
    addDelayed("a", 30ms);
    addDelayed("b", 10ms);
    addDelayed("c", 20ms);
    SharedFuture<void> run = coordinator.shutdownForApplicationExit();
    EXPECT_EQ(trace, "a+ b+ c+ ") << "all started before any was awaited";
    scheduler.advance(29ms);
    EXPECT_FALSE(run.isReady());
    EXPECT_EQ(trace, "a+ b+ c+ b- c- ");
    scheduler.advance(1ms);
    ASSERT_TRUE(run.isReady());
    EXPECT_FALSE(run.hasFailed());
}

TEST_F(ShutdownCoordinatorTest, OneThrowingCallbackFailsTheStrictRunButStopsNoOther)
{
    int calls = 0;
    add([&calls] { ++calls; });
    add([&calls]() {
        ++calls;
        throw std::runtime_error("boom");
    });
    add([&calls] { ++calls; });

    SharedFuture<void> strict = coordinator.shutdownForRequiredUpdate();
    ASSERT_TRUE(strict.isReady());
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(failureText(strict), "StateError: Required update preparation incomplete.");

    SharedFuture<void> bounded = coordinator.shutdownForSessionEnd();
    ASSERT_TRUE(bounded.isReady());
    EXPECT_FALSE(bounded.hasFailed());
    EXPECT_EQ(calls, 6) << "a run unregisters nothing";
}

TEST_F(ShutdownCoordinatorTest, StrictRunFailsOnlyAfterEveryCallbackHasAnswered)
{
    addDelayed("a", 10ms, /*fail=*/true);
    addDelayed("b", 50ms);
    SharedFuture<void> run = coordinator.shutdownForApplicationExit();
    scheduler.advance(10ms);
    EXPECT_FALSE(run.isReady()) << "the failure waits for the slower callback";
    scheduler.advance(40ms);
    EXPECT_EQ(trace, "a+ b+ a- b- ");
    EXPECT_EQ(failureText(run), "StateError: Required update preparation incomplete.");
}

TEST_F(ShutdownCoordinatorTest, AFailedFutureCountsAsAFailure)
{
    add([] {
        return SharedFuture<void>::failed(std::make_exception_ptr(std::runtime_error("x")));
    });
    EXPECT_EQ(failureText(coordinator.shutdownForApplicationExit()),
              "StateError: Required update preparation incomplete.");
}

TEST_F(ShutdownCoordinatorTest, SessionEndCompletesAfterItsTimeOutWhenACallbackNeverFinishes)
{
    SharedPromise<void> never;
    addPending("stuck", never);
    addDelayed("quick", 5ms, /*fail=*/true);
    SharedFuture<void> run = coordinator.shutdownForSessionEnd();
    scheduler.advance(1999ms);
    EXPECT_FALSE(run.isReady());
    scheduler.advance(1ms);
    ASSERT_TRUE(run.isReady());
    EXPECT_FALSE(run.hasFailed()) << "errors are ignored";
    EXPECT_FALSE(coordinator.isShutdownInFlight());
    never.resolve(); // lets the abandoned callback finish
}

TEST_F(ShutdownCoordinatorTest, SessionEndCompletesAsSoonAsAllCallbacksHaveFinished)
{
    addDelayed("a", 300ms);
    SharedFuture<void> run = coordinator.shutdownForSessionEnd(1000ms);
    scheduler.advance(300ms);
    EXPECT_TRUE(run.isReady());
    EXPECT_EQ(scheduler.pendingTimers(), 0u) << "the time-out timers are cancelled";
}

TEST_F(ShutdownCoordinatorTest, StrictRequestDuringSessionEndStartsAfterItAndRunsEveryCallbackAgain)
{
    SharedPromise<void> first;
    addPending("a", first);
    addDelayed("b", 100ms);

    SharedFuture<void> sessionEnd = coordinator.shutdownForSessionEnd();
    SharedFuture<void> exit = coordinator.shutdownForApplicationExit();
    EXPECT_EQ(trace, "a b+ ");
    scheduler.advance(100ms);
    EXPECT_EQ(trace, "a b+ b- ") << "the strict run waits for the bounded one";
    EXPECT_FALSE(exit.isReady());

    first.resolve(); // the bounded run completes; the strict run starts at once
    EXPECT_TRUE(sessionEnd.isReady());
    EXPECT_EQ(trace, "a b+ b- a b+ ");
    EXPECT_FALSE(exit.isReady());
    scheduler.advance(100ms);
    ASSERT_TRUE(exit.isReady());
    EXPECT_FALSE(exit.hasFailed());
}

TEST_F(ShutdownCoordinatorTest, StrictRequestAfterATimedOutSessionEndStillRuns)
{
    SharedPromise<void> never;
    addPending("stuck", never);
    SharedFuture<void> sessionEnd = coordinator.shutdownForSessionEnd();
    SharedFuture<void> update = coordinator.shutdownForRequiredUpdate();
    SharedFuture<void> secondUpdate = coordinator.shutdownForRequiredUpdate();
    scheduler.advance(2000ms);
    EXPECT_TRUE(sessionEnd.isReady());
    EXPECT_EQ(trace, "stuck stuck ") << "two strict requests behind the bounded run share one strict run";
    EXPECT_FALSE(update.isReady()) << "a strict run has no time-out";
    never.resolve();
    EXPECT_TRUE(update.isReady());
    EXPECT_TRUE(secondUpdate.isReady());
}

TEST_F(ShutdownCoordinatorTest, SessionEndDuringAStrictRunJoinsItButReturnsWithinItsTimeOutWithoutError)
{
    SharedPromise<void> slow;
    addPending("slow", slow);
    add([] { throw std::runtime_error("x"); });
    SharedFuture<void> exit = coordinator.shutdownForApplicationExit();
    SharedFuture<void> sessionEnd = coordinator.shutdownForSessionEnd(500ms);
    EXPECT_EQ(trace, "slow ") << "joined: nothing ran twice";
    scheduler.advance(500ms);
    ASSERT_TRUE(sessionEnd.isReady());
    EXPECT_FALSE(sessionEnd.hasFailed());
    EXPECT_FALSE(exit.isReady());
    slow.resolve();
    EXPECT_EQ(failureText(exit), "StateError: Required update preparation incomplete.");
}

TEST_F(ShutdownCoordinatorTest, SessionEndJoiningAFailingStrictRunSwallowsTheFailure)
{
    addDelayed("a", 10ms, /*fail=*/true);
    SharedFuture<void> exit = coordinator.shutdownForApplicationExit();
    SharedFuture<void> sessionEnd = coordinator.shutdownForSessionEnd();
    scheduler.advance(10ms);
    EXPECT_TRUE(exit.hasFailed());
    ASSERT_TRUE(sessionEnd.isReady());
    EXPECT_FALSE(sessionEnd.hasFailed());
}

TEST_F(ShutdownCoordinatorTest, ConcurrentStrictRequestsJoinOneRunAndShareItsFailure)
{
    addDelayed("a", 10ms, /*fail=*/true);
    SharedFuture<void> exit = coordinator.shutdownForApplicationExit();
    SharedFuture<void> update = coordinator.shutdownForRequiredUpdate();
    EXPECT_TRUE(exit.sameAs(update));
    scheduler.advance(10ms);
    EXPECT_EQ(trace, "a+ a- ");
    EXPECT_TRUE(update.hasFailed());
    EXPECT_FALSE(coordinator.isShutdownInFlight());

    // No terminal state: a later run calls the callbacks again.
    SharedFuture<void> again = coordinator.shutdownForApplicationExit();
    EXPECT_FALSE(again.sameAs(exit));
    scheduler.advance(10ms);
    EXPECT_EQ(trace, "a+ a- a+ a- ");
}

TEST_F(ShutdownCoordinatorTest, ConcurrentSessionEndsJoinOneBoundedRun)
{
    addDelayed("a", 3000ms);
    SharedFuture<void> first = coordinator.shutdownForSessionEnd();
    SharedFuture<void> second = coordinator.shutdownForSessionEnd();
    EXPECT_EQ(trace, "a+ ");
    scheduler.advance(2000ms);
    EXPECT_TRUE(first.isReady());
    EXPECT_TRUE(second.isReady());
    scheduler.advance(1000ms); // lets the abandoned callback finish
}

TEST_F(ShutdownCoordinatorTest, RegistrationDuringARunWaitsForTheNextRun)
{
    bool lateCalled = false;
    async::Subscription late;
    add([&]() -> QCoro::Task<void> {
        late = coordinator.registerCallback([&lateCalled] { lateCalled = true; });
        co_await scheduler.sleep(10ms);
    });
    SharedFuture<void> run = coordinator.shutdownForApplicationExit();
    scheduler.advance(10ms);
    EXPECT_TRUE(run.isReady());
    EXPECT_FALSE(lateCalled);
    EXPECT_EQ(coordinator.callbackCount(), 2u);
}

TEST_F(ShutdownCoordinatorTest, RemoverTakesTheCallbackOutOnceAndIsHarmlessAfterwards)
{
    int a = 0;
    int b = 0;
    auto removeA = coordinator.registerCallback([&a] { ++a; });
    auto removeB = coordinator.registerCallback([&b] { ++b; });
    EXPECT_FALSE(coordinator.shutdownForApplicationExit().hasFailed());
    removeA.cancel();
    removeA.cancel();
    EXPECT_EQ(coordinator.callbackCount(), 1u);
    EXPECT_FALSE(coordinator.shutdownForApplicationExit().hasFailed());
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);

    auto outlived = std::make_unique<ClientRuntimeShutdownCoordinator>(scheduler);
    auto remove = outlived->registerCallback([] {});
    outlived.reset();
    remove.cancel(); // the coordinator is gone: nothing happens
}

namespace {
struct Teardown {
    int stops = 0;
    void stop() { ++stops; }
};
int plainTeardowns = 0;
void plainTeardown()
{
    ++plainTeardowns;
}
} // namespace

TEST_F(ShutdownCoordinatorTest, TheSameTeardownRegisteredTwiceKeepsOneEntryUntilBothRegistrationsEnd)
{
    auto owner = std::make_shared<Teardown>();
    auto first = coordinator.registerCallback(std::weak_ptr<Teardown>(owner), &Teardown::stop);
    auto second = coordinator.registerCallback(std::weak_ptr<Teardown>(owner), &Teardown::stop);
    auto other = std::make_shared<Teardown>();
    auto third = coordinator.registerCallback(std::weak_ptr<Teardown>(other), &Teardown::stop);
    plainTeardowns = 0;
    auto plainA = coordinator.registerCallback(&plainTeardown);
    auto plainB = coordinator.registerCallback(&plainTeardown);
    EXPECT_EQ(coordinator.callbackCount(), 3u);

    EXPECT_FALSE(coordinator.shutdownForApplicationExit().hasFailed());
    EXPECT_EQ(owner->stops, 1);
    EXPECT_EQ(other->stops, 1);
    EXPECT_EQ(plainTeardowns, 1);

    first.cancel();
    EXPECT_EQ(coordinator.callbackCount(), 3u) << "the second registration still holds the entry";
    second.cancel();
    EXPECT_EQ(coordinator.callbackCount(), 2u);

    other.reset();
    EXPECT_FALSE(coordinator.shutdownForApplicationExit().hasFailed()) << "an owner that is gone is skipped";
}

TEST_F(ShutdownCoordinatorTest, NoCallbacksCompletesAtOnce)
{
    EXPECT_TRUE(coordinator.shutdownForApplicationExit().isReady());
    EXPECT_TRUE(coordinator.shutdownForSessionEnd().isReady());
    EXPECT_FALSE(coordinator.isShutdownInFlight());
}

TEST(ClientRuntimeShutdownCoordinatorProvider, OneCoordinatorOnTheContainersScheduler)
{
    async::VirtualScheduler scheduler;
    providers::ProviderContainer container(scheduler, {async::overrideScheduler(scheduler)});
    auto coordinator = container.read(clientRuntimeShutdownCoordinatorProvider.handle());
    EXPECT_EQ(coordinator, container.read(clientRuntimeShutdownCoordinatorProvider.handle()));
    SharedPromise<void> never;
    auto remove = coordinator->registerCallback([never] { return never.future(); });
    SharedFuture<void> sessionEnd = coordinator->shutdownForSessionEnd();
    scheduler.advance(ClientRuntimeShutdownCoordinator::kDefaultSessionEndTimeout);
    EXPECT_TRUE(sessionEnd.isReady()) << "its time-outs run on the provided scheduler";
    remove.cancel();
    never.resolve();
}
