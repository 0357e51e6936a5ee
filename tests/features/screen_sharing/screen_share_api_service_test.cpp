// The screen-share REST client against the local service: configuration, starting, watching,
// leaving and ending a share with the operation's idempotency keys and the lease clock's
// observations, the service's refusals as ApiFailure codes, a broken answer as the decoder's
// message, and the device, mesh and relay calls.

#include "core/network/api_test_support.h"

#include "base/async/qt_scheduler.h"
#include "features/screen_sharing/data/screen_share_api.h"
#include "shared/errors/format_error.h"

#include "screen_service_support.h"

#include <gtest/gtest.h>

namespace {

using apitest::await;
using apitest::codeOf;
using apitest::failureOf;
using apitest::FakeCredentialReader;
using nlohmann::json;

const QString kIsland = QStringLiteral("isl_tinglan_0001");
// A binding pairs a device with a voice-room entry attempt. The request-body checks below repeat
// dev-pub and att-pub as literals, so they have to change together with this.
const ScreenParticipantBinding kPublisher{QStringLiteral("dev-pub"), QStringLiteral("att-pub")};
const ScreenParticipantBinding kViewer{QStringLiteral("dev-view"), QStringLiteral("att-view")};
// Serves both as the bearer token for entering the room and as the second API's credential. The
// two must agree, or the member who entered would not be the one who watches.
const char *kThirdToken = "vantrel-third-token";

// Both devices register with this same set, so the viewer's is declared able to capture and relay
// too, with no audio capture.
ScreenDeviceCapabilities capturing()
{
    ScreenDeviceCapabilities capabilities;
    capabilities.canCaptureVideo = true;
    capabilities.supportsFrameEncryption = true;
    capabilities.canRelay = true;
    capabilities.audioMode = QStringLiteral("NONE");
    capabilities.videoCodecs = {ScreenVideoCodec::vp8, ScreenVideoCodec::h264};
    return capabilities;
}

// The service runs on this machine, so its time is the local wall clock: the clock's bounds lie
// around it (the upper one no earlier than the lease's issue, read off its expiry by the issue
// rule), and no observation so far contradicted another (the epoch is unchanged).
void expectIssuedWithinBounds(const ScreenLeaseClock &clock, const QDateTime &expiresAt, std::int64_t leadMs)
{
    // Fatal, because the lines below dereference the bounds and an empty optional would be
    // undefined behaviour.
    ASSERT_TRUE(clock.serverLowerMs().has_value());
    EXPECT_LE(*clock.serverLowerMs(), QDateTime::currentMSecsSinceEpoch());
    // leadMs is the time from a lease's issue to its expiry. A 45000 ms lease that expires at
    // 100000 was issued at 55000; the service's time had reached that point, so an upper bound
    // below 55000 would be wrong.
    EXPECT_GE(*clock.serverUpperMs(), expiresAt.toMSecsSinceEpoch() - leadMs);
    EXPECT_EQ(clock.epoch(), 0U);
}

// Two members work against one service: the publisher through api and the viewer through thirdApi,
// each with a client and credentials of its own. Both APIs share one lease clock, so the bounds
// checked in a test rest on the answers to either member.
class ScreenShareApiServiceTest : public apitest::ApiClientTest {
protected:
    void SetUp() override
    {
        // The base has to run first: client and reader, used below, are not created in this class.
        ApiClientTest::SetUp();
        signIn();
        // Real time: the lease observations must agree with the service's own clock.
        clock = ScreenLeaseClock::create(schedulerLeaseTimeSource(std::make_shared<async::QtScheduler>()));
        api = std::make_shared<HttpScreenShareApi>(client, reader, clock);
        auto thirdReader = std::make_shared<FakeCredentialReader>();
        thirdReader->token = QString::fromLatin1(kThirdToken);
        // The second member signs in on a client of its own.
        thirdClient = makeClient(localConfig());
        // The same reader goes to the client and to thirdApi, so both draw on one token. Reader
        // and auth context are set before the API is built and its first request is sent.
        thirdClient->configureSessionCredentialReader(thirdReader);
        thirdClient->updateAuthContext(QStringLiteral("user:usr_demo_0003"));
        thirdApi = std::make_shared<HttpScreenShareApi>(thirdClient, thirdReader, clock);
    }

