// Two client processes in a voice call over a lossy, partitioned network: the local service and
// each client on a test host of their own (a network namespace each, joined by a bridge), the
// builder's process (A, 440 Hz) and the owner's (B, 880 Hz) each under a sound server of its own.
// A's link loses 0 %, 10 % and 20 % of its packets at random, both ways, then drops everything for
// 5 s and heals. Each client records what it plays in 20 ms frames; the test prints, for each
// direction, the share of frames with the other's tone, the longest silence and the time from
// the healing to sound again, beside the 0 % run, and checks that nothing is left running and
// every namespace is gone. The longer scenarios are in bench/network_faults.

#include "core/livekit/voice_runtime_provider.h"
#include "features/voice_rooms/voice_rooms_providers.h"
#include "base/async/qt_scheduler.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/parent_commands.h"
#include "support/network_bed.h"
#include "support/sound_server.h"
#include "support/voice_frames.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <iostream>
#include <string>

namespace {

using vantrel::test::awaitResult;
using vantrel::test::SoundServer;
using vantrel::test::waitUntil;

const QString kIsland = QStringLiteral("isl_tinglan_0001");
const QString kRoom = QStringLiteral("vr_night_talk");
constexpr const char *kThirdToken = "vantrel-third-token";
// "<host> <port> <token> <speaks Hz> <listens for Hz>"
constexpr const char *kPeerSetting = "VANTREL_VOICE_NETWORK_PEER";

void say(const std::string &line)
{
    std::printf("VOICE-NET %s\n", line.c_str());
    std::fflush(stdout);
}

// The builder's own island is another one: the sample island becomes its default, as it would
// choose it itself.
bool makeDefaultIsland(const QString &host, int port, const QByteArray &token)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("http://%1:%2/users/me/default-island").arg(host).arg(port)));
    request.setRawHeader("Authorization", "Bearer " + token);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = network.sendCustomRequest(request, "PATCH", R"({"islandId":"isl_tinglan_0001"})");
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
    const bool ok = reply->isFinished() && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    reply->deleteLater();
    return ok;
}

// A client on its test host: enters the room, then on "record MS" records its output for MS
// without stopping its event loop and answers with the listened-for tone's level in each 20 ms
// frame and when the recording began; "leave" leaves the room and ends. Skipped in ordinary runs.
TEST(VoiceNetworkFaultsChild, SpeaksAndListens)
{
    const QStringList setting = QString::fromLocal8Bit(qgetenv(kPeerSetting)).split(u' ');
    if (setting.size() != 5)
        GTEST_SKIP() << "run by VoiceNetworkFaultsTest";
    const QString host = setting[0];
    const int port = setting[1].toInt();
    const QByteArray token = setting[2].toLatin1();
    const double listensFor = setting[4].toDouble();
    SoundServer sound(setting[3].toInt());
    ASSERT_TRUE(sound.isRunning()) << sound.startupError().toStdString();
    ASSERT_TRUE(sound.plugLiveSine() && sound.setDefaultSource(QString::fromLatin1(SoundServer::kLiveSineSource)));
    if (token == kThirdToken) {
        ASSERT_TRUE(makeDefaultIsland(host, port, token));
    }
    async::QtScheduler scheduler;
    vantrel::test::AppContainerExtras extras;
    extras.serviceHost = host;
    vantrel::test::AppClient client(scheduler, port, QString::fromLatin1(token), QSize(1280, 800), extras);
    ASSERT_NE(vantrel::test::readyHomeIn(*client.window, kIsland, 120000), nullptr);
    const auto voiceRooms = client.container->read(voiceRoomsControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().isLoaded(); }, 60000));
    ASSERT_TRUE(awaitResult(voiceRooms->enterRoom(kRoom), 60000));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().runtimeStatus.micEnabled; }, 60000));
    // The connection texts the person is shown, as they change.
    const std::shared_ptr<VoiceRuntime> runtime = client.container->read(voiceRuntimeProvider.handle());
    QStringList shown;
    const async::Subscription watching = runtime->onStatus([&](const VoiceRuntimeStatus &status) {
        const QString message = status.message.value_or(QString());
        if (!message.isEmpty() && (shown.isEmpty() || shown.last() != message))
            shown.append(message);
    });
    say("entered");
    vantrel::test::ParentCommands commands;
    for (;;) {
        std::string command;
        ASSERT_TRUE(waitUntil([&] { return !(command = commands.next()).empty(); }, 600000));
        if (command.rfind("record ", 0) == 0) {
            const int ms = std::stoi(command.substr(7));
            shown.clear();
            const std::unique_ptr<QProcess> recorder = sound.startRecorder();
            ASSERT_NE(recorder, nullptr);
            const qint64 wanted = qint64(SoundServer::kMonitorRate) * ms / 1000 * 2;
            QByteArray bytes;
            qint64 began = 0;
            waitUntil([&] {
                const QByteArray got = recorder->readAllStandardOutput();
                if (!got.isEmpty() && began == 0)
                    began = QDateTime::currentMSecsSinceEpoch() - got.size() * 1000 / 2 / SoundServer::kMonitorRate;
                bytes += got;
                return bytes.size() >= wanted;
            }, ms + 5000);
            recorder->kill();
            recorder->waitForFinished(3000);
            QList<qint16> samples(qsizetype(std::min<qint64>(bytes.size(), wanted) / 2));
            std::memcpy(samples.data(), bytes.constData(), size_t(samples.size()) * 2);
            std::string line = "levels " + std::to_string(began);
            for (const double level : vantrel::test::frameLevels(samples, SoundServer::kMonitorRate, listensFor)) {
                char text[16];
                std::snprintf(text, sizeof text, " %.4f", level);
                line += text;
            }
            say("shown " + shown.join(QStringLiteral(" | ")).toStdString());
            say(line);
        } else if (command == "leave") {
            awaitResult(voiceRooms->leave(kRoom));
            say("left");
            return;
        }
    }
}

