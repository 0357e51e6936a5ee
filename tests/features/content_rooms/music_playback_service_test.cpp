// The music player against real peers: libmpv (silent output) streaming tracks from the local
// service's https object store with byte ranges, the service's stream instructions, a stalled
// stream, interruptions and the account's sign-out; the duration probe on real files.

#include "../media/media_service_fixture.h"
#include "music_fixtures.h"

#include "core/config/native_audio_interruptions.h"
#include "core/storage/auth_token_keys.h"
#include "features/content_rooms/content_room_providers.h"
#include "features/content_rooms/controllers/music_room_controller.h"
#include "features/content_rooms/domain/content_rooms_repository.h"
#include "features/content_rooms/media/content_room_media_picker.h"
#include "features/content_rooms/media/media_duration_probe.h"
#include "features/session/controllers/session_controller.h"
#include "features/session/session_controller_provider.h"

#include <QElapsedTimer>
#include <QFile>

using vantrel::test::awaitResult;
using vantrel::test::waitUntil;
using namespace media_test;
using namespace music_test;

namespace {

// The track path below spells out both ids again, so a change to either constant must be made
// there too; otherwise the repository calls and the raw service requests would address different
// rooms.
const QString kIsland = QStringLiteral("isl_tinglan_0001");
const QString kRadio = QStringLiteral("bld_radio");
const QString kTracks = QStringLiteral("/islands/isl_tinglan_0001/buildings/bld_radio/music/tracks");

// Turns a shared future into a task that awaitResult can drive. The future is taken by value, so
// the coroutine keeps its own handle while suspended; callers judge the outcome from the
// controller's state afterwards.
QCoro::Task<void> settled(async::SharedFuture<void> future)
{
    co_await future.whenSettled();
}

// Runs the event loop for `ms`: events keep coming while nothing should change.
void pause(int ms)
{
    (void)waitUntil([] { return false; }, ms);
}

// One client as the application builds it, with the engine on the silent output.
class MusicClient {
public:
    // The session is resolved before the constructor returns, so a test never starts its first
    // operation while the stored token is still being read.
    explicit MusicClient(MediaPeers &peers) : _container(_scheduler, overrides(peers))
    {
        (void)awaitResult(_container.read(sessionControllerProvider.handle())->resolve());
    }

    providers::ProviderContainer &container() { return _container; }
    // The returned reference carries no ownership: it is valid only while this client and its
    // container live, so tests must not use it after the client is reset.
    MusicPlaybackController &player() { return *_container.read(musicPlaybackControllerProvider.handle()); }
    ContentRoomsRepository &repository() { return *_container.read(contentRoomsRepositoryProvider.handle()); }

private:
    // Runs inside the constructor's initializer list and reads the scheduler and both stores, so
    // those members must already be constructed at that point.
    std::vector<providers::ProviderOverride> overrides(MediaPeers &peers)
    {
        AppConfigSettings settings = AppConfigSettings::localService(static_cast<quint16>(peers.service().port()));
        settings.mediaStorageOrigin = peers.storageOrigin();
        // The token is seeded before the container exists, so the session's first resolve already
        // finds an account in the store.
        _secure->seed(auth_token_keys::accessToken, kToken);
        // The engine opens its own connections, so it needs the path of the peers' CA certificate;
        // the TLS configuration overridden below does not pass through these options.
        MusicRoomPlayerOptions engine{QStringLiteral("null"), peers.caPath()};
        return {async::overrideScheduler(_scheduler), overrideAppConfig(AppConfig::fromSettings(settings)),
                preferencesStoreProvider.overrideWith([p = _preferences](providers::Ref &) { return p; }),
                secureKeyValueStoreProvider.overrideWith(
                    [s = _secure](providers::Ref &) { return std::static_pointer_cast<SecureKeyValueStore>(s); }),
                mediaStorageTlsProvider.overrideWith(
                    [tls = peers.tls()](providers::Ref &) { return std::optional<QSslConfiguration>(tls); }),
                musicRoomPlayerFactoryProvider.overrideWith([engine](providers::Ref &) -> MusicRoomPlayerFactory {
                    // The options are captured by value because the factory outlives this function
                    // and can be called again, as when a hung engine is replaced by a new one.
                    return [engine] { return createMpvMusicRoomPlayer(engine); };
                })};
    }

