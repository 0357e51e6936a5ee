// The media layer's costs, each beside its reference in the same run, on a private X display of
// 1280×720 (the capture's source):
//
//   VANTREL_XVFB_SCREEN=1280x720x24 tests/support/run_under_xvfb.sh
//     build/bench/media_layer/vantrel_media_layer_bench [rounds]
//
// 1. CPU of sharing a screen: the display (a desktop with a moving 320×180 picture, painted by
//    the receiving process) captured at 1280×720 and 30 frames per second, encoded, encrypted
//    with AES-GCM frame encryption and sent to 1 and to 4 peers, beside the same pipeline
//    without encryption and beside the floor: gst-launch-1.0 capturing the same desktop into one
//    encoder of the same settings (nothing sent); H.264 and VP8. The peers decode in a process of their own (this program
//    again), so the figure is the sending process's CPU time per second of wall time (1.0 = one
//    core busy), with the frames each peer was sent per second and the CPU per frame sent (the
//    figure that holds when a busy machine makes the encoders drop frames).
// 2. Paint to decode: the time from a colour painted on a captured window to the first frame of
//    that colour decoded by a second, encrypted connection in the same process over loopback,
//    beside the time to the same colour's first captured frame (the capture alone).
// 3. Audio: the time from a tone's first samples handed to a track to the first loud samples
//    decoded by the second connection (Opus over loopback, the receiver's jitter buffer
//    included), beside the same samples through Opus encoding and decoding alone. The tone is
//    handed over in 20 ms chunks, one Opus frame each, so both figures leave out the up to 20 ms
//    an encoder waits for a frame to fill (the same on both paths).
// Rounds alternate the configurations (ABBA); medians are printed with the spread.
// VANTREL_BENCH_ONLY=cpu|paint|audio|H264|VP8 runs one part; VANTREL_BENCH_STATS=1 writes the
// RTP statistics of each CPU round's first sender and of each paint round to stderr.

#include "bench_peers.h"

#include "base/async/qt_scheduler.h"
#include "platform/webrtc/gst/gst_media_engine.h"
#include "platform/webrtc/gst/gst_runtime.h"
#include "platform/webrtc/media_engine.h"
#include "support/async_wait.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QProcess>
#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <numbers>
#include <thread>

using namespace webrtc;
using namespace bench_media;
using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

namespace {

// The sender and the receivers run this same program, so both sides build the same key and salt
// from these constants and no key crosses the channel.
const QByteArray kKey(32, '\x5a');
const QByteArray kSalt("vantrel-bench-salt");
const QString kSharer = QStringLiteral("sharer");
constexpr int kRate = 48000;
// One Opus frame (the encoders' frame-size=20): a tone that starts with a chunk starts with a frame,
// so the figures hold no wait of the encoder for the rest of a frame, which would differ from
// round to round with where the tone fell in it.
constexpr int kChunk = kRate / 50; // 20 ms

// The condition is never true, so the wait lasts its full time. It goes through waitUntil() rather
// than a sleep because sockets, timers and windows need their events handled meanwhile.
void pause(int ms)
{
    waitUntil([] { return false; }, ms);
}

// User plus system time of the whole process, with its encoder and network threads. RUSAGE_SELF
// leaves child processes out, so the receivers' decoding is not counted.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Null when GStreamer does not start; callers must check before using the engine.
std::unique_ptr<MediaEngine> startEngine()
{
    if (!gst::startGStreamer()) {
        return nullptr;
    }
    return std::make_unique<gst::GstMediaEngine>(std::make_shared<async::QtScheduler>());
}

// Every call builds a fresh provider. Two of them work together because the participant's name,
// the key index 0, the key and the salt are the same on both sides; a change to one of these must
// reach both.
std::shared_ptr<KeyProvider> sharerKeys(MediaEngine &engine)
{
    KeyProviderOptions options;
    options.ratchetSalt = kSalt;
    auto keys = engine.createKeyProvider(options);
    keys->setKey(kSharer, 0, kKey);
    return keys;
}

// Sums one field over the video reports of the given type. A report without the field adds 0, so a
// missing statistic looks the same as no frames.
qint64 videoStat(const QList<RtcStatsReport> &reports, const QString &type, const QString &field)
{
    qint64 sum = 0;
    for (const RtcStatsReport &report : reports) {
        if (report.type == type && report.values.value(QStringLiteral("kind")).toString() == QLatin1String("video")) {
            sum += report.values.value(field).toLongLong();
        }
    }
    return sum;
}

// A desktop: a still background of text-like lines and a picture that moves across it.
class DesktopWindow final : public QWidget {
public:
    DesktopWindow()
    {
        setWindowFlag(Qt::FramelessWindowHint);
        setGeometry(0, 0, 1280, 720);
        _background = QImage(size(), QImage::Format_RGB32);
        _background.fill(QColor(236, 238, 242));
        QPainter painter(&_background);
        for (int y = 40; y < height(); y += 22) {
            // The blocks vary by arithmetic on n, not by chance, so every run draws and encodes
            // the same desktop. In the first row n is 40: the first block is 20 + 2120 % 70 = 40
            // wide, and the next starts 40 + 1480 % 90 = 80 further right, at x = 140.
            for (int x = 60, n = y; x < width() - 200; x += 40 + (n * 37) % 90, ++n) {
                painter.fillRect(x, y, 20 + (n * 53) % 70, 9, QColor(60 + n % 40, 70, 90));
            }
        }
        connect(&_tick, &QTimer::timeout, this, [this] {
            ++_frame;
            update();
        });
        // 33 ms is about 30 pictures a second, so the content changes roughly as often as it is
        // captured.
        _tick.start(33);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, _background);
        // The remainders keep the picture inside the window: x stays at or below 899 and y at or
        // below 499, so its right and lower edges reach at most 1219 of 1280 and 679 of 720.
        const int x = 100 + (_frame * 7) % 800;
        const int y = 200 + (_frame * 3) % 300;
        QLinearGradient gradient(x, y, x + 320, y + 180);
        gradient.setColorAt(0, QColor::fromHsv((_frame * 5) % 360, 200, 230));
        gradient.setColorAt(1, QColor::fromHsv((_frame * 5 + 120) % 360, 200, 120));
        painter.fillRect(x, y, 320, 180, gradient);
    }

private:
    QImage _background;
    QTimer _tick;
    int _frame = 0;
};