// One client process on its test host, talked to over its standard input and output.
struct Peer {
    QProcess process;
    QByteArray said;

    void start(const QStringList &launcher, const QString &setting)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kPeerSetting), setting);
        environment.remove(QStringLiteral("PULSE_SERVER")); // each starts its own
        process.setProcessEnvironment(environment);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] { said += process.readAllStandardOutput(); });
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(launcher.first(), launcher.mid(1) + QStringList{QCoreApplication::applicationFilePath(),
                                                                       QStringLiteral("--gtest_filter=VoiceNetworkFaultsChild.SpeaksAndListens")});
    }
    void command(const std::string &line)
    {
        process.write((line + "\n").c_str());
    }
    // The rest of the line after the first "VOICE-NET <word>" said since the last take; none
    // when none came within `ms`.
    std::optional<QByteArray> take(const QByteArray &word, int ms)
    {
        const QByteArray mark = "VOICE-NET " + word;
        std::optional<QByteArray> line;
        waitUntil([&] {
            const qsizetype at = said.indexOf(mark);
            const qsizetype end = at < 0 ? -1 : said.indexOf('\n', at);
            if (end < 0)
                return false;
            line = said.mid(at + mark.size(), end - at - mark.size()).trimmed();
            said.remove(0, end + 1);
            return true;
        }, ms);
        return line;
    }
    ~Peer()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

struct Recording {
    qint64 began = 0;
    QList<double> levels;
};

Recording parseRecording(const QByteArray &line)
{
    Recording recording;
    const QList<QByteArray> words = line.split(' ');
    recording.began = words.value(0).toLongLong();
    for (qsizetype i = 1; i < words.size(); ++i)
        recording.levels.append(words[i].toDouble());
    return recording;
}