    async::QtScheduler _scheduler;
    std::shared_ptr<PreferencesStore> _preferences = std::make_shared<FakePreferencesStore>();
    std::shared_ptr<FakeSecureKeyValueStore> _secure = std::make_shared<FakeSecureKeyValueStore>();
    // Declared last on purpose: members are built in declaration order and destroyed in reverse,
    // so the container is made from ready stores and goes away before the scheduler and the stores
    // it uses.
    providers::ProviderContainer _container;
};

class MusicPlaybackServiceTest : public MediaServiceTest {
protected:
    void SetUp() override
    {
        // The base class comes first because the client is configured with the port, storage
        // origin and certificates of its peers.
        MediaServiceTest::SetUp();
        // A fatal failure here skips the test body but not TearDown, where resetting a client that
        // was never made does nothing.
        ASSERT_FALSE(toneFolder().isEmpty()) << "the tone generator failed";
        client = std::make_unique<MusicClient>(peers());
    }
    void TearDown() override
    {
        // The client goes before the base class tears down, so the engine and controllers are gone
        // while the peers they talk to still exist.
        client.reset();
        MediaServiceTest::TearDown();
    }

    // A track of the room made of a generated file: its bytes stored as a completed asset of the
    // sample user, then created through the service's own route.
    MusicRoomTrack addTrack(const QString &file, const QString &title, qint64 durationMs, const char *mime)
    {
        // Checked with EXPECT rather than ASSERT, as are the other steps here: a fatal assertion
        // returns without a value and so cannot be used in a function that returns a track.
        QFile bytes(tone(file));
        EXPECT_TRUE(bytes.open(QIODevice::ReadOnly));
        // The bytes travel as base64 because the control request is JSON. Seeding bypasses the
        // client's upload path, so a track made this way does not count among the stored PUTs that
        // the submission test checks.
        const nlohmann::json seeded = peers().service().control(
            "POST", QStringLiteral("/__media/seed"),
            nlohmann::json{{"ownerUserId", kUser.toStdString()}, {"kind", "MUSIC_TRACK"}, {"mimeType", mime},
                           {"base64", bytes.readAll().toBase64().toStdString()}});
        // The duration is whatever the caller states; nothing here measures the file. Tests that
        // compare lengths with the engine or the probe therefore pass the length the tone was
        // generated with.
        const QByteArray body = QByteArray::fromStdString(nlohmann::json{{"mediaAssetId", seeded["id"]},
                                                                         {"title", title.toStdString()},
                                                                         {"originalFileName", file.toStdString()},
                                                                         {"durationMs", durationMs}}
                                                              .dump());
        // The request goes straight to the service, so the client's player and room controller
        // learn of the track only through a later playlist() or refresh().
        const auto answer = peers().service().send(
            "POST", kTracks, body, {{"authorization", "Bearer vantrel-demo-token"}, {"content-type", "application/json"}});
        EXPECT_EQ(answer.status, 201) << answer.body.toStdString();
        const QString id = QString::fromStdString(answer.json()["data"]["track"]["id"].get<std::string>());
        // The track is read back through the repository so that tests hold the same parsed object
        // the application would. Only the one page fetched is searched.
        const MusicRoomPage page = awaitResult(client->repository().fetchTracks(kIsland, kRadio));
        for (const MusicRoomTrack &track : page.tracks) {
            if (track.id == id) {
                return track;
            }
        }
        ADD_FAILURE() << "the new track is not listed";
        return {};
    }

    // Besides returning the list, this hands it to the player as its queue. Tests that discard the
    // result call it for that effect, and it must follow the last addTrack for the queue to be
    // complete.
    QList<MusicRoomTrack> playlist()
    {
        const MusicRoomPage page = awaitResult(client->repository().fetchTracks(kIsland, kRadio));
        client->player().updateQueue(kIsland, kRadio, page.tracks);
        return page.tracks;
    }

    // The stream route of `track` answers `stream` instead (once).
    void scriptStream(const MusicRoomTrack &track, nlohmann::json stream)
    {
        // The body copies the envelope of the real route, data then stream, so the client parses a
        // scripted answer just as it does a genuine one.
        peers().service().script(QStringLiteral("GET"), kTracks + u'/' + track.id + QStringLiteral("/stream"), 200,
                                 nlohmann::json{{"data", {{"stream", std::move(stream)}}}});
    }