// A window of one flat colour, so its centre pixel is enough for ColourTap to recognise a frame.
// paintRounds() finds it among the capture sources by its title, which must therefore be unlike
// that of other windows on the display.
class PatternWindow final : public QWidget {
public:
    PatternWindow()
    {
        setWindowTitle(QStringLiteral("Vantrel latency pattern"));
        setWindowFlag(Qt::FramelessWindowHint);
        setGeometry(0, 0, 640, 360);
    }
    // Stores the colour without painting it; the caller must repaint for it to show.
    void setColour(QColor colour) { _colour = colour; }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), _colour); }

private:
    QColor _colour = Qt::black;
};

// The cast gives null for a track that is not a GstTrack. Callers here use the result unchecked,
// relying on the tracks coming from the GStreamer engine that startEngine() makes.
std::shared_ptr<gst::GstTrack> gstTrack(const std::shared_ptr<MediaStreamTrack> &track)
{
    return std::dynamic_pointer_cast<gst::GstTrack>(track);
}

// Keeps the capabilities of one codec in the engine's order, as the list for
// setCodecPreferences(). One codec can appear several times with different parameters, and all its
// entries are kept; the list is empty if the engine does not offer it.
QList<RtpCodecCapability> codecsNamed(MediaEngine &engine, const QString &codec)
{
    QList<RtpCodecCapability> named;
    for (const RtpCodecCapability &capability : engine.senderCapabilities(MediaKind::video).codecs) {
        if (capability.mimeType.compare(QStringLiteral("video/") + codec, Qt::CaseInsensitive) == 0) {
            named.append(capability);
        }
    }
    return named;
}

// ---- the receiving process ----------------------------------------------------------------

int receiversMain(quint16 port, bool encrypted)
{
    const auto engine = startEngine();
    // The moving desktop is painted in this process so that its cost stays out of the sender's CPU
    // figure.
    DesktopWindow desktop;
    desktop.show();
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!engine || !waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; })) {
        return 1;
    }
    LineChannel channel(&socket);
    std::map<int, std::shared_ptr<PeerConnection>> connections;
    std::map<int, std::unique_ptr<CandidateRelay>> relays;
    std::map<int, std::unique_ptr<CandidateOutbox>> outboxes;
    // The cryptors are held here so that they last as long as the connections they serve, beyond
    // the handling of a single offer.
    std::vector<std::shared_ptr<FrameCryptor>> cryptors;
    const auto keys = sharerKeys(*engine);
    channel.onCandidate([&](int i, const IceCandidate &candidate) {
        if (relays.contains(i)) {
            relays[i]->offer(candidate);
        }
    });
    // The sender starts its capture on "ready", so that message waits until the desktop is really
    // on the display.
    waitUntil([&] { return desktop.windowHandle() && desktop.windowHandle()->isExposed(); });
    channel.send({{QStringLiteral("op"), QStringLiteral("ready")}});
    // The sender ends this process by closing the socket. A next() that merely times out returns
    // an empty object, whose op matches neither branch, and the loop goes round again.
    while (channel.open()) {
        const QJsonObject message = channel.next(60000);
        const QString op = message.value(QStringLiteral("op")).toString();
        if (op == QLatin1String("offer")) {
            const int i = message.value(QStringLiteral("i")).toInt();
            const auto connection = engine->createPeerConnection({});
            connections[i] = connection;
            relays[i] = std::make_unique<CandidateRelay>(connection);
            // The outbox listens before setLocalDescription(), which starts the gathering, so the
            // first local candidates are caught too.
            outboxes[i] = std::make_unique<CandidateOutbox>(channel, i, *connection);
            awaitResult(connection->setRemoteDescription({SdpType::offer, message.value(QStringLiteral("sdp")).toString()}));
            relays[i]->open();
            // The receivers exist once the offer has been applied. Their cryptors are enabled
            // before the answer is sent, so decryption is in place before the sender can begin
            // with media.
            for (const auto &receiver : connection->receivers()) {
                if (encrypted && receiver->kind() == MediaKind::video) {
                    cryptors.push_back(engine->createFrameCryptor(kSharer, receiver, FrameCryptorAlgorithm::aesGcm, keys));
                    cryptors.back()->setEnabled(true);
                }
            }
            const SessionDescription answer = awaitResult(connection->createAnswer());
            awaitResult(connection->setLocalDescription(answer));
            channel.send({{QStringLiteral("op"), QStringLiteral("answer")}, {QStringLiteral("i"), i}, {QStringLiteral("sdp"), answer.sdp}});
            // Released after the answer was written, so on the wire the candidates follow the
            // description they belong to.
            outboxes[i]->release();
        } else if (op == QLatin1String("stats")) {
            QJsonArray decoded;
            // One count per connection, in the order of their indices as the map is sorted; the
            // sender checks the number of entries against its number of peers.
            for (const auto &[i, connection] : connections) {
                decoded.append(videoStat(awaitResult(connection->stats()), QStringLiteral("inbound-rtp"), QStringLiteral("framesDecoded")));
            }
            channel.send({{QStringLiteral("op"), QStringLiteral("stats")}, {QStringLiteral("decoded"), decoded}});
        }
    }
    for (const auto &[i, connection] : connections) {
        awaitResult(connection->close());
    }
    return 0;
}

