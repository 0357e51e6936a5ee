/*
 * Measures how voice gets through a call while one participant's link is delayed, lossy or cut. A
 * driver builds the network hosts, starts the service and two peer processes, and sends the peers
 * text commands. Each peer, recognised by an environment setting, enters the room with a real
 * client, records what its sink plays and answers with tagged lines of tone levels per 20 ms
 * frame. The driver turns those levels into figures for each direction, and adds what each user
 * sent the service according to its request log. Every speaker has a tone of its own, which is how
 * one recording tells the voices apart.
 */
#include "support/voice_network_call.h"

#include "core/livekit/voice_runtime_provider.h"
#include "features/voice_rooms/voice_rooms_providers.h"
#include "base/async/qt_scheduler.h"
#include "shared/json/json.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/bed_peer.h"
#include "support/network_bed.h"
#include "support/parent_commands.h"
#include "support/sound_server.h"
#include "support/test_paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace vantrel::test {

namespace {

// NodePeer's token request spells out these two ids joined by a hyphen, so a change here has to be
// made there too, or the third person joins another room.
const QString kIsland = QStringLiteral("isl_tinglan_0001");
const QString kRoom = QStringLiteral("vr_night_talk");
constexpr const char *kThirdToken = "vantrel-third-token";
// "<host> <port> <token> <speaks Hz> <listens for Hz>[,<and for Hz>]"
constexpr const char *kPeerSetting = "VANTREL_VOICE_NETWORK_PEER";
// The bed's own time limit: longer than any run of scenarios, short enough to clean up soon.
constexpr int kBedLimitSeconds = 900;
// A tone that plays stands this far above the noise floor of a frame.
constexpr double kHeard = 0.01;
// Differs from the 440 and 880 Hz of the two peers. A 20 ms frame separates tones about 50 Hz
// apart, so with 220 Hz between neighbours each voice is measured on its own.
constexpr int kThirdHz = 660;

// The flush matters: standard output to a pipe is block buffered, and the driver would otherwise
// wait for a line still held in this process.
void say(const std::string &line)
{
    std::printf("VOICE-NET %s\n", line.c_str());
    std::fflush(stdout);
}

// What the listener's sink played for `ms`, recorded without stopping the event loop, and when
// (ms since the epoch) its first sample was played.
std::pair<QList<qint16>, qint64> recordFor(const SoundServer &sound, int ms)
{
    // Without a recorder the pair is empty. The peer then reports no levels, which the driver
    // treats as a missing recording.
    const std::unique_ptr<QProcess> recorder = sound.startRecorder();
    if (!recorder)
        return {};
    // In bytes, two per sample: 1000 ms at 16000 Hz is 32000.
    const qint64 wanted = qint64(SoundServer::kMonitorRate) * ms / 1000 * 2;
    QByteArray bytes;
    qint64 began = 0;
    waitUntil([&] {
        const QByteArray got = recorder->readAllStandardOutput();
        // The first chunk had already been played when it arrived, so its own length is taken off
        // the clock: 3200 bytes are 1600 samples, or 100 ms. The driver needs this start time to
        // place the healing within the recording.
        if (!got.isEmpty() && began == 0)
            began = QDateTime::currentMSecsSinceEpoch() - got.size() * 1000 / 2 / SoundServer::kMonitorRate;
        bytes += got;
        return bytes.size() >= wanted;
    }, ms + 5000);
    recorder->kill();
    recorder->waitForFinished(3000);
    // Cuts off what arrived beyond the wanted length, and an odd last byte. When the wait ran out
    // first, the shorter recording is returned as it is.
    QList<qint16> samples(qsizetype(std::min<qint64>(bytes.size(), wanted) / 2));
    std::memcpy(samples.data(), bytes.constData(), size_t(samples.size()) * 2);
    return {samples, began};
}

// The third person: the conferencing service's own node client on its test host, sending a tone
// until its standard input closes.
struct NodePeer {
    QProcess process;
    // Everything the client has printed so far. The start looks for its marker lines in it, and
    // the driver quotes it when the join fails.
    QByteArray said;