void print(const char *scenario, const char *direction, const vantrel::test::VoiceFigures &figures, bool healed)
{
    std::printf("NETWORK-FAULTS voice %-14s %-6s tone present %5.1f %%  longest silence %5d ms", scenario, direction, figures.present * 100,
                figures.longestSilenceMs);
    if (healed)
        std::printf("  sound again %5d ms after healing", figures.backAfterHealMs);
    std::printf("\n");
    std::fflush(stdout);
}

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST(VoiceNetworkFaultsTest, TwoClientsThroughLossAndAPartition)
{
    vantrel::test::NetworkBed bed({QStringLiteral("svc"), QStringLiteral("a"), QStringLiteral("b")}, 280);
    ASSERT_TRUE(bed.isUp()) << bed.startupError().toStdString();
    {
        vantrel::test::LocalService::Options options;
        options.host = bed.address(QStringLiteral("svc"));
        options.launcher = bed.launcher(QStringLiteral("svc"));
        vantrel::test::LocalService service(options);
        ASSERT_TRUE(service.isRunning()) << service.startupError().toStdString();
        const QString at = options.host + u' ' + QString::number(service.port()) + u' ';
        Peer a;
        Peer b;
        a.start(bed.launcher(QStringLiteral("a")), at + QString::fromLatin1(kThirdToken) + QStringLiteral(" 440 880"));
        b.start(bed.launcher(QStringLiteral("b")), at + QString::fromLatin1(vantrel::test::LocalService::sampleToken) + QStringLiteral(" 880 440"));
        ASSERT_TRUE(a.take("entered", 180000).has_value()) << "A did not enter the room";
        ASSERT_TRUE(b.take("entered", 180000).has_value()) << "B did not enter the room";

        // Both record at once: A's sound at B ("A->B") and B's at A ("B->A").
        constexpr int kRecordMs = 6000;
        QByteArray shownAtA;
        QByteArray shownAtB;
        const auto record = [&](int ms, const std::function<void()> &meanwhile = {}) {
            a.command("record " + std::to_string(ms));
            b.command("record " + std::to_string(ms));
            if (meanwhile)
                meanwhile();
            shownAtB = b.take("shown", ms + 20000).value_or("(no answer)");
            shownAtA = a.take("shown", ms + 20000).value_or("(no answer)");
            return std::pair{parseRecording(b.take("levels", 5000).value_or(QByteArray())), parseRecording(a.take("levels", 5000).value_or(QByteArray()))};
        };
        // The tone's steady level in the 0 % run; a frame holds the tone from a third of it on.
        double thresholdAtB = 0;
        double thresholdAtA = 0;
        for (const int loss : {0, 10, 20}) {
            ASSERT_TRUE(bed.setLoss(QStringLiteral("a"), loss));
            pause(1500);
            const auto [atB, atA] = record(kRecordMs);
            ASSERT_FALSE(atB.levels.isEmpty());
            ASSERT_FALSE(atA.levels.isEmpty());
            if (loss == 0) {
                thresholdAtB = vantrel::test::medianOf(atB.levels) / 3;
                thresholdAtA = vantrel::test::medianOf(atA.levels) / 3;
                std::printf("NETWORK-FAULTS voice steady levels A->B %.4f B->A %.4f\n", thresholdAtB * 3, thresholdAtA * 3);
            }
            const auto toB = vantrel::test::voiceFigures(atB.levels, thresholdAtB);
            const auto toA = vantrel::test::voiceFigures(atA.levels, thresholdAtA);
            const std::string scenario = std::to_string(loss) + " % loss";
            print(scenario.c_str(), "A->B", toB, false);
            print(scenario.c_str(), "B->A", toA, false);
            if (loss == 0) {
                EXPECT_GT(toB.present, 0.95) << "A is heard at B over a clean network";
                EXPECT_GT(toA.present, 0.95) << "B is heard at A over a clean network";
            } else {
                EXPECT_GT(toB.present, 0.5) << loss << " % loss";
                EXPECT_GT(toA.present, 0.5) << loss << " % loss";
            }
        }
        ASSERT_TRUE(bed.setLoss(QStringLiteral("a"), 0));
        pause(1500);

        // A 5 s partition of A, 2 s into a 14 s recording, and its healing.
        qint64 healedAt = 0;
        const auto [atB, atA] = record(14000, [&] {
            pause(2000);
            ASSERT_TRUE(bed.partition(QStringLiteral("a")));
            pause(5000);
            ASSERT_TRUE(bed.heal(QStringLiteral("a")));
            healedAt = QDateTime::currentMSecsSinceEpoch();
        });
        ASSERT_NE(healedAt, 0);
        const auto healFrame = [&](const Recording &recording) { return int((healedAt - recording.began) / vantrel::test::kVoiceFrameMs); };
        const auto toB = vantrel::test::voiceFigures(atB.levels, thresholdAtB, healFrame(atB));
        const auto toA = vantrel::test::voiceFigures(atA.levels, thresholdAtA, healFrame(atA));
        print("5 s partition", "A->B", toB, true);
        print("5 s partition", "B->A", toA, true);
        std::printf("NETWORK-FAULTS voice 5 s partition shown at A: %s\nNETWORK-FAULTS voice 5 s partition shown at B: %s\n",
                    shownAtA.isEmpty() ? "(no change)" : shownAtA.constData(), shownAtB.isEmpty() ? "(no change)" : shownAtB.constData());
        EXPECT_GE(toB.backAfterHealMs, 0) << "A is heard at B again after the healing";
        EXPECT_GE(toA.backAfterHealMs, 0) << "B is heard at A again after the healing";
        EXPECT_LT(toB.longestSilenceMs, 13000);

        a.command("leave");
        b.command("leave");
        EXPECT_TRUE(a.take("left", 30000).has_value());
        EXPECT_TRUE(b.take("left", 30000).has_value());
        EXPECT_TRUE(a.process.waitForFinished(30000));
        EXPECT_TRUE(b.process.waitForFinished(30000));
        EXPECT_EQ(a.process.exitCode(), 0);
        EXPECT_EQ(b.process.exitCode(), 0);
    }
    // The clients, their sound servers and the service have ended: nothing runs on the test hosts.
    EXPECT_EQ(bed.runningProcesses(), 0);
    bed.tearDown();
    EXPECT_TRUE(bed.namespaces().isEmpty()) << bed.namespaces().join(u' ').toStdString();
}

} // namespace
