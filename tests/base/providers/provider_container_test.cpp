/*
 * Drives a provider container through a virtual scheduler, so queued rebuilds, disposals and
 * linger delays run when a test runs microtasks or advances the clock. Several providers write to
 * one shared trace from their build functions and hooks, and tests compare it with an exact
 * sequence. seedProvider is the root of the small dependency graphs: setting its state makes
 * dependents stale, and a microtask run or a direct read rebuilds them. The fixture empties the
 * trace before each test.
 */
#include "base/async/scheduler_provider.h"
#include "base/async/virtual_scheduler.h"
#include "base/providers/provider_container.h"

#include <gtest/gtest.h>

#include <QObject>

#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using providers::ProviderContainer;
using providers::Ref;

namespace {

// Q_OBJECT in a source file needs the generated .moc file included at its end; without it the
// signal body and the meta-object would be undefined at link time.
class Counter : public QObject {
    Q_OBJECT
public:
    explicit Counter(int start) : value(start) {}
    void bump(int by)
    {
        value += by;
        emit changed();
    }
    int value;
signals:
    void changed();
};

std::vector<std::string> trace;

// Setting the state changes the number within one container and a new container starts from 1
// again, which lets the tests share this object.
const providers::StateProvider<int> seedProvider{[](Ref &) { return 1; }, {.name = "seed"}};

const providers::Provider<std::string> derivedProvider{[](Ref &ref) {
    const int seed = ref.watch<int>(seedProvider);
    trace.push_back("build derived " + std::to_string(seed));
    // seed is captured by value because the disposer runs after the seed has moved on: when the
    // state goes from 1 to 3, the old build still reports 1.
    ref.onDispose([seed] { trace.push_back("dispose derived " + std::to_string(seed)); });
    return "derived-" + std::to_string(seed);
}};

// Without listeners or keep-alives this value survives for 2000 ms of virtual time before it is
// disposed.
const providers::Provider<std::string> lingeringProvider{
    [](Ref &ref) {
        trace.push_back("build lingering");
        ref.onDispose([] { trace.push_back("dispose lingering"); });
        // Runs for each listener added, while the removal hook on the next line runs when the last
        // one leaves.
        ref.onAddListener([] { trace.push_back("listened"); });
        ref.onRemoveListener([] { trace.push_back("left"); });
        return std::string("lingering");
    },
    {.name = "lingering", .autoDispose = true, .linger = 2000ms}};

const providers::Provider<std::string> transientProvider{
    [](Ref &ref) {
        trace.push_back("build transient");
        ref.onDispose([] { trace.push_back("dispose transient"); });
        return std::string("transient");
    },
    {.autoDispose = true}};

const providers::ProviderFamily<QString, QString> islandNameProvider{
    [](Ref &ref, const QString &islandId) {
        trace.push_back("build island " + islandId.toStdString());
        ref.onDispose([islandId] { trace.push_back("dispose island " + islandId.toStdString()); });
        return QStringLiteral("岛 ") + islandId;
    },
    {.autoDispose = true}};

// Naming the signal ties the held Counter to the container: an emission of changed() notifies
// listeners and selections although the shared_ptr itself stays the same.
const auto counterProvider = providers::Provider<std::shared_ptr<Counter>>::notifying(
    [](Ref &) { return std::make_shared<Counter>(0); }, &Counter::changed);

const providers::Provider<int> parityProvider{[](Ref &ref) {
    // The dependency is on the selected bool, not on the counter. A move from 0 to 2 selects true
    // again and causes no rebuild; 2 to 3 selects false and does.
    const bool even = ref.select<std::shared_ptr<Counter>>(counterProvider, [](const std::shared_ptr<Counter> &c) {
        return c->value % 2 == 0;
    });
    trace.push_back(even ? "parity even" : "parity odd");
    return even ? 0 : 1;
}};

const providers::Provider<int> failingProvider{[](Ref &ref) {
    // The watch happens before the throw, so even a failed build depends on the seed and is tried
    // again once the seed changes.
    if (ref.watch<int>(seedProvider) < 2) {
        throw std::runtime_error("seed too small");
    }
    return 42;
}};

class ProviderContainerTest : public ::testing::Test {
protected:
    void SetUp() override { trace.clear(); }
    async::VirtualScheduler scheduler;
};

} // namespace