    // The ranged reads of the object store so far.
    int rangedReads()
    {
        // Status 206 is Partial Content, the answer to a request with a byte range; a whole-object
        // 200 is not counted. The count is cumulative over the log, not since the last call.
        int count = 0;
        // Held in a named local so that the log being iterated stays alive for the whole loop.
        const nlohmann::json storage = peers().storage();
        for (const auto &entry : storage["log"]) {
            count += entry["method"] == "GET" && entry["status"] == 206 ? 1 : 0;
        }
        return count;
    }

    // Runs the event loop until the phase is seen, or returns false after the timeout. It samples
    // the current state, so a phase that already holds succeeds at once.
    bool reaches(MusicPlaybackPhase phase, int ms = 10000)
    {
        return waitUntil([&] { return client->player().state().phase == phase; }, ms);
    }

    std::unique_ptr<MusicClient> client;
};

TEST_F(MusicPlaybackServiceTest, PlaysPausesSeeksAndStopsAStreamReadInRanges)
{
    // The stated 4000 ms matches the generated tone, so the duration check below cannot tell the
    // listed length from the engine's, but would catch an engine reporting a different one.
    const MusicRoomTrack track = addTrack(kToneC, QStringLiteral("潮声"), 4000, "audio/wav");
    (void)playlist();
    MusicPlaybackController &player = client->player();
    ASSERT_TRUE(awaitResult(player.playTrack(kIsland, kRadio, track))) << (player.state().failure ? player.state().failure->message().toStdString() : "");
    EXPECT_EQ(player.state().phase, MusicPlaybackPhase::playing);
    EXPECT_TRUE(player.state().matchesRoom(kIsland, kRadio));
    ASSERT_TRUE(waitUntil([&] { return player.state().positionMs > 200; }, 5000)) << "the engine reports its position";
    EXPECT_TRUE(waitUntil([&] { return std::abs(player.state().durationMs - 4000) < 100; }, 3000));

    ASSERT_TRUE(awaitResult(player.toggleCurrent()));
    EXPECT_EQ(player.state().phase, MusicPlaybackPhase::paused);
    pause(300); // a position sampled just before the pause may still arrive
    const qint64 pausedAt = player.state().positionMs;
    pause(400);
    // Playing on would add about 400 ms during the second wait; 60 ms leaves room for a late
    // sample but not for movement.
    EXPECT_LE(player.state().positionMs - pausedAt, 60) << "a paused track does not move on";

    // The seek happens while paused: the position must read exactly 3000 at once, and resuming
    // must carry on from there, with one second of the track left.
    ASSERT_TRUE(awaitResult(player.seek(3000)));
    EXPECT_EQ(player.state().positionMs, 3000);
    ASSERT_TRUE(awaitResult(player.toggleCurrent()));
    EXPECT_EQ(player.state().phase, MusicPlaybackPhase::playing);
    EXPECT_TRUE(waitUntil([&] { return player.state().positionMs >= 3100; }, 3000));
    EXPECT_GT(rangedReads(), 0) << "the engine reads the object in byte ranges";

    // Volume is clamped to the range up to 1.0, so 1.7 is accepted and stored as full volume
    // rather than refused.
    ASSERT_TRUE(awaitResult(player.setVolume(1.7)));
    EXPECT_EQ(player.state().volume, 1.0);
    awaitResult(player.stop());
    EXPECT_EQ(player.state().phase, MusicPlaybackPhase::idle);
    EXPECT_FALSE(player.state().track);
    EXPECT_FALSE(player.state().islandId);
    EXPECT_EQ(player.state().volume, 1.0) << "the volume outlives the track";
}

TEST_F(MusicPlaybackServiceTest, AnEndedTrackStaysCompletedAndToggleStartsItAgain)
{
    // The second track is there so that an automatic advance would have somewhere to go; with a
    // single track the later check would prove little.
    const MusicRoomTrack track = addTrack(kToneB, QStringLiteral("短歌"), 2000, "audio/mpeg");
    (void)addTrack(kToneA, QStringLiteral("长歌"), 3000, "audio/ogg");
    (void)playlist();
    MusicPlaybackController &player = client->player();
    ASSERT_TRUE(awaitResult(player.playTrack(kIsland, kRadio, track)));
    ASSERT_TRUE(reaches(MusicPlaybackPhase::completed, 8000));
    EXPECT_EQ(player.state().positionMs, player.state().durationMs);
    // Guards the equality above, which would also hold if position and duration were both zero.
    EXPECT_GT(player.state().durationMs, 1900);
    pause(700);
    EXPECT_EQ(player.state().phase, MusicPlaybackPhase::completed) << "no automatic advance";
    EXPECT_EQ(player.state().track->id, track.id);

    ASSERT_TRUE(awaitResult(player.toggleCurrent()));
    EXPECT_EQ(player.state().phase, MusicPlaybackPhase::playing);
    // The finished track stood near 2000 ms, so a position under 1500 shows a restart, and one
    // above 0 shows that sound is moving.
    EXPECT_TRUE(waitUntil([&] { return player.state().positionMs > 0 && player.state().positionMs < 1500; }, 3000))
        << "started again from the beginning";
}

TEST_F(MusicPlaybackServiceTest, NextAndPreviousWrapAroundThePlaylist)
{
    (void)addTrack(kToneA, QStringLiteral("一"), 3000, "audio/ogg");
    (void)addTrack(kToneB, QStringLiteral("二"), 2000, "audio/mpeg");
    (void)addTrack(kToneC, QStringLiteral("三"), 4000, "audio/wav");
    const QList<MusicRoomTrack> tracks = playlist(); // newest first: 三, 二, 一
    ASSERT_EQ(tracks.size(), 3);
    MusicPlaybackController &player = client->player();
    // Starts on 一 at index 2 of 3: next wraps to index 0, 三, and previous from there wraps back to
    // index 2.
    ASSERT_TRUE(awaitResult(player.playTrack(kIsland, kRadio, tracks.last())));
    EXPECT_EQ(player.state().queueLength, 3);
    ASSERT_TRUE(awaitResult(player.nextFromUserGesture()));
    EXPECT_EQ(player.state().track->id, tracks.first().id) << "next on the last plays the first";
    EXPECT_EQ(player.state().phase, MusicPlaybackPhase::playing);
    ASSERT_TRUE(awaitResult(player.previousFromUserGesture()));
    EXPECT_EQ(player.state().track->id, tracks.last().id) << "previous on the first plays the last";

    // The queue is replaced while its remaining track is current. Skipping then returns false
    // instead of wrapping round to the same track.
    player.updateQueue(kIsland, kRadio, {tracks.last()});
    EXPECT_FALSE(awaitResult(player.next())) << "one track: nothing to skip to";
    EXPECT_FALSE(awaitResult(player.previous()));
}

TEST_F(MusicPlaybackServiceTest, RefusesStreamsThatAreNotHttpsOrNotRanged)
{
    const MusicRoomTrack track = addTrack(kToneA, QStringLiteral("潮声"), 3000, "audio/ogg");
    (void)playlist();
    // The genuine URL is fetched before anything is scripted, since this request would otherwise
    // consume the scripted answer. Building on it lets each case differ from a valid stream in one
    // respect only.
    const QString real = QString::fromStdString(
        peers().service().send("GET", kTracks + u'/' + track.id + QStringLiteral("/stream"), {},
                               {{"authorization", "Bearer vantrel-demo-token"}})
            .json()["data"]["stream"]["streamUrl"]
            .get<std::string>());
    QString plain = real;
    plain.replace(QStringLiteral("https://"), QStringLiteral("http://"));
    struct Case {
        const char *name;
        nlohmann::json stream;
        // A plain http address is refused as a bad link; a wrong method, missing range support or
        // missing URL counts as an unavailable stream.
        const char *code;
    } cases[] = {
        {"plain http", {{"mode", "object_storage"}, {"method", "GET"}, {"streamUrl", plain.toStdString()}, {"supportsRange", true}},
         "CONTENT_LINK_INVALID"},
        {"no ranges", {{"mode", "object_storage"}, {"method", "GET"}, {"streamUrl", real.toStdString()}, {"supportsRange", false}},
         "MUSIC_STREAM_UNAVAILABLE"},
        {"not a GET", {{"mode", "object_storage"}, {"method", "POST"}, {"streamUrl", real.toStdString()}, {"supportsRange", true}},
         "MUSIC_STREAM_UNAVAILABLE"},
        {"no URL", {{"mode", "object_storage"}, {"method", "GET"}, {"streamUrl", nullptr}, {"supportsRange", true}},
         "MUSIC_STREAM_UNAVAILABLE"},
    };
    MusicPlaybackController &player = client->player();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Scripted anew in each round, because playTrack uses up the answer when it asks for the
        // stream.
        scriptStream(track, c.stream);
        EXPECT_FALSE(awaitResult(player.playTrack(kIsland, kRadio, track)));
        EXPECT_EQ(player.state().phase, MusicPlaybackPhase::failed);
        ASSERT_TRUE(player.state().failure);
        EXPECT_EQ(player.state().failure->code(), c.code);
        EXPECT_FALSE(player.state().track) << "the room and the track are dropped";
    }
    // Must be read before the final play below, which does open the object and would put a GET in
    // the log.
    const nlohmann::json storage = peers().storage();
    for (const auto &entry : storage["log"]) {
        EXPECT_NE(entry["method"], "GET") << "no refused stream was opened";
    }
    EXPECT_TRUE(awaitResult(player.playTrack(kIsland, kRadio, track))) << "the service's own answer plays";
}