// ---- 1. CPU of sharing a screen -------------------------------------------------------------

struct CpuFigure {
    // The -1 marks a round that ended before its measurement.
    double cores = -1;
    double fpsPerPeer = -1;
};

// Starts a receiving process, connects the peers one after another, measures for five seconds and
// takes everything down again. The figure keeps its -1 values if the child does not connect, no
// screen is found or the peers do not decode in time.
CpuFigure cpuRound(MediaEngine &engine, int peers, bool encrypted, const QString &codec)
{
    QTcpServer server;
    // No port is given, so the system picks a free one; the child learns it from its arguments.
    server.listen(QHostAddress::LocalHost);
    QProcess receivers;
    receivers.setProcessChannelMode(QProcess::ForwardedChannels);
    receivers.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--receivers"), QString::number(server.serverPort()), encrypted ? QStringLiteral("1") : QStringLiteral("0")});
    if (!waitUntil([&] { return server.hasPendingConnections(); }, 20000)) {
        return {};
    }
    // The server owns this socket, so the server must outlive its use here.
    QTcpSocket *socket = server.nextPendingConnection();
    LineChannel channel(socket);
    std::vector<std::shared_ptr<PeerConnection>> connections;
    std::vector<std::unique_ptr<CandidateRelay>> relays;
    std::vector<std::unique_ptr<CandidateOutbox>> outboxes;
    std::vector<std::shared_ptr<FrameCryptor>> cryptors;
    channel.onCandidate([&](int i, const IceCandidate &candidate) {
        if (i >= 0 && i < static_cast<int>(relays.size())) {
            relays[static_cast<size_t>(i)]->offer(candidate);
        }
    });
    CpuFigure figure;
    // The round runs in a lambda called on the spot, so that each early return still reaches the
    // closing of the connections and of the child below.
    [&] {
        if (channel.next().value(QStringLiteral("op")).toString() != QLatin1String("ready")) {
            return;
        }
        const QList<DesktopSource> screens = awaitResult(engine.desktopCapturer().sources({DesktopSourceKind::screen}));
        if (screens.isEmpty()) {
            return;
        }
        DesktopCaptureRequest request;
        request.sourceId = screens.first().id;
        request.maxWidth = 1280;
        request.maxHeight = 720;
        request.frameRate = 30;
        const auto stream = awaitResult(engine.desktopCapturer().capture(request));
        // All peers are given this one track, so the screen is captured once whatever their
        // number.
        const auto track = stream->tracks().first();
        const QList<RtpCodecCapability> preferred = codecsNamed(engine, codec);
        const auto keys = sharerKeys(engine);
        for (int i = 0; i < peers; ++i) {
            const auto connection = engine.createPeerConnection({});
            connections.push_back(connection);
            relays.push_back(std::make_unique<CandidateRelay>(connection));
            // As on the receiving side, the outbox must listen before setLocalDescription() starts
            // the gathering.
            outboxes.push_back(std::make_unique<CandidateOutbox>(channel, i, *connection));
            const auto transceiver = connection->addTransceiver(track, {TransceiverDirection::sendonly, {stream}});
            transceiver->setCodecPreferences(preferred);
            // The cryptor is on before the offer is made, so no frame leaves this sender in the
            // clear during an encrypted round.
            if (encrypted) {
                cryptors.push_back(engine.createFrameCryptor(kSharer, transceiver->sender(), FrameCryptorAlgorithm::aesGcm, keys));
                cryptors.back()->setEnabled(true);
            }
            const SessionDescription offer = awaitResult(connection->createOffer());
            awaitResult(connection->setLocalDescription(offer));
            channel.send({{QStringLiteral("op"), QStringLiteral("offer")}, {QStringLiteral("i"), i}, {QStringLiteral("sdp"), offer.sdp}});
            outboxes.back()->release();
            // One peer is negotiated at a time, so the next message is this peer's answer.
            // Candidates that come in during the wait go to the handler and sit in the relay until
            // the answer has been applied.
            const QJsonObject answer = channel.next();
            awaitResult(connection->setRemoteDescription({SdpType::answer, answer.value(QStringLiteral("sdp")).toString()}));
            relays.back()->open();
        }
        // Each call sends one request and takes one reply, which keeps the two processes in step.
        // More than 10 decoded frames from every peer show that media really flows, and in an
        // encrypted round that the decryption works, before anything is measured.
        const auto everyPeerDecodes = [&] {
            channel.send({{QStringLiteral("op"), QStringLiteral("stats")}});
            const QJsonArray decoded = channel.next().value(QStringLiteral("decoded")).toArray();
            return decoded.size() == peers
                   && std::all_of(decoded.begin(), decoded.end(), [](const QJsonValue &v) { return v.toInteger() > 10; });
        };
        if (!waitUntil(everyPeerDecodes, 40000)) {
            std::fprintf(stderr, "cpu round: the peers decode nothing\n");
            return;
        }
        // Two seconds for the start-up load to pass, such as the first key frames and the setting
        // up of the connections.
        pause(2000);
        const auto sent = [&] {
            qint64 frames = 0;
            for (const auto &connection : connections) {
                frames += videoStat(awaitResult(connection->stats()), QStringLiteral("outbound-rtp"), QStringLiteral("framesSent"));
            }
            return frames;
        };
        // The statistics are asked for before the first CPU reading and after the last, so that
        // the cost of collecting them stays out of the CPU figure. The frames are therefore
        // counted over a slightly longer span than the CPU time.
        const qint64 sent0 = sent();
        const double cpu0 = cpuSeconds();
        const auto wall0 = Clock::now();
        pause(5000);
        const double cpu1 = cpuSeconds();
        const double seconds = msBetween(wall0, Clock::now()) / 1000;
        const qint64 sent1 = sent();
        // For example, 4 s of CPU time over 5 s is 0.8 cores, and 600 frames sent to 4 peers in
        // those 5 s are 30 frames per second for each.
        figure = {(cpu1 - cpu0) / seconds, static_cast<double>(sent1 - sent0) / peers / seconds};
        if (qEnvironmentVariableIsSet("VANTREL_BENCH_STATS")) {
            for (const RtcStatsReport &report : awaitResult(connections.front()->stats())) {
                if (report.type == QLatin1String("outbound-rtp") || report.type == QLatin1String("remote-inbound-rtp")) {
                    std::fprintf(stderr, "%s %s\n", report.type.toLatin1().constData(),
                                 QJsonDocument(QJsonObject::fromVariantMap(report.values)).toJson(QJsonDocument::Compact).constData());
                }
            }
        }
        track->stop();
    }();
    for (const auto &connection : connections) {
        awaitResult(connection->close());
    }
    // Closing the socket ends the child's loop, after which it closes its own connections and
    // exits. It is killed if that takes longer than 10 s, so that no receiver runs on into the
    // next round.
    socket->close();
    if (!receivers.waitForFinished(10000)) {
        receivers.kill();
        receivers.waitForFinished();
    }
    return figure;
}

