// The island realtime controller on the local service's "realtime" namespace, fed by events
// published with island revisions.
#include "base/async/qt_scheduler.h"
#include "core/config/app_config_settings.h"
#include "core/realtime/realtime_service.h"
#include "core/realtime/socket_io_realtime_transport.h"
#include "core/realtime/socketio/socket_io_client.h"
#include "features/islands/realtime/island_realtime_controller.h"
#include "features/islands/recovery/island_snapshot_recovery_coordinator.h"
#include "features/islands/refresh/island_refresh_coordinator.h"
#include "support/async_wait.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

using vantrel::test::LocalService;
using vantrel::test::waitUntil;
using T = IslandRefreshTarget;

namespace {

const QString island = QStringLiteral("isl_tinglan_0001");

// Joins the real parts end to end: socket client, transport, realtime service, controller and
// refresh coordinator. Events published through the local service's control call come back over
// the socket, and the resulting batches are recorded instead of being read from an API.
class IslandRealtimeWireTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        // The base class goes first, because the port used in the configuration is taken from
        // service().
        LocalServiceTest::SetUp();
        const auto config =
            AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port())));
        client = std::make_shared<socketio::SocketIoClient>(scheduler);
        transport = std::make_shared<SocketIoRealtimeTransport>(config.clientIdentity(), client);
        realtime = std::make_shared<RealtimeService>(
            nullptr, config,
            []() -> QCoro::Task<std::optional<QString>> { co_return QString::fromLatin1(LocalService::sampleToken); },
            transport);
        recovery = std::make_shared<IslandSnapshotRecoveryCoordinator>(
            scheduler,
            [this]() -> QCoro::Task<qint64> {
                ++snapshotReads;
                // Read at the moment of the snapshot, not when the lambda is made, so a test must
                // set snapshotRevision before it causes a gap.
                co_return snapshotRevision;
            },
            [](const std::exception_ptr &) { return true; });
        refresh = std::make_unique<IslandRefreshCoordinator>(
            scheduler, IslandRefreshCoordinator::Dependencies{
                           .applyMinimumSceneVersion = [](std::int64_t) {},
                           .refreshBatch =
                               [this](const IslandRefreshTargetSet &targets, IslandRefreshCoordinator::RunTarget) {
                                   // Recording the set is all a batch does; the task returned
                                   // below is finished at once. Batches therefore never hold each
                                   // other up here, and their number and content depend on the
                                   // debounce alone.
                                   batches.push_back(targets);
                                   return []() -> QCoro::Task<void> { co_return; }();
                               },
                           .refreshTarget = [](T) -> QCoro::Task<void> { co_return; },
                       });
        IslandRealtimeController::Dependencies d;
        d.islandId = island;
        d.userId = QString::fromLatin1(LocalService::sampleUserId);
        d.realtimeService = realtime;
        d.snapshotRecovery = recovery;
        d.enqueueRefresh = [this](const IslandRefreshTargetSet &targets) { refresh->enqueue(targets); };
        // No scene is loaded as far as the controller can tell.
        d.readSceneVersion = [] { return std::optional<std::int64_t>(); };
        controller = std::make_unique<IslandRealtimeController>(std::move(d), scheduler);
        // Connected is not enough: a test publishes straight away, and an event sent before the
        // channel is subscribed could be missed. A timeout here is a fatal failure in SetUp, so
        // googletest skips the test body.
        ASSERT_TRUE(waitUntil([this] {
            return realtime->status() == RealtimeConnectionStatus::connected &&
                   realtime->channelStatus(QStringLiteral("island:") + island) == RealtimeSubscriptionStatus::subscribed;
        }, 15000));
    }
    // The controller goes first, while the realtime service it uses is still running; the service
    // is disposed after it has no controller left to call.
    void TearDown() override
    {
        controller.reset();
        realtime->dispose();
    }

    // Adds the fixture's island to the body and returns the service's reply, from which a test can
    // read the revision given to the event.
    nlohmann::json publish(nlohmann::json body)
    {
        body["islandId"] = island.toStdString();
        return service().control("POST", QStringLiteral("/__control/namespace/realtime/publish"), body);
    }

    // Real time, unlike the virtual scheduler of the other tests, so results have to be awaited
    // with waitUntil. Declared first, it outlives the objects built on it.
    async::QtScheduler scheduler;
    std::shared_ptr<socketio::SocketIoClient> client;
    std::shared_ptr<SocketIoRealtimeTransport> transport;
    std::shared_ptr<RealtimeService> realtime;
    std::shared_ptr<IslandSnapshotRecoveryCoordinator> recovery;
    std::unique_ptr<IslandRefreshCoordinator> refresh;
    std::unique_ptr<IslandRealtimeController> controller;
    std::vector<IslandRefreshTargetSet> batches;
    int snapshotReads = 0;
    qint64 snapshotRevision = 0;
};

TEST_F(IslandRealtimeWireTest, EventsInOrderRefreshTheirTargetsAndAGapRecovers)
{
    // Revisions are counted by the service, so later expectations are relative to this one.
    const qint64 first = publish({{"event", "member.joined"}}).value("revision", 0);
    publish({{"event", "voiceBubble.created"}});
    ASSERT_TRUE(waitUntil([this] { return !batches.empty(); }));
    // Both events fall into one debounce window, and the batch is the union of their targets:
    // three from member.joined, plus voiceBubbles from the second event.
    EXPECT_EQ(batches.front(), (IslandRefreshTargetSet{T::members, T::activities, T::islandMap, T::voiceBubbles}));
    EXPECT_EQ(controller->committedRevision(), first + 1);

    // Must be set before the publish below, which triggers the read. It lies beyond the gap
    // event's own revision, so a single snapshot settles the recovery.
    snapshotRevision = first + 4;
    // skipRevisions leaves a hole after first + 1, which the controller has to notice when the
    // event arrives.
    publish({{"event", "building.placed"}, {"skipRevisions", 1}, {"sceneVersion", 3}});
    // The counter goes up when the read starts; waiting for recoveryRequired() to turn false as
    // well makes sure that the answer has been applied.
    ASSERT_TRUE(waitUntil([this] { return snapshotReads == 1 && !recovery->recoveryRequired(); }));
    EXPECT_EQ(controller->committedRevision(), first + 4);
    ASSERT_TRUE(waitUntil([this] { return batches.size() == 2; }));
    EXPECT_EQ(batches.back(), IslandRealtimeController::uncoveredTargets());

    // A delayed event that arrives after the recovery holds an old revision: ignored.
    publish({{"event", "member.left"}, {"revision", first + 2}, {"delayMs", 50}});
    // first + 5 directly follows the snapshot's first + 4 and is dispatched normally. Its longer
    // delay lets the old event arrive first, so had that one been dispatched, its member targets
    // would show up in the third batch.
    publish({{"event", "musicRoom.track.created"}, {"revision", first + 5}, {"delayMs", 150}});
    ASSERT_TRUE(waitUntil([this] { return batches.size() == 3; }));
    EXPECT_EQ(batches.back(), IslandRefreshTargetSet{T::musicRoom});
}

TEST_F(IslandRealtimeWireTest, AReconnectionRecovers)
{
    // No event has been published, so the recovery can come from nothing but the reconnection. The
    // longer limit leaves the client time to connect again.
    service().dropSockets(QStringLiteral("realtime"));
    ASSERT_TRUE(waitUntil([this] { return snapshotReads == 1; }, 20000));
    ASSERT_TRUE(waitUntil([this] { return !batches.empty(); }));
    EXPECT_EQ(batches.front(), IslandRealtimeController::uncoveredTargets());
}

} // namespace