TEST_F(MusicPlaybackServiceTest, AStalledStreamCostsOneFailedOperationAndANewEngineIsMadeNextTime)
{
    const MusicRoomTrack stalled = addTrack(kToneA, QStringLiteral("卡住"), 3000, "audio/ogg");
    const MusicRoomTrack fine = addTrack(kToneB, QStringLiteral("顺畅"), 2000, "audio/mpeg");
    (void)playlist();
    // The object's headers come, its bytes never do.
    const nlohmann::json hung = peers().service().control(
        "POST", QStringLiteral("/__media/stream"), nlohmann::json{{"key", "stalled-track"}, {"totalBytes", 100000}, {"pauseAfterBytes", 0}});
    // The stalled URL passes the checks on scheme, method and ranges, so the failure has to come
    // from waiting for the engine and not from a refused instruction.
    scriptStream(stalled, {{"mode", "object_storage"}, {"method", "GET"}, {"streamUrl", hung["url"]}, {"supportsRange", true}});
    MusicPlaybackController &player = client->player();
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(awaitResult(player.playTrack(kIsland, kRadio, stalled)));
    // The lower bound shows that the player really waited for the stream instead of failing at
    // once; the upper one shows that the wait is bounded, at roughly five seconds.
    EXPECT_GE(clock.elapsed(), 4900);
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_EQ(player.state().phase, MusicPlaybackPhase::failed);
    ASSERT_TRUE(player.state().failure);
    EXPECT_EQ(player.state().failure->code(), "CONTENT_ROOM_OPERATION_FAILED");
    EXPECT_EQ(player.state().failure->message(), "音乐播放失败，请稍后重试。");
    // Checked before the next play, which makes a fresh engine; a reused hung engine would hold up
    // that operation as well.
    EXPECT_EQ(player.livePlayer(), nullptr) << "the hung engine was abandoned";

    clock.restart();
    ASSERT_TRUE(awaitResult(player.playTrack(kIsland, kRadio, fine)));
    EXPECT_LT(clock.elapsed(), 4000) << "the next operation does not wait for the hung one";
    EXPECT_NE(player.livePlayer(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return player.state().positionMs > 100; }, 4000));
}