TEST_F(ProviderContainerTest, BuildsOnFirstUseAndRebuildsDependentsOnceWhenAWatchedValueIsReplaced)
{
    ProviderContainer container(scheduler);
    EXPECT_EQ(container.readIfExists<std::string>(derivedProvider), nullptr) << "read-if-exists never creates";
    EXPECT_FALSE(container.exists<std::string>(derivedProvider));
    EXPECT_EQ(container.read<std::string>(derivedProvider), "derived-1");
    EXPECT_EQ(container.read<std::string>(derivedProvider), "derived-1");
    std::vector<std::string> heard;
    auto subscription = container.listen<std::string>(derivedProvider, [&](std::string &v) { heard.push_back(v); });

    // Both changes come before any microtask runs, so they share one rebuild that sees only the
    // last seed; derived-2 is never built.
    container.setState(seedProvider, 2);
    container.setState(seedProvider, 3);
    EXPECT_EQ(trace, (std::vector<std::string>{"build derived 1"})) << "rebuilds are batched into a microtask";
    scheduler.runMicrotasks();
    EXPECT_EQ(trace, (std::vector<std::string>{"build derived 1", "dispose derived 1", "build derived 3"}));
    EXPECT_EQ(heard, (std::vector<std::string>{"derived-3"}));
    EXPECT_EQ(*container.readIfExists<std::string>(derivedProvider), "derived-3");
}

TEST_F(ProviderContainerTest, ReadingAPendingRebuildRebuildsAtOnce)
{
    ProviderContainer container(scheduler);
    (void)container.read<std::string>(derivedProvider);
    // No microtask runs after this, so the read below has to carry out the pending rebuild itself
    // to return derived-5.
    container.setState(seedProvider, 5);
    EXPECT_EQ(container.read<std::string>(derivedProvider), "derived-5");
}

TEST_F(ProviderContainerTest, AutoDisposesWhenNothingWatchesAndKeepAliveHoldsIt)
{
    ProviderContainer container(scheduler);
    (void)container.read<std::string>(transientProvider);
    scheduler.runMicrotasks();
    EXPECT_EQ(trace, (std::vector<std::string>{"build transient", "dispose transient"}));
    EXPECT_FALSE(container.exists<std::string>(transientProvider));

    trace.clear();
    {
        // The first value is gone, so this builds a second one and holds it. Leaving the block
        // releases the link, and disposal again waits for a microtask run.
        auto link = container.keepAlive<std::string>(transientProvider);
        scheduler.runMicrotasks();
        EXPECT_TRUE(container.exists<std::string>(transientProvider));
    }
    scheduler.runMicrotasks();
    EXPECT_EQ(trace, (std::vector<std::string>{"build transient", "dispose transient"}));
}

// The provider hears its last listener leave (a second one leaving first tells nothing) and a
// listener come back; keep-alives are no listeners.
TEST_F(ProviderContainerTest, LingerKeepsAnUnwatchedProviderForItsDelayAndANewWatcherCancelsIt)
{
    ProviderContainer container(scheduler);
    auto first = container.listen<std::string>(lingeringProvider, [](std::string &) {});
    auto extra = container.listen<std::string>(lingeringProvider, [](std::string &) {});
    // One listener remains, so neither the removal hook nor the linger delay starts yet.
    extra.cancel();
    first.cancel();
    scheduler.advance(1999ms);
    EXPECT_TRUE(container.exists<std::string>(lingeringProvider));
    auto second = container.listen<std::string>(lingeringProvider, [](std::string &) {});
    scheduler.advance(5000ms);
    EXPECT_TRUE(container.exists<std::string>(lingeringProvider));
    // Taken before the last listener goes, so the value is held without a gap. The provider still
    // hears that listener leave at the next line.
    auto kept = container.keepAlive(lingeringProvider.handle());
    second.cancel();
    kept.cancel();
    scheduler.advance(2000ms);
    EXPECT_FALSE(container.exists<std::string>(lingeringProvider));
    EXPECT_EQ(trace, (std::vector<std::string>{"build lingering", "listened", "listened", "left", "listened", "left",
                                               "dispose lingering"}));
}

