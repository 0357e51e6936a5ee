// The per-island providers wired together: realtime events reach the operations table through the
// refresh coordinator, and a revision gap reaches the snapshot application through the recovery.
#include "base/async/scheduler_provider.h"
#include "base/async/virtual_scheduler.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_settings.h"
#include "core/realtime/realtime_service_provider.h"
#include "core/session/callback_session_credential_reader.h"
#include "core/session/session_runtime_provider.h"
#include "features/islands/realtime/island_realtime_providers.h"
#include "features/session/session_controller_provider.h"
#include "features/islands/recovery/island_snapshot_recovery_providers.h"
#include "features/islands/refresh/island_refresh_providers.h"
#include "shared/json/json.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString island = QStringLiteral("isl_1");

// A transport without a network: subscriptions do nothing, and messages arrive when the test
// delivers them.
class QuietTransport final : public RealtimeTransport {
public:
    // Connecting and disconnecting both raise the id, so an id from an earlier connection differs
    // from the current one. Messages below are therefore tagged with transport->id at the moment
    // of delivery.
    quint64 connect(const QString &, const QString &) override { return ++id; }
    void subscribe(const QString &) override {}
    void unsubscribe(const QString &) override {}
    void disconnect() override { ++id; }
    void deliver(const RealtimeTransportMessage &message) { publish(message); }
    quint64 id = 0;
};

TEST(IslandLiveProviders, EventsAndGapsReachTheirOwners)
{
    async::VirtualScheduler scheduler;
    auto transport = std::make_shared<QuietTransport>();
    // The overrides below capture this counter and the list by reference, so both are declared
    // before the container and outlive it.
    int memberRefreshes = 0;
    QStringList applied;
    providers::ProviderContainer container(
        scheduler,
        {async::overrideScheduler(scheduler),
         realtimeServiceProvider.overrideWith([transport](providers::Ref &) {
             // The service gets the same transport object the test holds, which is how a delivered
             // message enters the real event path.
             return std::make_shared<RealtimeService>(
                 nullptr, AppConfig::fromSettings(AppConfigSettings::localService(1)),
                 []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("tok"); }, transport);
         }),
         islandRefreshOperationsProvider.overrideWith([&memberRefreshes](providers::Ref &, const QString &) {
             auto operations = std::make_shared<IslandRefreshOperations>();
             // Members is the one refresh operation registered, and it just counts its runs, so
             // the counter shows that an event came through the coordinator.
             operations->refresh.insert(IslandRefreshTarget::members, [&memberRefreshes]() -> QCoro::Task<void> {
                 ++memberRefreshes;
                 co_return;
             });
             return std::shared_ptr<const IslandRefreshOperations>(operations);
         }),
         islandSnapshotApplicationProvider.overrideWith([&applied](providers::Ref &, const QString &) {
             auto application = std::make_shared<IslandSnapshotApplication>();
             application->fetchSnapshot = []() -> QCoro::Task<IslandSnapshot> {
                 IslandSnapshot snapshot;
                 // Far above the event revisions used below, so a committed revision of 50 can
                 // only have come from this snapshot.
                 snapshot.revision = 50;
                 co_return snapshot;
             };
             application->replaceMembers = [&applied](const IslandSnapshot &) { applied << "members"; };
             return std::shared_ptr<const IslandSnapshotApplication>(application);
         })});

    // Holds the provider alive across the steps below, so the later reads see it react to session
    // changes.
    auto keep = container.keepAlive(islandRealtimeControllerProvider(island));
    EXPECT_FALSE(container.read(islandRealtimeControllerProvider(island))); // nobody signed in

    auto runtime = container.read(sessionRuntimeProvider.handle());
    auto binding = runtime->bind(std::make_shared<CallbackSessionCredentialReader>(
        []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("tok"); }));
    // Makes a user active in the session runtime, but the session controller has not been given
    // the user's details yet, so there is still no realtime controller.
    binding->publish(SessionIdentity::active(QStringLiteral("usr_me")));
    scheduler.runMicrotasks();
    EXPECT_FALSE(container.read(islandRealtimeControllerProvider(island)))
        << "not before the session knows the user and whether the island is theirs";
    CurrentUser user;
    user.id = QStringLiteral("usr_me");
    IslandSummary home;
    home.id = island;
    // This supplies the missing part: the default island has the id under test, which is enough
    // for the controller to be created.
    user.defaultIsland = home;
    container.read(sessionControllerProvider.handle())->applyCurrentUser(user);
    scheduler.runMicrotasks();
    auto controller = container.read(islandRealtimeControllerProvider(island));
    ASSERT_TRUE(controller) << "the user's default island needs no membership";
    scheduler.runMicrotasks();
    // The connection is announced before any event, under the id of the current connection.
    transport->deliver(RealtimeTransportConnected{transport->id});

    // Builds an event from the revision alone: event(5) has the event id e5 and revision 5.
    // Distinct ids keep two events from looking like the same one.
    const auto event = [](int revision) {
        return RealtimeEvent::fromJson(vantrel::test::parseJsonText(
            R"({"event": "member.joined", "data": {}, "meta": {"eventId": "e)" + std::to_string(revision) +
            R"(", "islandId": "isl_1", "revision": )" + std::to_string(revision) +
            R"(, "occurredAt": "2027-01-01T00:00:00Z"}})"));
    };
    transport->deliver(RealtimeTransportEvent{transport->id, event(5)});
    // The refresh does not run on delivery but after a short delay, which virtual time has to pass
    // before the counter is checked.
    scheduler.advance(160ms);
    EXPECT_EQ(memberRefreshes, 1);

    // Revision 7 directly after 5 cannot simply be applied, so recovery fetches a whole snapshot
    // instead.
    transport->deliver(RealtimeTransportEvent{transport->id, event(7)}); // 6 missed
    scheduler.advance(1s);
    EXPECT_EQ(applied, QStringList{"members"});
    // The revision now follows the snapshot, 50, and not the event that revealed the gap, 7.
    EXPECT_EQ(controller->committedRevision(), 50);
    // Looks the provider up without creating it. Either it was never needed, or it exists and must
    // hold no failure.
    const auto *failure = container.readIfExists(islandSnapshotRecoveryFailureProvider(island));
    EXPECT_TRUE(!failure || !(*failure)->value());
}

} // namespace