TEST_F(MusicPlaybackServiceTest, InterruptionsPauseAndNeverResume)
{
    const MusicRoomTrack track = addTrack(kToneC, QStringLiteral("潮声"), 4000, "audio/wav");
    (void)playlist();
    MusicPlaybackController &player = client->player();
    ASSERT_TRUE(awaitResult(player.playTrack(kIsland, kRadio, track)));

    // The call itself is not awaited and the pause follows through the event loop, hence the wait
    // for the phase. Three seconds is shorter than the track, so it cannot end first.
    player.lifecycleChanged(false);
    ASSERT_TRUE(reaches(MusicPlaybackPhase::paused, 3000));
    // The refusal also leaves the state alone: the phase must still be paused after the return to
    // the foreground.
    EXPECT_FALSE(awaitResult(player.playTrack(kIsland, kRadio, track))) << "nothing starts in the background";
    player.lifecycleChanged(true);
    pause(400);
    EXPECT_EQ(player.state().phase, MusicPlaybackPhase::paused) << "coming back does not resume";
    ASSERT_TRUE(awaitResult(player.toggleCurrent()));
    EXPECT_EQ(player.state().phase, MusicPlaybackPhase::playing);

    player.audioInterruption({NativeAudioInterruption::lost, std::nullopt});
    ASSERT_TRUE(reaches(MusicPlaybackPhase::paused, 3000));
    EXPECT_FALSE(awaitResult(player.toggleCurrent())) << "no play while another application holds the audio";
    // Regaining the audio only lifts the block on playing; it takes the user's toggle below to
    // start the sound again.
    player.audioInterruption({NativeAudioInterruption::gained, std::nullopt});
    pause(300);
    EXPECT_EQ(player.state().phase, MusicPlaybackPhase::paused);
    EXPECT_TRUE(awaitResult(player.toggleCurrent()));
}