// The floor: the same desktop captured by ximagesrc into one encoder of the engine's settings,
// in a gst-launch-1.0 of its own; its CPU time per second of wall time.
double encoderFloor(const QString &codec)
{
    // Painted by this process and not by gst-launch-1.0, so the painting is not part of the floor.
    DesktopWindow desktop;
    desktop.show();
    waitUntil([&] { return desktop.windowHandle() && desktop.windowHandle()->isExposed(); });
    // The two encoders take their rate in different units: x264enc in kbit/s and vp8enc in bit/s,
    // so 2500 and 2500000 are both 2.5 Mbit/s. A key frame at least every 300 frames is one every
    // 10 s at 30 frames per second.
    const QString encoder = codec == QLatin1String("H264")
                                ? QStringLiteral("x264enc tune=zerolatency speed-preset=veryfast bitrate=2500 key-int-max=300 ! "
                                                 "video/x-h264,profile=constrained-baseline")
                                : QStringLiteral("vp8enc deadline=1 cpu-used=8 end-usage=cbr lag-in-frames=0 threads=1 "
                                                 "target-bitrate=2500000 keyframe-max-dist=300");
    QProcess launch;
    launch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launch.setStandardOutputFile(QProcess::nullDevice());
    launch.start(QStringLiteral("gst-launch-1.0"),
                 QProcess::splitCommand(QStringLiteral("-q ximagesrc use-damage=false show-pointer=false ! "
                                                       "video/x-raw,framerate=30/1 ! videoconvert ! ") + encoder
                                        + QStringLiteral(" ! fakesink sync=false")));
    if (!launch.waitForStarted(10000)) {
        return -1;
    }
    // Reads the child's user and system time from /proc. The command name stands in parentheses
    // and may hold spaces, so the split starts after the last ')'. The first field there is the
    // process state, the third of the whole line, which puts utime (14th) at index 11 and stime
    // (15th) at index 12.
    const auto ticks = [&] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(launch.processId()));
        if (!stat.open(QIODevice::ReadOnly)) {
            return -1LL;
        }
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1LL;
    };
    pause(2000);
    const long long ticks0 = ticks();
    const auto wall0 = Clock::now();
    pause(5000);
    const long long ticks1 = ticks();
    const double seconds = msBetween(wall0, Clock::now()) / 1000;
    // The pipeline has no end of its own, so it is killed once the last reading is taken.
    launch.kill();
    launch.waitForFinished(5000);
    // A reading fails when the child has already gone, for example because an element is not
    // installed; the floor is then -1.
    if (ticks0 < 0 || ticks1 < 0) {
        return -1;
    }
    // With 100 ticks a second, 250 ticks are 2.5 s of CPU time, and over 5 s of wall time that is
    // 0.5 cores.
    return static_cast<double>(ticks1 - ticks0) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
}

