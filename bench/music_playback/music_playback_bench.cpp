// The time from pressing play to the first position update from the engine, over loopback https
// from the local service's object store (byte ranges), in alternating rounds of one run:
// - client: MusicPlaybackController::playTrack from its call (the stream instructions request to
//   the service, the URL checks, the engine made on first use, stop, volume, open) until its
//   state first carries a position above zero. Each round uses a fresh controller, so the engine
//   is made inside the measured time, as on the first press after start.
// - engine only: the same libmpv player wrapper, play(url) on the presigned URL until its first
//   position event above zero (no service request).
// - mpv: `mpv --ao=null` of Debian, started on the same presigned URL (a URL fetched before the
//   clock starts) until its status line first shows a position above zero; the process start
//   counts, as for a user who starts it.
// Medians are printed with the spread.
//
//   build/bench/music_playback/vantrel_music_playback_bench [rounds]

#include "media_service_fixture.h"
#include "music_fixtures.h"

#include "core/storage/auth_token_keys.h"
#include "features/content_rooms/content_room_providers.h"
#include "features/content_rooms/domain/content_rooms_repository.h"
#include "features/session/controllers/session_controller.h"
#include "features/session/session_controller_provider.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace media_test;

namespace {

const QString kIsland = QStringLiteral("isl_tinglan_0001");
const QString kRadio = QStringLiteral("bld_radio");
const QString kTracks = QStringLiteral("/islands/isl_tinglan_0001/buildings/bld_radio/music/tracks");

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

std::pair<double, double> spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? std::pair{-1.0, -1.0} : std::pair{values.front(), values.back()};
}

std::vector<providers::ProviderOverride> overrides(MediaPeers &peers, async::QtScheduler &scheduler,
                                                   std::shared_ptr<FakeSecureKeyValueStore> secure)
{
    AppConfigSettings settings = AppConfigSettings::localService(static_cast<quint16>(peers.service().port()));
    settings.mediaStorageOrigin = peers.storageOrigin();
    secure->seed(auth_token_keys::accessToken, kToken);
    const MusicRoomPlayerOptions engine{QStringLiteral("null"), peers.caPath()};
    return {async::overrideScheduler(scheduler), overrideAppConfig(AppConfig::fromSettings(settings)),
            preferencesStoreProvider.overrideWith(
                [p = std::make_shared<FakePreferencesStore>()](providers::Ref &) -> std::shared_ptr<PreferencesStore> { return p; }),
            secureKeyValueStoreProvider.overrideWith(
                [secure](providers::Ref &) { return std::static_pointer_cast<SecureKeyValueStore>(secure); }),
            mediaStorageTlsProvider.overrideWith(
                [tls = peers.tls()](providers::Ref &) { return std::optional<QSslConfiguration>(tls); }),
            musicRoomPlayerFactoryProvider.overrideWith([engine](providers::Ref &) -> MusicRoomPlayerFactory {
                return [engine] { return createMpvMusicRoomPlayer(engine); };
            })};
}

// One press of play in a fresh client: milliseconds until the first position above zero.
double clientRound(MediaPeers &peers, const MusicRoomTrack &track)
{
    async::QtScheduler scheduler;
    auto secure = std::make_shared<FakeSecureKeyValueStore>();
    providers::ProviderContainer container(scheduler, overrides(peers, scheduler, secure));
    (void)vantrel::test::awaitResult(container.read(sessionControllerProvider.handle())->resolve());
    auto player = container.read(musicPlaybackControllerProvider.handle());
    // The API connection is open already, as in a signed-in application.
    (void)vantrel::test::awaitResult(container.read(contentRoomsRepositoryProvider.handle())->fetchTracks(kIsland, kRadio));
    QElapsedTimer clock;
    clock.start();
    async::spawn([](std::shared_ptr<MusicPlaybackController> p, MusicRoomTrack t) -> QCoro::Task<void> {
        auto step = p->playTrack(kIsland, kRadio, t); (void)co_await std::move(step);
    }(player, track));
    const bool moved = vantrel::test::waitUntil([&] { return player->state().positionMs > 0; }, 10000);
    const double ms = moved ? double(clock.nsecsElapsed()) / 1e6 : -1;
    vantrel::test::awaitResult(player->stop());
    return ms;
}