    json control(const QString &action, const json &body)
    {
        return service().control("POST", QStringLiteral("/__control/namespace/screen-share/") + action, body);
    }

    // A fatal assertion in the helper returns from the helper alone. After a refused entry the
    // test goes on and later steps may fail as well, so the first failure is the one to read.
    void enter(const QString &roomId, const QString &attempt, const char *token)
    {
        enterScreenVoiceRoom(service(), roomId, attempt, token);
    }

    // A screening room both members entered, with the publisher's and the viewer's devices.
    QString screeningRoom()
    {
        // If the reply has no roomId string, get throws and the test stops here instead of going
        // on with an empty id.
        const QString roomId = QString::fromStdString(control("screening-room", {{"islandId", kIsland.toStdString()}})["roomId"].get<std::string>());
        enter(roomId, kPublisher.entryAttemptId, vantrel::test::LocalService::sampleToken);
        enter(roomId, kViewer.entryAttemptId, kThirdToken);
        // Each device is registered through its own member's API, under the id that the bindings
        // later pass to start and watch.
        await(api->registerDevice(api->operation(), kPublisher.deviceId, QStringLiteral("WINDOWS"), capturing()));
        await(thirdApi->registerDevice(thirdApi->operation(), kViewer.deviceId, QStringLiteral("WINDOWS"), capturing()));
        return roomId;
    }

    std::shared_ptr<ScreenLeaseClock> clock;
    std::shared_ptr<HttpScreenShareApi> api;
    std::shared_ptr<VantrelApiClient> thirdClient;
    std::shared_ptr<HttpScreenShareApi> thirdApi;
};

TEST_F(ScreenShareApiServiceTest, ReadsTheConfigurationAndAnAbsentShare)
{
    const ScreenShareConfig config = await(api->config(api->operation(), kIsland));
    EXPECT_TRUE(config.enabled);
    EXPECT_TRUE(config.screeningRoomsEnabled);
    // Mesh is off for this island at first; the mesh test relies on that before it switches mesh
    // on.
    EXPECT_FALSE(config.meshEnabled);
    EXPECT_TRUE(config.relayEnabled);
    EXPECT_TRUE(config.iceServers.isEmpty());
    EXPECT_EQ(config.renewAfterMs, 5000);
    // A room without a share is a successful answer with an empty optional, while the unknown
    // island below is a failure with a code.
    EXPECT_FALSE(await(api->current(api->operation(), QStringLiteral("vr_moon_deck"))).has_value());
    EXPECT_EQ(codeOf(failureOf(api->config(api->operation(), QStringLiteral("isl_unknown")))), "ISLAND_NOT_FOUND");
}

TEST_F(ScreenShareApiServiceTest, OneOperationRepeatsItsKeyAndTheSecondOperationMeetsTheActiveShare)
{
    const QString roomId = screeningRoom();
    // The operation is kept because it carries the idempotency key. Starting again with it returns
    // the same share; a fresh operation has a new key, counts as a new request and meets the
    // active share.
    const auto operation = api->operation();
    const ScreenPublisherGrant grant = await(api->start(operation, roomId, kPublisher));
    EXPECT_EQ(grant.share.status, ScreenShareStatus::starting);
    EXPECT_EQ(grant.publisher, kPublisher);
    EXPECT_EQ(grant.keyEpoch, 1);
    expectIssuedWithinBounds(*clock, grant.expiresAt, 45000);

    const ScreenPublisherGrant repeated = await(api->start(operation, roomId, kPublisher));
    EXPECT_EQ(repeated.share.id, grant.share.id);
    EXPECT_EQ(codeOf(failureOf(api->start(api->operation(), roomId, kPublisher))), "SCREEN_SHARE_ALREADY_ACTIVE");

    const json starts = requestsTo(QStringLiteral("POST"), QStringLiteral("/voice-rooms/%1/screen-shares").arg(roomId));
    // Fatal, so that the lookups by index stay inside the array. The refused start was sent too,
    // which makes three.
    ASSERT_EQ(starts.size(), 3U);
    const auto key = [&](std::size_t i) { return starts[i]["headers"]["idempotency-key"].get<std::string>(); };
    EXPECT_EQ(key(0), key(1));
    EXPECT_NE(key(0), key(2));
    // The whole body is compared, so an extra field fails here as well as a missing one.
    EXPECT_EQ(starts[0]["body"], json({{"deviceId", "dev-pub"}, {"entryAttemptId", "att-pub"}, {"protocolVersion", 1}}));
}

TEST_F(ScreenShareApiServiceTest, AViewerWatchesLeavesAndTheShareEnds)
{
    const QString roomId = screeningRoom();
    const ScreenPublisherGrant started = await(api->start(api->operation(), roomId, kPublisher));
    const ScreenViewerGrant grant =
        await(thirdApi->watch(thirdApi->operation(), started.share.id, kViewer, QStringLiteral("viewer-public-key")));
    EXPECT_EQ(grant.publisherDeviceId, kPublisher.deviceId);
    EXPECT_EQ(grant.viewerSession.deviceId, kViewer.deviceId);
    ASSERT_TRUE(grant.viewerSession.reservationExpiresAt.has_value());
    // For a viewer the reservation is what is timed, with 15000 ms from issue to expiry against
    // 45000 for the publisher's grant.
    expectIssuedWithinBounds(*clock, *grant.viewerSession.reservationExpiresAt, 15000);
    EXPECT_EQ(await(api->current(api->operation(), roomId))->viewerCount, 1);

    await(thirdApi->leave(thirdApi->operation(), started.share.id, grant.viewerSession.id, kViewer));
    EXPECT_EQ(await(api->current(api->operation(), roomId))->viewerCount, 0);
    // The last argument says that the source itself ended, which becomes the SOURCE_ENDED reason
    // in the DELETE body checked below.
    await(api->end(api->operation(), started.share.id, kPublisher, true));
    // An ended share is still returned as the room's current one, unlike a room with no share,
    // which gives an empty optional. A present value therefore does not mean a running share; the
    // status has to be read.
    const auto ended = await(api->current(api->operation(), roomId));
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->status, ScreenShareStatus::ended);
    const json ends = requestsTo(QStringLiteral("DELETE"), QStringLiteral("/screen-shares/") + started.share.id);
    ASSERT_EQ(ends.size(), 1U);
    EXPECT_EQ(ends[0]["body"]["reason"], "SOURCE_ENDED");
    EXPECT_EQ(codeOf(failureOf(thirdApi->watch(thirdApi->operation(), started.share.id, kViewer, QStringLiteral("k")))),
              "SCREEN_SHARE_NOT_READY");
}