TEST_F(MusicPlaybackServiceTest, SigningOutStopsPlayback)
{
    const MusicRoomTrack track = addTrack(kToneC, QStringLiteral("潮声"), 4000, "audio/wav");
    (void)playlist();
    MusicPlaybackController &player = client->player();
    ASSERT_TRUE(awaitResult(player.playTrack(kIsland, kRadio, track)));
    // Only the session controller is told, so the player has to notice the change by itself. A
    // track that merely ran out would end as completed, not idle, so the wait cannot pass by
    // accident.
    client->container().read(sessionControllerProvider.handle())->markNoSession();
    ASSERT_TRUE(reaches(MusicPlaybackPhase::idle, 5000));
    EXPECT_FALSE(player.state().track);
}

// A generated file through the room: picked (probed and hashed), uploaded to the object store,
// the track created. A creation that fails after the upload keeps the asset: the same file, title
// and artist again commit it without a second upload, and the new track is listed first, once.
TEST_F(MusicPlaybackServiceTest, ASubmissionWhoseCommitFailedReusesItsUploadedAsset)
{
    (void)addTrack(kToneB, QStringLiteral("旧歌"), 2000, "audio/mpeg");
    auto &container = client->container();
    // The key takes the building first and the island second, the reverse of the player's and
    // repository's argument order.
    const ContentRoomKey key{kRadio, kIsland};
    // Must stay in scope for the whole test: it keeps the room controller, with its memory of the
    // uploaded asset, from being disposed between the two submissions.
    const async::Subscription held = container.keepAlive(musicRoomControllerProvider(key));
    const auto room = container.read(musicRoomControllerProvider(key));
    awaitResult(settled(room->refresh()));
    ASSERT_EQ(room->state().status, ContentRoomLoadStatus::ready);
    ASSERT_TRUE(room->state().canUpload);

    // The file chooser never picks anything, as draftOf is given the path directly and still runs
    // the checks, the probe and the hash.
    const ContentRoomMediaPicker picker([](ContentMediaKind) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                                        container.read(contentMediaDurationProbeProvider.handle()));
    const ContentMediaDraft draft = awaitResult(picker.draftOf(ContentMediaKind::musicTrack, tone(kToneA)));
    ASSERT_EQ(draft.mimeType, "audio/ogg");

    // Only the creation route is scripted, and once, so the upload before it reaches the real
    // object store and the retry gets the service's own answer.
    peers().service().script(QStringLiteral("POST"), kTracks, 503,
                             nlohmann::json{{"code", "SERVICE_UNAVAILABLE"}, {"message", "busy"}});
    // Artist comes first, then title. The padding matters: the retry passes the trimmed names, so
    // the asset is reused only if both submissions are compared after trimming.
    EXPECT_FALSE(awaitResult(room->upload(QStringLiteral(" 海风 "), draft, QStringLiteral(" 潮声 ")), 60000));
    ASSERT_TRUE(room->state().actionFailure);
    EXPECT_EQ(room->state().actionFailure->code(), "SERVICE_UNAVAILABLE");
    EXPECT_FALSE(room->state().isUploading);
    const size_t puts = peers().storedPuts().size();
    EXPECT_EQ(puts, 1u);

    ASSERT_TRUE(awaitResult(room->upload(QStringLiteral("海风"), draft, QStringLiteral("潮声")), 60000));
    EXPECT_EQ(peers().storedPuts().size(), puts) << "the uploaded asset was committed again";
    const auto creates = peers().service().requests(QStringLiteral("POST"), kTracks);
    ASSERT_EQ(creates.size(), 3u); // the seeded track, the failed commit, the retry
    // Index 0 is the seeded track's request; equal asset ids in the other two show that the retry
    // committed what the failed attempt had uploaded.
    EXPECT_EQ(creates[1]["body"]["mediaAssetId"], creates[2]["body"]["mediaAssetId"]);
    EXPECT_EQ(creates[2]["body"]["title"], "潮声");
    EXPECT_EQ(creates[2]["body"]["artist"], "海风");
    EXPECT_NEAR(double(creates[2]["body"]["durationMs"].get<qint64>()), 3000.0, 80.0);
    // No refresh has run since the upload, so the controller itself put the new track at the head
    // of its list.
    ASSERT_EQ(room->state().tracks.size(), 2);
    EXPECT_EQ(room->state().tracks.first().title, "潮声") << "the new track is listed first";

    awaitResult(settled(room->refresh()));
    EXPECT_EQ(room->state().tracks.size(), 2) << "listed once after the service lists it too";
    // Playing goes through the room controller, which mirrors the player: the active id and
    // playing flag follow it, and skipping is possible because the room has two tracks.
    ASSERT_TRUE(awaitResult(room->playFromUserGesture(room->state().tracks.first().id)));
    EXPECT_EQ(room->state().activeTrackId, room->state().tracks.first().id);
    EXPECT_TRUE(room->state().isPlaying);
    EXPECT_TRUE(room->state().canSkip);

    // Archiving the playing track stops the player; the room's list keeps the other.
    ASSERT_TRUE(awaitResult(room->archive(room->state().tracks.first().id)));
    // The room's active id is clear as soon as the archive finishes, while the player may need
    // further turns of the event loop to become idle.
    EXPECT_FALSE(room->state().activeTrackId);
    EXPECT_TRUE(waitUntil([&] { return client->player().state().phase == MusicPlaybackPhase::idle; }, 5000));
    EXPECT_EQ(room->state().tracks.size(), 1);
}