TEST_F(ProviderContainerTest, FamilyMembersAreKeyedByValueAndLiveApart)
{
    ProviderContainer container(scheduler);
    auto a = container.listen<QString>(islandNameProvider(QStringLiteral("a")), [](QString &) {});
    auto b = container.listen<QString>(islandNameProvider(QStringLiteral("b")), [](QString &) {});
    // A key built another way but equal in value finds the existing member; the trace holds a
    // single build for island a.
    EXPECT_EQ(container.read<QString>(islandNameProvider(QString::fromStdString("a"))), QStringLiteral("岛 a"));
    a.cancel();
    scheduler.runMicrotasks();
    EXPECT_FALSE(container.exists<QString>(islandNameProvider(QStringLiteral("a"))));
    EXPECT_TRUE(container.exists<QString>(islandNameProvider(QStringLiteral("b"))));
    EXPECT_EQ(trace, (std::vector<std::string>{"build island a", "build island b", "dispose island a"}));
}

TEST_F(ProviderContainerTest, OverridesReplaceProvidersAndFamilies)
{
    // The overrides belong to this container. derivedProvider keeps its real build function but
    // watches a seed of 10, and the family override receives the key that was asked for.
    ProviderContainer container(scheduler, {
        seedProvider.overrideWith([](Ref &) { return 10; }),
        islandNameProvider.overrideWith([](Ref &, const QString &id) { return QStringLiteral("fake ") + id; }),
    });
    EXPECT_EQ(container.read<std::string>(derivedProvider), "derived-10");
    EXPECT_EQ(container.read<QString>(islandNameProvider(QStringLiteral("x"))), QStringLiteral("fake x"));
}

TEST_F(ProviderContainerTest, SelectionRebuildsOnlyWhenTheSelectedValueChanges)
{
    ProviderContainer container(scheduler);
    EXPECT_EQ(container.read<int>(parityProvider), 0);
    auto counter = container.read<std::shared_ptr<Counter>>(counterProvider);
    counter->bump(2);
    scheduler.runMicrotasks();
    counter->bump(1);
    scheduler.runMicrotasks();
    EXPECT_EQ(container.read<int>(parityProvider), 1);
    EXPECT_EQ(trace, (std::vector<std::string>{"parity even", "parity odd"}));
}

TEST_F(ProviderContainerTest, ListenersHearChangeNotifications)
{
    ProviderContainer container(scheduler);
    std::vector<int> heard;
    auto subscription = container.listen<std::shared_ptr<Counter>>(counterProvider,
                                                                    [&](std::shared_ptr<Counter> &c) { heard.push_back(c->value); });
    // The scheduler never runs in this test, so the listener must be called during bump itself.
    // After the cancel, the step from 4 to 5 goes unheard.
    container.read<std::shared_ptr<Counter>>(counterProvider)->bump(4);
    subscription.cancel();
    container.read<std::shared_ptr<Counter>>(counterProvider)->bump(1);
    EXPECT_EQ(heard, (std::vector<int>{4}));
}

TEST_F(ProviderContainerTest, ABuildFailureIsRethrownUntilADependencyChanges)
{
    ProviderContainer container(scheduler);
    EXPECT_THROW((void)container.read<int>(failingProvider), std::runtime_error);
    // For a failed build this returns null instead of throwing, as there is no value to hand out.
    EXPECT_EQ(container.readIfExists<int>(failingProvider), nullptr);
    container.setState(seedProvider, 2);
    EXPECT_EQ(container.read<int>(failingProvider), 42);
}