    // A token of the room for it from the service's control routes, then it joins and publishes;
    // false when it cannot.
    bool start(const QStringList &launcher, const QString &host, int port)
    {
        // The launcher is a command prefix that runs a program on a given host: its first word is
        // the program and the rest are arguments placed before node's own.
        QProcess token;
        const QString fetchToken = QStringLiteral(
            "fetch('http://%1:%2/__control/conference/token',{method:'POST',headers:{'content-type':'application/json'},"
            "body:JSON.stringify({room:'isl_tinglan_0001-vr_night_talk',identity:'third-person'})})"
            ".then(r=>r.json()).then(j=>console.log(j.data.token))").arg(host).arg(port);
        token.start(launcher.first(), launcher.mid(1) + QStringList{QStringLiteral("node"), QStringLiteral("-e"), fetchToken});
        if (!token.waitForFinished(30000) || token.exitCode() != 0)
            return false;
        const QString issued = QString::fromLatin1(token.readAllStandardOutput()).trimmed();
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] { said += process.readAllStandardOutput(); });
        // Forwards only standard error to the test's output; standard output stays readable for
        // the marker lines.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(launcher.first(), launcher.mid(1) + QStringList{QStringLiteral("node"), sourcePath(QStringLiteral("tests/service/rtc_node_peer.mjs")),
                                                                     QStringLiteral("ws://%1:%2").arg(host).arg(port), issued,
                                                                     QString::number(kThirdHz)});
        if (!process.waitForStarted(10000))
            return false;
        // Either marker ends the wait, so a reported failure does not use up the full minute. The
        // answer then depends on the published marker alone.
        waitUntil([&] { return said.contains("RTC-NODE published") || said.contains("RTC-NODE failed"); }, 60000);
        return said.contains("RTC-NODE published");
    }
    ~NodePeer()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        // Closing its standard input is the client's signal to end. It gets 10 s to do so by
        // itself before it is killed.
        process.closeWriteChannel();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// What the user of `token` sent the service after its log's entry `since` (service_writes.mjs, run
// on the service's host); `since` becomes the log's last entry.
VoiceNetworkResult::Sent sentSince(const NetworkBed &bed, const QString &url, const char *token, int &since)
{
    // On failure the note goes into `repeated`, where a reader of the results sees it, and `since`
    // stays put, so the next reading covers the same entries again.
    VoiceNetworkResult::Sent sent;
    const QStringList launcher = bed.launcher(QStringLiteral("svc"));
    QProcess reader;
    reader.start(launcher.first(), launcher.mid(1) + QStringList{QStringLiteral("node"), sourcePath(QStringLiteral("tests/support/service_writes.mjs")),
                                                                url, QString::fromLatin1(token), QString::number(since)});
    if (!reader.waitForFinished(30000) || reader.exitCode() != 0) {
        sent.repeated.append(QStringLiteral("(the request log could not be read)"));
        return sent;
    }
    // With exceptions off, output that is not JSON gives a discarded value, which the object check
    // below turns away.
    const nlohmann::json summary = nlohmann::json::parse(reader.readAllStandardOutput().toStdString(), nullptr, false);
    if (!summary.is_object()) {
        sent.repeated.append(QStringLiteral("(the request log could not be read)"));
        return sent;
    }
    // Keeps the old position when the summary has no "seq".
    since = summary.value("seq", since);
    sent.handshakes = summary.value("handshakes", 0);
    sent.writes = summary.value("writes", 0);
    QStringList events;
    // Flattens the counts into one line: an entry "x" with the number 2 becomes "x 2". A count
    // that is not a number reads as 0.
    if (const auto named = summary.find("events"); named != summary.end() && named->is_object()) {
        for (const auto &[name, count] : named->items())
            events.append(QStringLiteral("%1 %2").arg(QString::fromStdString(name)).arg(count.is_number() ? count.get<int>() : 0));
    }
    sent.events = events.join(QStringLiteral(", "));
    if (const auto repeated = summary.find("repeated"); repeated != summary.end() && repeated->is_array()) {
        for (const auto &line : *repeated)
            sent.repeated.append(QString::fromStdString(line.is_string() ? line.get<std::string>() : line.dump()));
    }
    return sent;
}