TEST_F(ScreenShareApiServiceTest, RefusalsArriveAsTheirCodesAndABrokenAnswerAsTheDecodersMessage)
{
    const QString roomId = screeningRoom();
    EXPECT_EQ(codeOf(failureOf(api->start(api->operation(), QStringLiteral("vr_night_talk"), kPublisher))),
              "SCREEN_SHARE_ROOM_REQUIRED");
    // The device is the registered one, but the attempt is not the one that entered the room, so a
    // correct device alone is not enough.
    const ScreenParticipantBinding notEntered{kPublisher.deviceId, QStringLiteral("att-other")};
    EXPECT_EQ(codeOf(failureOf(api->start(api->operation(), roomId, notEntered))), "SCREEN_SHARE_PARTICIPANT_REQUIRED");

    // Scripted after screeningRoom(), whose own registrations post to this path and could meet
    // this answer instead. The status is a success, so the refusal comes from the client comparing
    // the returned device id with the one it sent.
    service().script(QStringLiteral("POST"), QStringLiteral("/screen-share/devices"), 201,
                     {{"data", {{"device", {{"id", "another-device"}}}}}});
    // Started and pumped by hand, so that result() raises the stored exception inside the try
    // block below.
    auto registration = apitest::start(api->registerDevice(api->operation(), kPublisher.deviceId,
                                                           QStringLiteral("WINDOWS"), capturing()));
    apitest::pumpUntil([&] { return registration.isReady(); });
    // The inner handler checks the message and rethrows, because EXPECT_THROW has to see the
    // exception itself; swallowing it would count as no throw.
    EXPECT_THROW(
        {
            try {
                registration.result();
            } catch (const FormatError &error) {
                EXPECT_STREQ(error.what(), "Wrong feature device.");
                throw;
            }
        },
        FormatError);
}