TEST_F(ProviderContainerTest, DisposalRunsDependentsFirst)
{
    {
        ProviderContainer container(scheduler);
        // Declared after the container, so they are destroyed before it: the container must not
        // read them while it disposes what they built.
        const providers::Provider<int> base{[](Ref &ref) {
            // The 500 ms linger does not delay this: destroying the container disposes at once,
            // without the clock moving.
            ref.onDispose([] { trace.push_back("dispose base"); });
            return 1;
        }, {.name = "base", .autoDispose = true, .linger = 500ms}};
        const providers::Provider<int> top{[&base](Ref &ref) {
            ref.onDispose([] { trace.push_back("dispose top"); });
            // Watching base makes top its dependent, so at teardown top is disposed while base
            // still exists.
            return ref.watch<int>(base) + 1;
        }, {.name = "top", .autoDispose = true}};
        EXPECT_EQ(container.read<int>(top), 2);
    }
    EXPECT_EQ(trace, (std::vector<std::string>{"dispose top", "dispose base"}));
}

TEST_F(ProviderContainerTest, AThrowingDisposerOrListenerIsLoggedAndTheTeardownGoesOn)
{
    class Guarded {
    public:
        explicit Guarded(std::vector<std::string> &log) : _log(log) {}
        ~Guarded() { _log.push_back("owned subscription ended"); }
    private:
        std::vector<std::string> &_log;
    };
    const auto seedReader = [](Ref &ref) {
        const int seed = ref.watch<int>(seedProvider);
        ref.onDispose([seed] { trace.push_back("dispose first " + std::to_string(seed)); });
        // Placed between a disposer that logs and an owned subscription, so the trace shows that
        // cleanup continues past the exception.
        ref.onDispose([] { throw std::runtime_error("disposer fault"); });
        auto guarded = std::make_shared<Guarded>(trace);
        // The cancel callback keeps guarded alive after this function returns; the destructor's
        // entry appears when the subscription is dropped.
        ref.own(async::Subscription([guarded] {}));
        return seed;
    };
    {
        ProviderContainer container(scheduler);
        const providers::Provider<int> faulty{seedReader, {.name = "faulty"}};
        std::vector<int> heard;
        auto throwing = container.listen<int>(faulty, [](int &) { throw std::runtime_error("listener fault"); });
        auto recording = container.listen<int>(faulty, [&heard](int &value) { heard.push_back(value); });
        EXPECT_EQ(container.read<int>(faulty), 1);

        container.setState(seedProvider, 2);
        EXPECT_NO_THROW(container.flush());
        EXPECT_EQ(container.read<int>(faulty), 2) << "the rebuild ran after the faulty disposer";
        EXPECT_EQ(heard, std::vector<int>{2}) << "a throwing listener does not silence the next";
        EXPECT_EQ(trace, (std::vector<std::string>{"dispose first 1", "owned subscription ended"}));
        trace.clear();
        throwing.cancel();
        recording.cancel();
    } // the same faulty disposer runs again inside the destructor, which must not terminate
    EXPECT_EQ(trace, (std::vector<std::string>{"dispose first 2", "owned subscription ended"}));
}

TEST_F(ProviderContainerTest, TheSchedulerCanBeOverriddenWithVirtualTime)
{
    ProviderContainer container(scheduler, {async::overrideScheduler(scheduler)});
    auto shared = container.read<std::shared_ptr<async::Scheduler>>(async::schedulerProvider);
    // Compares addresses: the pointer has to refer to the fixture's scheduler itself, a member
    // object that the shared_ptr must not delete.
    EXPECT_EQ(shared.get(), &scheduler);
}

#include "provider_container_test.moc"
