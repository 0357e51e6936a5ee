// The heartbeat binding in a container: it follows the island's co-presence status.
#include "base/async/scheduler_provider.h"
#include "base/async/virtual_scheduler.h"
#include "base/providers/provider_container.h"
#include "features/island_presence/controllers/island_co_presence_controller_provider.h"
#include "features/island_presence/heartbeat/presence_heartbeat_binding.h"
#include "features/island_presence/heartbeat/presence_providers.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Gives the controller a socket that does nothing by itself. connect and disconnect both raise
// generation, and the test stamps the current value on what it delivers, so a message claims to
// come from the latest connection.
class SilentTransport final : public IslandSessionTransport {
public:
    quint64 connect(const QString &, const QString &) override { return ++generation; }
    void join(const QString &, bool) override {}
    void leave(const QString &) override {}
    void move(const IslandCoPresencePoint &) override {}
    void setVisibility(bool) override {}
    void disconnect() override { ++generation; }
    void dispose() override {}
    void deliver(const IslandSessionTransportMessage &message) { publish(message); }
    quint64 generation = 0;
};

class CountingRepository final : public PresenceRepository {
public:
    QCoro::Task<PresenceHeartbeat> heartbeat(QString islandId) override
    {
        // A QCoro task runs up to its first suspension as soon as it is called, so calls grows at
        // the moment a beat starts.
        ++calls;
        co_return PresenceHeartbeat{islandId};
    }
    int calls = 0;
};

TEST(PresenceHeartbeatBinding, PausesWhileCoPresenceIsOnline)
{
    async::VirtualScheduler scheduler;
    auto transport = std::make_shared<SilentTransport>();
    auto repository = std::make_shared<CountingRepository>();
    providers::ProviderContainer container(
        scheduler,
        {async::overrideScheduler(scheduler),
         presenceRepositoryProvider.overrideWith(
             [repository](providers::Ref &) -> std::shared_ptr<PresenceRepository> { return repository; }),
         islandCoPresenceControllerProvider.overrideWith([transport, &scheduler](providers::Ref &ref, const QString &) {
             // The token arrives without waiting and the transport is the test's own, so start()
             // needs no network and the test can play the server's part.
             auto controller = std::make_shared<IslandCoPresenceController>(
                 []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("tok"); }, transport,
                 QStringLiteral("ws://h"), scheduler);
             ref.onDispose([controller] { controller->dispose(); });
             return controller;
         })});

    // An application whose windows are on the desktop (focused or not) is in the foreground.
    PresenceHeartbeatBinding binding(container, QStringLiteral("isl_1"));
    scheduler.runMicrotasks();
    const int atStart = repository->calls;
    EXPECT_EQ(atStart, 1); // the first frame restarts it, and a restart beats at once

    auto coPresence = container.read(islandCoPresenceControllerProvider(QStringLiteral("isl_1")));
    auto started = coPresence->start(QStringLiteral("isl_1"), QStringLiteral("usr_me"));
    scheduler.runMicrotasks();
    // Connecting has raised generation by now; a value read before start() would be 0 and name no
    // connection.
    transport->deliver(IslandSessionTransportConnected{transport->generation});
    // Without control, so that the silence watchdog leaves the session online.
    transport->deliver(IslandSessionTransportSnapshot{transport->generation, QStringLiteral("isl_1"), {}, false, 1});
    scheduler.runMicrotasks();
    ASSERT_EQ(coPresence->state().status, IslandCoPresenceStatus::online);
    // 90 s would hold three beats of the 30 s rhythm, so an unchanged count shows that the timer
    // is stopped and not merely between ticks.
    scheduler.advance(90s);
    EXPECT_EQ(repository->calls, atStart);

    // Losing the session restarts the heartbeat, which beats at once: with atStart at 1 the count
    // goes to 2, and to 3 after the next 30 s.
    transport->deliver(IslandSessionTransportDisconnected{transport->generation});
    scheduler.runMicrotasks();
    EXPECT_EQ(repository->calls, atStart + 1);
    scheduler.advance(30s);
    EXPECT_EQ(repository->calls, atStart + 2);
}

} // namespace