void printSent(const QString &scenario, const char *who, const VoiceNetworkResult::Sent &sent)
{
    std::printf("NETWORK-FAULTS realtime %-24s %s: %d handshakes, %d writes, repeated %s; events: %s\n", scenario.toUtf8().constData(),
                who, sent.handshakes, sent.writes,
                sent.repeated.isEmpty() ? "none" : sent.repeated.join(QStringLiteral(" | ")).toUtf8().constData(),
                sent.events.isEmpty() ? "none" : sent.events.toUtf8().constData());
    std::fflush(stdout);
}

// A peer's answer as the driver reads it: when the first sample played, in ms since the epoch, and
// one level for each 20 ms frame after that.
struct Recording {
    qint64 began = 0;
    QList<double> levels;
};

// Takes the text after the tag: the start time, then the levels, separated by single spaces. An
// empty text gives time 0 and no levels, so callers can pass a missing answer straight in.
Recording parseRecording(const QByteArray &line)
{
    Recording recording;
    const QList<QByteArray> words = line.split(' ');
    recording.began = words.value(0).toLongLong();
    for (qsizetype i = 1; i < words.size(); ++i)
        recording.levels.append(words[i].toDouble());
    return recording;
}

void print(const QString &scenario, const char *direction, const VoiceFigures &figures, bool healed)
{
    std::printf("NETWORK-FAULTS voice %-26s %-4s tone present %5.1f %%  longest silence %5d ms", scenario.toUtf8().constData(), direction,
                figures.present * 100, figures.longestSilenceMs);
    if (healed)
        std::printf("  sound again %5d ms after healing", figures.backAfterHealMs);
    std::printf("\n");
    std::fflush(stdout);
}

// Waits in an event loop of its own, so output from the child processes is still handled
// meanwhile, which a plain sleep would hold up.
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

bool isVoiceNetworkPeer()
{
    return !qEnvironmentVariableIsEmpty(kPeerSetting);
}

// The body of a peer process: it enters the room, then obeys commands until told to leave. A
// failed ASSERT returns from here early, so the driver's wait for the next line runs out.
void runVoiceNetworkPeer()
{
    // For example "<host> <port> <token> 440 880,660" speaks at 440 Hz, listens for 880 and also
    // for 660. Without the comma the last value becomes 0, and no third-levels line is sent.
    const QStringList setting = QString::fromLocal8Bit(qgetenv(kPeerSetting)).split(u' ');
    ASSERT_EQ(setting.size(), 5);
    const QString host = setting[0];
    const int port = setting[1].toInt();
    const QByteArray token = setting[2].toLatin1();
    const QStringList listened = setting[4].split(u',');
    const double listensFor = listened[0].toDouble();
    const double alsoFor = listened.value(1).toDouble();
    // Has to exist before the client, because Qt Multimedia connects once to the server that
    // PULSE_SERVER names. Declared earlier, it also outlives the client. The live source is
    // plugged in before it is made the default, since it must be there to be chosen.
    SoundServer sound(setting[3].toInt());
    ASSERT_TRUE(sound.isRunning()) << sound.startupError().toStdString();
    ASSERT_TRUE(sound.plugLiveSine() && sound.setDefaultSource(QString::fromLatin1(SoundServer::kLiveSineSource)));
    if (token == kThirdToken) {
        ASSERT_TRUE(chooseDefaultIsland(host, port, token, kIsland));
    }
    async::QtScheduler scheduler;
    AppContainerExtras extras;
    extras.serviceHost = host;
    AppClient client(scheduler, port, QString::fromLatin1(token), QSize(1280, 800), extras);
    // Each wait below is the precondition of the next step: home shown, rooms loaded, room
    // entered, microphone on. "entered" is therefore said only once this peer can be heard.
    ASSERT_NE(readyHomeIn(*client.window, kIsland, 120000), nullptr);
    const auto voiceRooms = client.container->read(voiceRoomsControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().isLoaded(); }, 60000));
    ASSERT_TRUE(awaitResult(voiceRooms->enterRoom(kRoom), 60000));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().runtimeStatus.micEnabled; }, 60000));
    // The connection texts the person is shown, as they change.
    const std::shared_ptr<VoiceRuntime> runtime = client.container->read(voiceRuntimeProvider.handle());
    QStringList shown;
    // Must stay in a variable for as long as the commands run. Empty texts and repeats are
    // skipped: "x", "", "x" is kept as one "x". It is declared after `shown`, so it ends before
    // the list it writes to.
    const async::Subscription watching = runtime->onStatus([&](const VoiceRuntimeStatus &status) {
        const QString message = status.message.value_or(QString());
        if (!message.isEmpty() && (shown.isEmpty() || shown.last() != message))
            shown.append(message);
    });
    say("entered");
    ParentCommands commands;
    for (;;) {
        std::string command;
        // Polls for a command while the client's events keep running, which keeps the call alive.
        // Ten minutes without a command fail the peer.
        ASSERT_TRUE(waitUntil([&] { return !(command = commands.next()).empty(); }, 600000));
        if (command.rfind("record ", 0) == 0) {
            // Starts afresh, so the answer holds only the texts that appeared during this
            // recording.
            shown.clear();
            const auto [samples, began] = recordFor(sound, std::stoi(command.substr(7)));
            std::string line = "levels " + std::to_string(began);
            // One level for each 20 ms: a recording of 1000 ms gives 50 frames of 320 samples. A
            // trailing part of a frame is dropped.
            for (const double level : frameLevels(samples, SoundServer::kMonitorRate, listensFor)) {
                char text[16];
                std::snprintf(text, sizeof text, " %.4f", level);
                line += text;
            }
            // The answers go out as shown, levels, third-levels, the order in which the driver
            // takes them.
            say("shown " + shown.join(QStringLiteral(" | ")).toStdString());
            say(line);
            if (alsoFor > 0) {
                std::string third = "third-levels " + std::to_string(began);
                for (const double level : frameLevels(samples, SoundServer::kMonitorRate, alsoFor)) {
                    char text[16];
                    std::snprintf(text, sizeof text, " %.4f", level);
                    third += text;
                }
                say(third);
            }
        } else if (command == "leave") {
            awaitResult(voiceRooms->leave(kRoom));
            say("left");
            return;
        }
    }
}