TEST_F(ScreenShareApiServiceTest, MeshGrantsAndRelayLeases)
{
    const QString roomId = screeningRoom();
    const ScreenPublisherGrant started = await(api->start(api->operation(), roomId, kPublisher));
    const auto role = ScreenMeshRoleGrant::publisher(kPublisher.entryAttemptId, kIsland, started.share.id);
    EXPECT_FALSE(await(api->meshBootstrap(api->operation(), kPublisher.deviceId, role)).available());

    // With mesh off, the call above succeeds but gives an unavailable bootstrap. After this switch
    // the same role gets a usable one.
    control("configure", {{"islandId", kIsland.toStdString()}, {"meshEnabled", true}});
    ScreenMeshBootstrap bootstrap = await(api->meshBootstrap(api->operation(), kPublisher.deviceId, role));
    ASSERT_TRUE(bootstrap.available());
    EXPECT_FALSE(bootstrap.takeAuthKey().isEmpty());
    // The text form shows the availability alone, so printing a bootstrap reveals neither its key
    // nor its ids. It still reads true after the key has been taken.
    EXPECT_EQ(bootstrap.toString(), "ScreenMeshBootstrap(available: true)");
    const ScreenMeshLease lease = await(api->meshReady(api->operation(), kPublisher.deviceId, bootstrap.bootstrapId(),
                                                       kIsland, QStringLiteral("nodekey:0123")));
    EXPECT_EQ(lease.version, bootstrap.grantVersion());
    const ScreenMeshGrantAttachment attached =
        await(api->attachMeshGrant(api->operation(), kPublisher.deviceId, bootstrap.bootstrapId(), role));
    // Attaching a second grant changes the existing lease and raises its version by one.
    EXPECT_EQ(attached.meshLease.version, lease.version + 1);
    // The lease lasts as long as a grant holds it. Detaching the added grant leaves the
    // bootstrap's own, so the same lease comes back; detaching that one too, below, gives an empty
    // result.
    const auto kept = await(api->detachMeshGrant(api->operation(), kPublisher.deviceId, bootstrap.bootstrapId(),
                                                 attached.grantId));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->id, lease.id);
    EXPECT_FALSE(await(api->detachMeshGrant(api->operation(), kPublisher.deviceId, bootstrap.bootstrapId(),
                                            bootstrap.grantId()))
                     .has_value());
    ScreenMeshBootstrap second = await(api->meshBootstrap(api->operation(), kPublisher.deviceId, role));
    await(api->stopMesh(api->operation(), kPublisher.deviceId, second.bootstrapId()));
    // The fresh operation makes this a second stop and not a repeat of the first, so the bootstrap
    // is reported as not found.
    EXPECT_EQ(codeOf(failureOf(api->stopMesh(api->operation(), kPublisher.deviceId, second.bootstrapId()))),
              "SCREEN_SHARE_MESH_NOT_FOUND");

    const auto operation = api->operation();
    const ScreenRelayLease relay =
        await(api->registerRelay(operation, kIsland, kPublisher.deviceId, 5'000'000, 1'000'000, 250'000));
    // The remaining budget is the budget less the bytes already used: 1'000'000 - 250'000 =
    // 750'000.
    EXPECT_EQ(relay.remainingBudgetBytes, 750'000);
    expectIssuedWithinBounds(*clock, relay.expiresAt, 45000);
    // Repeating the call with the kept operation returns the relay already registered instead of
    // adding another.
    EXPECT_EQ(await(api->registerRelay(operation, kIsland, kPublisher.deviceId, 5'000'000, 1'000'000, 250'000)).id,
              relay.id);
    await(api->withdrawRelay(api->operation(), relay));
    // withdrawRelay is given the lease and no separate ids, so the island and relay in the path
    // and the device in the body have to be recoverable from it.
    EXPECT_EQ(service().requests(QStringLiteral("DELETE"),
                                 QStringLiteral("/islands/%1/screen-relays/%2").arg(kIsland, relay.id))[0]["body"],
              json({{"deviceId", "dev-pub"}}));
}

} // namespace