double engineRound(const MediaPeers &peers, const QString &url)
{
    const auto player = createMpvMusicRoomPlayer({QStringLiteral("null"), peers.caPath()});
    bool moved = false;
    QElapsedTimer clock;
    double ms = -1;
    auto events = player->listen({.position = [&](qint64 at) {
        if (at > 0 && !moved) {
            moved = true;
            ms = double(clock.nsecsElapsed()) / 1e6;
        }
    }});
    clock.start();
    (void)player->play(url);
    vantrel::test::waitUntil([&] { return moved; }, 10000);
    events.cancel();
    const async::SharedFuture<void> disposed = player->dispose();
    vantrel::test::waitUntil([&] { return disposed.isReady(); }, 5000);
    return ms;
}

double mpvRound(const QString &mpv, const QString &url, const QString &ca)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    double ms = -1;
    QByteArray seen;
    QObject::connect(&process, &QProcess::readyRead, &process, [&] {
        seen += process.readAll();
        qsizetype at = 0;
        while (ms < 0 && (at = seen.indexOf("POS=", at)) >= 0) {
            const qsizetype end = seen.indexOf(';', at);
            if (end < 0) {
                break;
            }
            bool ok = false;
            const double position = seen.mid(at + 4, end - at - 4).toDouble(&ok);
            if (ok && position > 0) {
                ms = double(clock.nsecsElapsed()) / 1e6;
                process.kill();
            }
            at = end;
        }
    });
    clock.start();
    process.start(mpv, {QStringLiteral("--no-config"), QStringLiteral("--ao=null"), QStringLiteral("--vo=null"),
                        QStringLiteral("--no-video"), QStringLiteral("--ytdl=no"), QStringLiteral("--tls-verify=yes"),
                        QStringLiteral("--tls-ca-file=") + ca, QStringLiteral("--msg-level=all=no,statusline=status"),
                        QStringLiteral("--term-status-msg=POS=${=time-pos};"), url});
    vantrel::test::waitUntil([&] { return ms >= 0 || process.state() == QProcess::NotRunning; }, 10000);
    process.kill();
    process.waitForFinished(2000);
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
    MediaPeers peers;
    if (!peers.error().isEmpty() || music_test::toneFolder().isEmpty()) {
        std::fprintf(stderr, "bench: no local service or tones: %s\n", qPrintable(peers.error()));
        return 1;
    }
    QFile bytes(music_test::tone(music_test::kToneC));
    bytes.open(QIODevice::ReadOnly);
    const auto seeded = peers.service().control(
        "POST", QStringLiteral("/__media/seed"),
        nlohmann::json{{"ownerUserId", kUser.toStdString()}, {"kind", "MUSIC_TRACK"}, {"mimeType", "audio/wav"},
                       {"base64", bytes.readAll().toBase64().toStdString()}});
    const auto created = peers.service().send(
        "POST", kTracks,
        QByteArray::fromStdString(nlohmann::json{{"mediaAssetId", seeded["id"]}, {"title", "基准"}, {"originalFileName", "tone.wav"},
                                                 {"durationMs", 4000}}
                                      .dump()),
        {{"authorization", "Bearer vantrel-demo-token"}, {"content-type", "application/json"}});
    const auto trackJson = created.json()["data"]["track"];
    MusicRoomTrack track;
    track.id = QString::fromStdString(trackJson["id"].get<std::string>());
    track.islandId = kIsland;
    track.title = QStringLiteral("基准");
    track.durationMs = 4000;
    const auto streamUrl = [&] {
        return QString::fromStdString(peers.service()
                                          .send("GET", kTracks + u'/' + track.id + QStringLiteral("/stream"), {},
                                                {{"authorization", "Bearer vantrel-demo-token"}})
                                          .json()["data"]["stream"]["streamUrl"]
                                          .get<std::string>());
    };

    std::vector<double> client, engine, cli;
    for (int round = 0; round < rounds; ++round) {
        client.push_back(clientRound(peers, track));
        engine.push_back(engineRound(peers, streamUrl()));
        if (!mpv.isEmpty()) {
            cli.push_back(mpvRound(mpv, streamUrl(), peers.caPath()));
        }
    }
    const auto show = [](const char *name, const std::vector<double> &values) {
        const auto [low, high] = spread(values);
        std::printf("%-34s median %7.1f ms  (min %.1f, max %.1f, n=%zu)\n", name, median(values), low, high, values.size());
    };
    std::printf("play to first position, loopback https with byte ranges, 4 s PCM tone, %d rounds\n", rounds);
    show("client (service + engine)", client);
    show("engine only (MusicRoomPlayer)", engine);
    if (mpv.isEmpty()) {
        std::printf("mpv: not installed (apt-get install mpv)\n");
    } else {
        show("mpv --ao=null (process start)", cli);
    }
    return 0;
}