// ---- 2. paint to decode -------------------------------------------------------------------

struct Call {
    std::shared_ptr<PeerConnection> sender;
    std::shared_ptr<PeerConnection> receiver;
    // Set by the track listener in connect() and null until then. Callers test it to learn whether
    // the connection came about.
    std::shared_ptr<MediaStreamTrack> remote;
    std::vector<std::shared_ptr<FrameCryptor>> cryptors;
    std::vector<async::Subscription> subscriptions;
};

// One connection sending `track` to another in this process, encrypted when asked.
std::unique_ptr<Call> connect(MediaEngine &engine, const std::shared_ptr<MediaStreamTrack> &track, bool encrypted,
                              const QString &codec = {})
{
    // Made on the heap, because the track listener keeps a raw pointer to it that must stay valid
    // after the unique_ptr is returned.
    auto call = std::make_unique<Call>();
    call->sender = engine.createPeerConnection({});
    call->receiver = engine.createPeerConnection({});
    // Both ends are in this process, so candidates go straight into the other end's relay with no
    // channel between. Each relay holds them until its own end has a remote description: the offer
    // for the receiver, the answer for the sender.
    auto toReceiver = std::make_shared<CandidateRelay>(call->receiver);
    auto toSender = std::make_shared<CandidateRelay>(call->sender);
    call->subscriptions.push_back(call->sender->listenIceCandidate([toReceiver](const IceCandidate &c) { toReceiver->offer(c); }));
    call->subscriptions.push_back(call->receiver->listenIceCandidate([toSender](const IceCandidate &c) { toSender->offer(c); }));
    call->subscriptions.push_back(call->receiver->listenTrack([raw = call.get()](const RtpTrackEvent &event) { raw->remote = event.track; }));
    const auto keys = sharerKeys(engine);
    const auto sender = call->sender->addTrack(track, {std::make_shared<MediaStream>(QStringLiteral("bench"))});
    // Without a codec the engine's own choice stands; the audio rounds connect this way.
    if (!codec.isEmpty()) {
        call->sender->transceivers().first()->setCodecPreferences(codecsNamed(engine, codec));
    }
    if (encrypted) {
        call->cryptors.push_back(engine.createFrameCryptor(kSharer, sender, FrameCryptorAlgorithm::aesGcm, keys));
    }
    const SessionDescription offer = awaitResult(call->sender->createOffer());
    awaitResult(call->sender->setLocalDescription(offer));
    awaitResult(call->receiver->setRemoteDescription(offer));
    toReceiver->open();
    // The receiving cryptor has to wait until here, since receivers() has no entry before the
    // offer is applied. Both cryptors are then enabled together, still ahead of the answer that
    // lets media flow.
    if (encrypted) {
        call->cryptors.push_back(
            engine.createFrameCryptor(kSharer, call->receiver->receivers().first(), FrameCryptorAlgorithm::aesGcm, keys));
    }
    for (const auto &cryptor : call->cryptors) {
        cryptor->setEnabled(true);
    }
    const SessionDescription answer = awaitResult(call->receiver->createAnswer());
    awaitResult(call->receiver->setLocalDescription(answer));
    awaitResult(call->sender->setRemoteDescription(answer));
    toSender->open();
    // The result of the wait is not passed on; after 15 s the call is returned as it is, and a
    // null remote tells the caller that no track came.
    waitUntil([&] { return call->remote && call->receiver->connectionState() == PeerConnectionState::connected; }, 15000);
    return call;
}

// Milliseconds from the paint. Both lists gain an entry in the same rounds, so equal positions
// belong to the same paint.
struct LatencyFigures {
    std::vector<double> decoded;
    std::vector<double> captured;
};