// The picker's checks on real files: the probe reads the length of what was generated, and a
// file over ten minutes is refused before it is hashed or uploaded.
TEST_F(MusicPlaybackServiceTest, TheDurationProbeReadsRealFilesAndRefusesMusicOverTenMinutes)
{
    const auto probe = client->container().read(contentMediaDurationProbeProvider.handle());
    const ContentRoomMediaPicker picker([](ContentMediaKind) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                                        probe);
    for (const auto &[file, ms] : {std::pair{kToneA, 3000}, {kToneB, 2000}, {kToneC, 4000}}) {
        SCOPED_TRACE(file.toStdString());
        const ContentMediaDraft draft = awaitResult(picker.draftOf(ContentMediaKind::musicTrack, tone(file)));
        ASSERT_TRUE(draft.durationMs);
        // The tolerance of 80 ms allows for the padding that compressed formats add around the
        // sound.
        EXPECT_NEAR(double(*draft.durationMs), ms, 80.0);
        // 64 characters is the length of a 256-bit hash written in hexadecimal.
        EXPECT_EQ(draft.fileIdentity.size(), 64);
    }
    try {
        (void)awaitResult(picker.draftOf(ContentMediaKind::musicTrack, tone(kLong)));
        FAIL() << "a track over 600 s was accepted";
    } catch (const ApiFailure &failure) {
        // The file is one second over the limit, so this pins the refusal close to the boundary,
        // as a validation failure with text to show the user.
        EXPECT_EQ(failure.kind(), ApiFailureKind::validation);
        EXPECT_FALSE(failure.message().isEmpty());
    }
    // A length no file can have is no length: the picker says it cannot read one.
    try {
        (void)awaitResult(probe->durationMs(tone(kEndless)));
        // The probe is called directly, so the code is its own answer. In milliseconds 1e300 s is
        // far beyond a 64-bit integer, so the value must be rejected before it is converted.
        FAIL() << "a declared length of 1e300 s was taken";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), "CONTENT_MEDIA_DURATION_UNAVAILABLE");
    }
}

} // namespace