// Results are appended scenario by scenario. An ASSERT that fails returns at once, so `results`
// then holds just the scenarios completed before it.
void runVoiceNetworkCall(const VoiceNetworkLink &link, const std::vector<VoiceNetworkScenario> &scenarios,
                         const QString &peerFilter, std::vector<VoiceNetworkResult> &results)
{
    QStringList hosts{QStringLiteral("svc"), QStringLiteral("a"), QStringLiteral("b")};
    if (link.thirdPerson)
        hosts.append(QStringLiteral("c"));
    NetworkBed bed(hosts, kBedLimitSeconds);
    ASSERT_TRUE(bed.isUp()) << bed.startupError().toStdString();
    // Only A's link is delayed, and before anything connects, so the whole call, joining included,
    // runs under it.
    if (link.delayMs > 0) {
        ASSERT_TRUE(bed.setDelay(QStringLiteral("a"), link.delayMs, link.jitterMs));
    }
    {
        // This block bounds the lifetime of the service and the peers: they are destroyed at its
        // end, before the hosts are checked for leftover processes.
        LocalService::Options options;
        options.host = bed.address(QStringLiteral("svc"));
        options.launcher = bed.launcher(QStringLiteral("svc"));
        LocalService service(options);
        ASSERT_TRUE(service.isRunning()) << service.startupError().toStdString();
        const QString at = options.host + u' ' + QString::number(service.port()) + u' ';
        BedPeer a("VOICE-NET");
        BedPeer b("VOICE-NET");
        const QString third = link.thirdPerson ? QStringLiteral(",%1").arg(kThirdHz) : QString();
        // The tones are crossed: A speaks 440 Hz and listens for 880, B the reverse. What A
        // measures is therefore B's voice and not its own. With a third person both lists end in
        // ",660".
        a.start(bed.launcher(QStringLiteral("a")), QString::fromLatin1(kPeerSetting), at + QString::fromLatin1(kThirdToken) + QStringLiteral(" 440 880") + third, peerFilter);
        b.start(bed.launcher(QStringLiteral("b")), QString::fromLatin1(kPeerSetting), at + QString::fromLatin1(LocalService::sampleToken) + QStringLiteral(" 880 440") + third,
                peerFilter);
        ASSERT_TRUE(a.take("entered", 180000).has_value()) << "A did not enter the room";
        ASSERT_TRUE(b.take("entered", 180000).has_value()) << "B did not enter the room";
        NodePeer c;
        if (link.thirdPerson) {
            ASSERT_TRUE(c.start(bed.launcher(QStringLiteral("c")), options.host, service.port()))
                << "the third person did not join: " << c.said.toStdString();
        }

        // Entered is not yet heard: the first scenario starts once each hears the other.
        bool hearEachOther = false;
        // Up to 30 rounds of one second of sound each. A median above kHeard means the tone was
        // there in at least half of the frames; an empty recording has median 0 and counts as not
        // heard.
        for (int second = 0; second < 30 && !hearEachOther; ++second) {
            a.command("record 1000");
            b.command("record 1000");
            (void)a.take("shown", 20000);
            (void)b.take("shown", 20000);
            const Recording atA = parseRecording(a.take("levels", 5000).value_or(QByteArray()));
            const Recording atB = parseRecording(b.take("levels", 5000).value_or(QByteArray()));
            hearEachOther = medianOf(atA.levels) > kHeard && medianOf(atB.levels) > kHeard;
            if (link.thirdPerson) {
                const Recording thirdAtA = parseRecording(a.take("third-levels", 5000).value_or(QByteArray()));
                const Recording thirdAtB = parseRecording(b.take("third-levels", 5000).value_or(QByteArray()));
                hearEachOther = hearEachOther && medianOf(thirdAtA.levels) > kHeard && medianOf(thirdAtB.levels) > kHeard;
            }
        }
        ASSERT_TRUE(hearEachOther) << "A and B do not hear each other (and the third person) within 30 s";
        double thresholdAtB = 0;
        double thresholdAtA = 0;
        double thirdThresholdAtA = 0;
        double thirdThresholdAtB = 0;
        const QString url = QStringLiteral("http://") + options.host + u':' + QString::number(service.port());
        // The last log entry already counted. The first reading starts from the beginning of the
        // log and moves it past the traffic of joining, which would otherwise be charged to the
        // first scenario.
        int seen = 0;
        printSent(QStringLiteral("entering the room"), "A", sentSince(bed, url, kThirdToken, seen)); // what came before the first scenario
        for (const VoiceNetworkScenario &scenario : scenarios) {
            // Set anew for each scenario, so the loss of the one before does not carry over. The
            // pause lets the call settle under it before the recording starts.
            ASSERT_TRUE(bed.setLoss(QStringLiteral("a"), scenario.lossPercent));
            pause(1500);
            // Both record at once: A's sound at B and B's at A.
            a.command("record " + std::to_string(scenario.recordMs));
            b.command("record " + std::to_string(scenario.recordMs));
            qint64 healedAt = -1;
            if (scenario.partitionMs > 0) {
                // The cut falls inside the recording, after about 2 s of undisturbed sound.
                // recordMs must therefore exceed 2000 plus partitionMs, with room for the sound to
                // return, or backAfterHealMs stays -1.
                pause(2000);
                ASSERT_TRUE(bed.partition(QStringLiteral("a")));
                pause(scenario.partitionMs);
                ASSERT_TRUE(bed.heal(QStringLiteral("a")));
                healedAt = QDateTime::currentMSecsSinceEpoch();
            }
            VoiceNetworkResult result;
            result.scenario = scenario.name;
            // The long wait is for this first line, which comes once the recording is over; the
            // levels follow directly, so 5 s are enough for them. "(no answer)" differs from an
            // empty text, which means that no message appeared.
            result.shownAtB = b.take("shown", scenario.recordMs + 20000).value_or("(no answer)");
            result.shownAtA = a.take("shown", scenario.recordMs + 20000).value_or("(no answer)");
            const Recording atB = parseRecording(b.take("levels", 5000).value_or(QByteArray()));
            const Recording atA = parseRecording(a.take("levels", 5000).value_or(QByteArray()));
            ASSERT_FALSE(atB.levels.isEmpty()) << "no recording at B";
            ASSERT_FALSE(atA.levels.isEmpty()) << "no recording at A";
            Recording thirdAtA;
            Recording thirdAtB;
            if (link.thirdPerson) {
                thirdAtB = parseRecording(b.take("third-levels", 5000).value_or(QByteArray()));
                thirdAtA = parseRecording(a.take("third-levels", 5000).value_or(QByteArray()));
                ASSERT_FALSE(thirdAtA.levels.isEmpty() || thirdAtB.levels.isEmpty()) << "no recording of the third person";
            }
            // The first scenario sets the scale for all later ones, so it should be one with
            // steady sound. A third of its median is the threshold: a steady level of 0.12 makes
            // 0.04, and weaker frames count as silence.
            if (thresholdAtB == 0) {
                thresholdAtB = medianOf(atB.levels) / 3;
                thresholdAtA = medianOf(atA.levels) / 3;
                thirdThresholdAtA = medianOf(thirdAtA.levels) / 3;
                thirdThresholdAtB = medianOf(thirdAtB.levels) / 3;
                std::printf("NETWORK-FAULTS voice steady levels (%s): A at B %.4f, B at A %.4f\n", scenario.name.toUtf8().constData(),
                            thresholdAtB * 3, thresholdAtA * 3);
            }
            // Turns the healing time into a frame index of the given recording: healed 7000 ms
            // after it began is frame 350. Each recording has its own start, so the index is
            // worked out separately for each. -1 says that nothing was cut.
            const auto healFrame = [&](const Recording &recording) {
                return healedAt < 0 ? -1 : int((healedAt - recording.began) / kVoiceFrameMs);
            };
            result.toB = voiceFigures(atB.levels, thresholdAtB, healFrame(atB));
            result.toA = voiceFigures(atA.levels, thresholdAtA, healFrame(atA));
            print(scenario.name, "A->B", result.toB, healedAt >= 0);
            print(scenario.name, "B->A", result.toA, healedAt >= 0);
            if (link.thirdPerson) {
                result.thirdToA = voiceFigures(thirdAtA.levels, thirdThresholdAtA, healFrame(thirdAtA));
                result.thirdToB = voiceFigures(thirdAtB.levels, thirdThresholdAtB, healFrame(thirdAtB));
                print(scenario.name, "C->A", result.thirdToA, healedAt >= 0);
                print(scenario.name, "C->B", result.thirdToB, healedAt >= 0);
            }
            // sentSince moves the position it is given, so B's reading gets a copy. Starting from
            // the position A's reading leaves behind would skip B's requests of this scenario.
            int seenByB = seen;
            result.sentByA = sentSince(bed, url, kThirdToken, seen);
            result.sentByB = sentSince(bed, url, LocalService::sampleToken, seenByB);
            printSent(scenario.name, "A", result.sentByA);
            printSent(scenario.name, "B", result.sentByB);
            std::printf("NETWORK-FAULTS voice %-26s shown at A: %s; at B: %s\n", scenario.name.toUtf8().constData(),
                        result.shownAtA.isEmpty() ? "(no change)" : result.shownAtA.constData(),
                        result.shownAtB.isEmpty() ? "(no change)" : result.shownAtB.constData());
            results.push_back(result);
        }
        // Clears the loss so that both peers leave over a link that drops nothing. From here on
        // the checks are EXPECTs, so one failure does not keep the later ones and the teardown
        // from running.
        ASSERT_TRUE(bed.setLoss(QStringLiteral("a"), 0));
        a.command("leave");
        b.command("leave");
        EXPECT_TRUE(a.take("left", 30000).has_value());
        EXPECT_TRUE(b.take("left", 30000).has_value());
        // waitForFinished returns false for a process that has already ended, hence the look at
        // the state first.
        EXPECT_TRUE(a.process.state() == QProcess::NotRunning || a.process.waitForFinished(30000));
        EXPECT_TRUE(b.process.state() == QProcess::NotRunning || b.process.waitForFinished(30000));
        EXPECT_EQ(a.process.exitCode(), 0);
        EXPECT_EQ(b.process.exitCode(), 0);
    }
    // The clients, their sound servers and the service have ended: nothing runs on the hosts.
    for (const QString &host : hosts)
        EXPECT_EQ(bed.runningProcesses(host), 0) << host.toStdString();
    // The namespaces are listed only after the teardown, to show that it removed them.
    bed.tearDown();
    EXPECT_TRUE(bed.namespaces().isEmpty()) << bed.namespaces().join(u' ').toStdString();
}

} // namespace vantrel::test