// Captures a small window, sends it through an encrypted connection and times each colour change
// at two points of the same path. Both lists are empty if the window is not among the sources or
// the connection brings no track.
LatencyFigures paintRounds(MediaEngine &engine, const QString &codec, int rounds)
{
    LatencyFigures figures;
    PatternWindow window;
    window.show();
    // The window has to be on the display before the sources are listed, or it would not be found
    // there.
    waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); });
    const QList<DesktopSource> sources = awaitResult(engine.desktopCapturer().sources({DesktopSourceKind::window}));
    const auto found = std::find_if(sources.begin(), sources.end(), [&](const auto &s) { return s.name == window.windowTitle(); });
    if (found == sources.end()) {
        return figures;
    }
    DesktopCaptureRequest request;
    request.sourceId = found->id;
    request.frameRate = 30;
    const auto stream = awaitResult(engine.desktopCapturer().capture(request));
    const auto captured = stream->tracks().first();
    const auto call = connect(engine, captured, true, codec);
    if (!call->remote) {
        return figures;
    }
    auto capturedTap = std::make_shared<ColourTap>();
    auto decodedTap = std::make_shared<ColourTap>();
    // One tap sees the frames as they are captured, the other as they are decoded, so the
    // difference of their figures is the cost of encoding, encryption, transport and decoding.
    gstTrack(captured)->feed()->addSink(capturedTap);
    gstTrack(call->remote)->feed()->addSink(decodedTap);
    // Neighbours in this cycle differ by far more than the tap's tolerance of 40 in at least one
    // channel. A late frame of the colour before can therefore not pass for the new one: from
    // yellow back to red, green falls from 220 to 30.
    const QColor palette[] = {QColor(220, 30, 30), QColor(30, 200, 60), QColor(40, 60, 230), QColor(240, 220, 40)};
    pause(1000);
    for (int i = 0; i < rounds; ++i) {
        const QColor colour = palette[i % 4];
        // Both taps are armed before the paint, as a frame that arrived ahead of the arming would
        // be missed.
        capturedTap->arm(colour);
        decodedTap->arm(colour);
        window.setColour(colour);
        // repaint() paints before it returns, where update() would leave it to a later event, so
        // the time below is taken just after the painting.
        window.repaint();
        const auto painted = Clock::now();
        // A round in which either tap sees nothing within 3 s is left out of both lists rather
        // than counted as a long one.
        if (waitUntil([&] { return decodedTap->seen() && capturedTap->seen(); }, 3000)) {
            figures.decoded.push_back(msBetween(painted, *decodedTap->seen()));
            figures.captured.push_back(msBetween(painted, *capturedTap->seen()));
        }
        // The first pauses are 120, 157, 194 and 141 ms. Against a frame every 33 ms, the paints
        // thus fall at different points between two captures instead of repeating one favourable
        // or unfavourable moment.
        pause(120 + (i * 37) % 90); // off the capture's beat
    }
    if (qEnvironmentVariableIsSet("VANTREL_BENCH_STATS")) {
        for (const auto &connection : {call->sender, call->receiver}) {
            for (const RtcStatsReport &report : awaitResult(connection->stats())) {
                if (report.type.contains(QLatin1String("rtp"))) {
                    std::fprintf(stderr, "%s %s\n", report.type.toLatin1().constData(),
                                 QJsonDocument(QJsonObject::fromVariantMap(report.values)).toJson(QJsonDocument::Compact).constData());
                }
            }
        }
    }
    gst::GstTrack *capturedTrack = gstTrack(captured).get();
    // The taps are taken off the feeds before the track is stopped and the connections close.
    capturedTrack->feed()->removeSink(capturedTap.get());
    gstTrack(call->remote)->feed()->removeSink(decodedTap.get());
    captured->stop();
    awaitResult(call->sender->close());
    awaitResult(call->receiver->close());
    return figures;
}

// ---- 3. audio -----------------------------------------------------------------------------

// Hands 20 ms chunks of silence, or of a 440 Hz tone while `loud`, to `push` in real time, and
// notes when the first loud chunk went.
class Pacer final {
public:
    explicit Pacer(std::function<void(GstSample *)> push) : _push(std::move(push))
    {
        // _thread is the last member and is started in the body, so run() finds the callback and
        // the flags ready.
        _thread = std::thread([this] { run(); });
    }
    ~Pacer()
    {
        // run() looks at the flag once per chunk, so the join takes about 20 ms at most. What the
        // callback pushes into must outlive this object, as chunks may still go out until the join
        // returns.
        _stop.store(true);
        _thread.join();
    }
    void setLoud(bool loud)
    {
        // The old time is cleared before the flag is set, so when a tone begins after silence,
        // started() gives the time of that tone and not of the one before.
        _startedAt.store(0);
        _loud.store(loud);
    }
    [[nodiscard]] std::optional<Clock::time_point> started() const
    {
        const Clock::rep at = _startedAt.load();
        return at ? std::optional(Clock::time_point(Clock::duration(at))) : std::nullopt;
    }

private:
    void run()
    {
        GstCaps *caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, kRate, "channels",
                                            G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved", nullptr);
        // The deadline moves on by fixed steps rather than from the time of waking, so late
        // wake-ups do not add up and the average pace stays that of real time.
        auto next = Clock::now();
        uint64_t index = 0;
        while (!_stop.load()) {
            // Read once per chunk, so a tone begins at the start of a chunk and not in its middle.
            const bool loud = _loud.load();
            // 48000 / 50 = 960 samples of two bytes each, 1920 bytes in all.
            GstBuffer *buffer = gst_buffer_new_allocate(nullptr, kChunk * 2, nullptr);
            GstMapInfo map;
            gst_buffer_map(buffer, &map, GST_MAP_WRITE);
            auto *samples = reinterpret_cast<int16_t *>(map.data);
            for (int i = 0; i < kChunk; ++i, ++index) {
                // The peak is 0.7 * 32767, about 22900, well over the 8192 that SoundTap listens
                // for even after lossy coding. The index also runs on through silence and from
                // chunk to chunk, so the wave has no jump where two loud chunks meet.
                samples[i] = loud ? static_cast<int16_t>(0.7 * 32767 * std::sin(2 * std::numbers::pi * 440 * index / kRate)) : 0;
            }
            gst_buffer_unmap(buffer, &map);
            GstSample *sample = gst_sample_new(buffer, caps, nullptr, nullptr);
            // The sample holds its own reference to the buffer, so this one is given up at once.
            gst_buffer_unref(buffer);
            // Taken just before the first loud chunk is pushed, so the figure includes the push
            // itself; later loud chunks leave the time as it is.
            if (loud && _startedAt.load() == 0) {
                _startedAt.store(Clock::now().time_since_epoch().count());
            }
            _push(sample);
            // The callback merely borrows the sample; a receiver that needs it or its buffer for
            // longer must take a reference.
            gst_sample_unref(sample);
            next += std::chrono::milliseconds(1000 * kChunk / kRate);
            std::this_thread::sleep_until(next);
        }
        gst_caps_unref(caps);
    }

    std::function<void(GstSample *)> _push;
    std::atomic<bool> _loud{false};
    std::atomic<bool> _stop{false};
    std::atomic<Clock::rep> _startedAt{0};
    std::thread _thread;
};

// Plays tones and times each from the handing over of its first loud chunk to the first loud
// samples at the tap. Both audio paths use this one method, so their figures differ by the path
// and not by the way of measuring.
std::vector<double> toneRounds(Pacer &pacer, SoundTap &tap, int rounds)
{
    std::vector<double> figures;
    for (int i = 0; i < rounds; ++i) {
        // Armed while there is still silence, so what sets the tap off is this round's tone.
        tap.arm();
        pacer.setLoud(true);
        if (waitUntil([&] { return tap.seen() && pacer.started(); }, 3000)) {
            figures.push_back(msBetween(*pacer.started(), *tap.seen()));
        }
        pause(200);
        pacer.setLoud(false);
        // The silence of 300 to 359 ms lets the rest of the tone drain from the buffers on the
        // way, or the next arming would catch its tail. Its varying length (300, 323, 346, 309 ms)
        // shifts the start from round to round.
        pause(300 + (i * 23) % 60);
    }
    return figures;
}

std::vector<double> audioThroughTheLayer(MediaEngine &engine, int rounds)
{
    const auto poster = std::make_shared<gst::UiPoster>();
    const auto source = gst::GstTrack::create({.kind = MediaKind::audio, .label = QStringLiteral("bench tone")}, poster);
    // The pacer runs before the connection exists, so the track already carries silence in real
    // time while it is being connected. The callback holds its own reference to the feed.
    Pacer pacer([feed = source->feed()](GstSample *sample) { feed->push(sample); });
    const auto call = connect(engine, source, false);
    if (!call->remote) {
        return {};
    }
    auto tap = std::make_shared<SoundTap>();
    gstTrack(call->remote)->feed()->addSink(tap);
    // A second of silence lets the jitter buffer and the codec settle before the first tone.
    pause(1000);
    std::vector<double> figures = toneRounds(pacer, *tap, rounds);
    gstTrack(call->remote)->feed()->removeSink(tap.get());
    awaitResult(call->sender->close());
    awaitResult(call->receiver->close());
    source->stop();
    return figures;
}

// The reference: the same chunks through Opus alone (encoder and decoder, no network).
std::vector<double> audioThroughOpusAlone(int rounds)
{
    GError *error = nullptr;
    // The source stamps each buffer as it arrives, and sync=false lets the sink hand on decoded
    // audio at once instead of holding it until its playing time. The figure is then the delay of
    // the codec itself.
    GstElement *pipeline = gst_parse_launch(
        "appsrc name=src is-live=true format=time do-timestamp=true "
        "caps=audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved ! audioconvert ! "
        "opusenc frame-size=20 ! opusdec ! audioconvert ! audio/x-raw,format=S16LE ! appsink name=sink sync=false",
        &error);
    if (!pipeline) {
        g_clear_error(&error);
        return {};
    }
    // gst_bin_get_by_name() returns a new reference, given back at the end like the pipeline's
    // own.
    GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    SoundTap tap;
    GstAppSinkCallbacks callbacks{};
    // A plain function pointer, so the lambda captures nothing and gets the tap through its data
    // argument. It runs on the pipeline's streaming thread; the pulled sample belongs to it and
    // must be released, and can be null when the stream ends.
    callbacks.new_sample = [](GstAppSink *appsink, gpointer data) {
        GstSample *sample = gst_app_sink_pull_sample(appsink);
        if (sample) {
            static_cast<SoundTap *>(data)->push(sample);
            gst_sample_unref(sample);
        }
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &tap, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<double> figures;
    {
        // gst_app_src_push_buffer() takes over the reference it is given, while the sample keeps
        // its own, hence the extra ref. The pacer lives in this inner block so that its thread is
        // joined before the pipeline stops and src is released.
        Pacer pacer([src](GstSample *sample) { gst_app_src_push_buffer(GST_APP_SRC(src), gst_buffer_ref(gst_sample_get_buffer(sample))); });
        pause(500);
        figures = toneRounds(pacer, tap, rounds);
    }
    // Going to NULL stops the streaming threads, so no callback reaches the tap after it has gone
    // out of scope.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return figures;
}

// Without values the three figures print as -1.0 with n=0, which sets a part that failed apart
// from a fast one.
void printSpread(const char *what, const std::vector<double> &values)
{
    const Spread s = spreadOf(values);
    std::printf("  %-52s %7.1f ms  (%.1f .. %.1f, n=%zu)\n", what, s.median, s.low, s.high, values.size());
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // Four arguments, the program's own name included: the switch, the port and "1" for encrypted.
    // This comes before the other checks because cpuRound() starts the program this way as its
    // child.
    if (arguments.size() == 4 && arguments[1] == QLatin1String("--receivers")) {
        return receiversMain(static_cast<quint16>(arguments[2].toUInt()), arguments[3] == QLatin1String("1"));
    }
    // The capture and the floor's ximagesrc both read an X display, so another Qt platform would
    // leave them nothing to measure.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "run under an X display of 1280x720 (tests/support/run_under_xvfb.sh)\n");
        return 2;
    }
    // Two rounds without an argument; a zero, a negative number or text that is no number gives
    // one.
    const int rounds = arguments.size() > 1 ? std::max(1, arguments[1].toInt()) : 2;
    const auto engine = startEngine();
    if (!engine) {
        std::fprintf(stderr, "GStreamer does not start\n");
        return 1;
    }

    const QString only = qEnvironmentVariable("VANTREL_BENCH_ONLY"); // "cpu", "paint", "audio" or a codec
    // A codec's name selects that codec in parts 1 and 2 and leaves the audio out, while "cpu" or
    // "paint" runs that part for both codecs.
    const auto wanted = [&](const QString &part) { return only.isEmpty() || only == part; };
    std::printf("1. CPU of capturing, encoding, (encrypting) and sending a 1280x720 30 fps screen\n");
    for (const QString &codec : {QStringLiteral("H264"), QStringLiteral("VP8")}) {
        if (!wanted(QStringLiteral("cpu")) && !wanted(codec)) {
            continue;
        }
        std::vector<double> floors;
        for (int round = 0; round < rounds; ++round) {
            floors.push_back(encoderFloor(codec));
        }
        const Spread f = spreadOf(floors);
        std::printf("  %-4s floor: gst-launch-1.0, one encoder, nothing sent %5.2f cores (%.2f .. %.2f)\n",
                    codec.toLatin1().constData(), f.median, f.low, f.high);
        for (const int peers : {1, 4}) {
            std::map<bool, std::vector<double>> cores;
            std::map<bool, std::vector<double>> fps;
            for (int round = 0; round < rounds; ++round) {
                // Round 0 runs clear then encrypted, round 1 encrypted then clear. A machine that
                // slowly warms up or grows busier thus weighs on both alike when the number of
                // rounds is even.
                for (const bool encrypted : {round % 2 == 1, round % 2 == 0}) { // ABBA
                    const CpuFigure figure = cpuRound(*engine, peers, encrypted, codec);
                    cores[encrypted].push_back(figure.cores);
                    fps[encrypted].push_back(figure.fpsPerPeer);
                }
            }
            for (const bool encrypted : {false, true}) {
                const Spread c = spreadOf(cores[encrypted]);
                const double rate = spreadOf(fps[encrypted]).median;
                // Cores times 1000 is CPU milliseconds per second, divided by the frames sent to
                // all peers in a second: 1.2 cores at 30 frames to each of 4 peers is 1200 / 120 =
                // 10 ms. Without a positive rate, -1 is printed in place of the division.
                std::printf("  %-4s %d peer%s %-10s %5.2f cores (%.2f .. %.2f), %4.1f frames/s to each peer, %5.1f ms CPU per frame sent\n",
                            codec.toLatin1().constData(), peers, peers > 1 ? "s" : " ", encrypted ? "encrypted" : "clear", c.median,
                            c.low, c.high, rate, rate > 0 ? 1000 * c.median / (rate * peers) : -1.0);
            }
            // Output to a file or a pipe is buffered, so it is flushed here to show each finished
            // configuration while the next, slow one runs.
            std::fflush(stdout);
        }
    }

    std::printf("2. A colour painted on a captured 640x360 window (encrypted, loopback)\n");
    for (const QString &codec : {QStringLiteral("H264"), QStringLiteral("VP8")}) {
        if (!wanted(QStringLiteral("paint")) && !wanted(codec)) {
            continue;
        }
        // All paints of a codec share one connection: with the default of two rounds that is 40
        // paints.
        const LatencyFigures painted = paintRounds(*engine, codec, 20 * rounds);
        printSpread(qPrintable(codec + QStringLiteral(": painted -> decoded by the second connection")), painted.decoded);
        printSpread(qPrintable(codec + QStringLiteral(": reference, painted -> captured")), painted.captured);
    }

    std::printf("3. A tone handed to a track (Opus, loopback)\n");
    std::vector<double> layer;
    std::vector<double> opus;
    // The layer and its reference take turns, ten tones each per round, so that both meet the same
    // state of the machine. If the audio is not wanted the loop does not start, both lists stay
    // empty and no figures are printed.
    for (int round = 0; round < rounds && wanted(QStringLiteral("audio")); ++round) {
        const auto add = [](std::vector<double> &to, const std::vector<double> &from) { to.insert(to.end(), from.begin(), from.end()); };
        add(layer, audioThroughTheLayer(*engine, 10));
        add(opus, audioThroughOpusAlone(10));
    }
    if (!layer.empty() || !opus.empty()) {
        printSpread("source -> decoded by the second connection", layer);
        printSpread("reference: source -> Opus encoder -> decoder", opus);
    }
    return 0;
}
