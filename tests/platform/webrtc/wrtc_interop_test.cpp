// Against a standard WebRTC implementation: a peer on @roamhq/wrtc (tests/service/webrtc_peer.js),
// signalled over its own line-JSON socket. Our offer and its answer, then its offer and our
// answer; VP8 and Opus both ways, each side decoding the other's colour and hearing its tone.
// Frame encryption stays off: that peer has no cryptor.

#include "media_fixture.h"

#include "base/async/shared_future.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <deque>

namespace {

using namespace webrtc;
using namespace webrtc::test;
using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

// Runs two calls between the engine under test and a Node child process, one with each side making
// the offer, and checks what each side decodes of the other's media. WrtcPeer starts the process,
// connects to the port it prints and sorts the messages that arrive: errors, candidates for the
// current connection, and all else into an inbox that next() searches by op. call() makes the
// connection, trades descriptions and candidates, then polls local probes and the peer's reports
// until colour and tone match. Messages come in through the socket's readyRead signal, so next()
// sits in waitUntil until its reply is there.
const QColor kOurColour(200, 40, 160);
const QColor kTheirColour(40, 180, 220);

// The node peer and its socket. Candidates it sends go to the connection given to `relayTo`.
class WrtcPeer final {
public:
    // Blocks until the socket is connected or a step has failed. A failure only returns early and
    // leaves the socket unconnected, so callers must ask ready() before anything else. The first
    // line the process prints has to be the port: VANTREL_WEBRTC_PEER_PORT=40123 gives 40123, and
    // another first line ends the attempt.
    WrtcPeer()
    {
        // Only stderr is passed on to the test's own output; stdout stays readable here, since the
        // port line comes through it.
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStandardPaths::findExecutable(QStringLiteral("node")),
                       {vantrel::test::sourceDir() + QStringLiteral("/tests/service/webrtc_peer.js")});
        const QByteArray prefix = "VANTREL_WEBRTC_PEER_PORT=";
        if (!_process.waitForStarted() || !waitUntil([&] { return _process.canReadLine(); }, 15000)) {
            return;
        }
        const QByteArray line = _process.readLine().trimmed();
        if (!line.startsWith(prefix)) {
            return;
        }
        _socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(line.mid(prefix.size()).toUInt()));
        QObject::connect(&_socket, &QTcpSocket::readyRead, &_socket, [this] { read(); });
        waitUntil([&] { return _socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    // Closing stdin asks the process to leave; after 5 s without an exit it is killed, and the
    // second wait sees it gone before _process is destroyed.
    ~WrtcPeer()
    {
        _socket.abort();
        _process.closeWriteChannel(); // it exits when its stdin closes
        if (!_process.waitForFinished(5000)) {
            _process.kill();
            _process.waitForFinished();
        }
    }

    [[nodiscard]] bool ready() const { return _socket.state() == QAbstractSocket::ConnectedState; }

    void send(const QJsonObject &message)
    {
        // Compact JSON holds no raw line break, as those inside an SDP string are escaped, so the
        // added newline marks the end of the message.
        _socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    }

    // Their candidates are held until our side has their description.
    void relayTo(std::shared_ptr<PeerConnection> connection) { _target = std::move(connection); }
    void openRelay()
    {
        _relayOpen = true;
        while (!_candidates.empty()) {
            addCandidate(_candidates.front());
            _candidates.pop_front();
        }
    }

    // The next message of that op; an empty object when none comes in time or the peer failed.
    QJsonObject next(const QString &op, int timeoutMs = 10000)
    {
        QJsonObject found;
        waitUntil(
            [&] {
                // Oldest first, and only the match is taken out: messages of other ops stay for a
                // later call. The inbox is searched before the errors are looked at, so an answer
                // that did arrive is still returned. Errors are never cleared, so after one a
                // search without a match gives up at once instead of running out the time.
                for (auto it = _inbox.begin(); it != _inbox.end(); ++it) {
                    if (it->value(QStringLiteral("op")).toString() == op) {
                        found = *it;
                        _inbox.erase(it);
                        return true;
                    }
                }
                return !_errors.isEmpty();
            },
            timeoutMs);
        return found;
    }
    QJsonObject report()
    {
        send({{QStringLiteral("op"), QStringLiteral("report")}});
        return next(QStringLiteral("report"));
    }
    [[nodiscard]] const QStringList &errors() const { return _errors; }

private:
    void read()
    {
        // One signal can bring several lines or part of one; an unfinished line stays in the
        // socket until the rest has come.
        while (_socket.canReadLine()) {
            const QJsonObject message = QJsonDocument::fromJson(_socket.readLine()).object();
            const QString op = message.value(QStringLiteral("op")).toString();
            if (op == QLatin1String("error")) {
                _errors.append(message.value(QStringLiteral("message")).toString());
            } else if (op == QLatin1String("candidate")) {
                IceCandidate candidate{message.value(QStringLiteral("candidate")).toString(),
                                       message.value(QStringLiteral("sdpMid")).toString(),
                                       message.value(QStringLiteral("sdpMLineIndex")).toInt(), std::nullopt};
                if (_relayOpen) {
                    addCandidate(candidate);
                } else {
                    _candidates.push_back(candidate);
                }
            } else {
                _inbox.push_back(message);
            }
        }
    }
    void addCandidate(const IceCandidate &candidate)
    {
        if (_target) {
            async::spawn(_target->addIceCandidate(candidate));
        }
    }

    QProcess _process;
    QTcpSocket _socket;
    std::deque<QJsonObject> _inbox;
    std::deque<IceCandidate> _candidates;
    QStringList _errors;
    // Shared ownership: the last connection given stays alive until relayTo replaces it or the
    // peer is destroyed.
    std::shared_ptr<PeerConnection> _target;
    bool _relayOpen = false;
};

QJsonObject descriptionMessage(const SessionDescription &description)
{
    return {{QStringLiteral("op"), QStringLiteral("description")},
            {QStringLiteral("type"), description.type == SdpType::offer ? QStringLiteral("offer") : QStringLiteral("answer")},
            {QStringLiteral("sdp"), description.sdp}};
}

// Three numbers make a colour, so [40, 180, 220] becomes kTheirColour; an array of another length,
// or the missing field of an empty report, gives an invalid QColor.
QColor colourOf(const QJsonValue &value)
{
    const QJsonArray rgb = value.toArray();
    return rgb.size() == 3 ? QColor(rgb[0].toInt(), rgb[1].toInt(), rgb[2].toInt()) : QColor();
}

enum class Offerer { us, them };

class WrtcInterop : public ::testing::Test {
protected:
    // Released from its owner, so the engine lives until TearDownTestSuite deletes it and does not
    // linger into static destruction after main.
    static void SetUpTestSuite() { engine = makeEngine().release(); }
    static void TearDownTestSuite()
    {
        delete engine;
        engine = nullptr;
    }

    // One call: both sides send colour and tone, and each decodes and hears the other's.
    void call(WrtcPeer &peer, Offerer offerer)
    {
        // Tracks are added before any description is made, so that the offer or answer already
        // carries our video and audio.
        const auto video = SyntheticSource::video(kOurColour, 320, 240, 30);
        const auto tone = SyntheticSource::tone(440, 0.5);
        PeerConnectionConfiguration configuration;
        const auto connection = engine->createPeerConnection(configuration);
        const auto stream = std::make_shared<MediaStream>(QStringLiteral("ours"));
        (void)connection->addTrack(video->track(), {stream});
        (void)connection->addTrack(tone->track(), {stream});
        // Listens before negotiation starts, since remote tracks are announced when their
        // description is applied.
        TrackCatcher arrivals(*connection);
        // Our candidates follow our description, as a signalling channel keeps them in order.
        std::vector<QJsonObject> held;
        bool described = false;
        // Candidates can turn up while setLocalDescription is still awaited, before the peer has
        // our description; those go to held.
        const auto ours = connection->listenIceCandidate([&](const IceCandidate &c) {
            const QJsonObject message{{QStringLiteral("op"), QStringLiteral("candidate")},
                                      {QStringLiteral("candidate"), c.candidate},
                                      {QStringLiteral("sdpMid"), c.sdpMid.value_or(QString())},
                                      {QStringLiteral("sdpMLineIndex"), c.sdpMLineIndex.value_or(0)}};
            if (described) {
                peer.send(message);
            } else {
                held.push_back(message);
            }
        });
        const auto sendDescription = [&](const SessionDescription &description) {
            peer.send(descriptionMessage(description));
            // From here the listener sends directly, so nothing is added to held again and each
            // message in it goes out once.
            described = true;
            for (const QJsonObject &message : held) {
                peer.send(message);
            }
        };
        // Given before open is sent, so this connection is in place when the peer's first
        // candidate for the call arrives.
        peer.relayTo(connection);
        peer.send({{QStringLiteral("op"), QStringLiteral("open")},
                   {QStringLiteral("colour"), QJsonArray{kTheirColour.red(), kTheirColour.green(), kTheirColour.blue()}},
                   {QStringLiteral("toneHz"), 440}});

        if (offerer == Offerer::us) {
            const SessionDescription offer = awaitResult(connection->createOffer());
            awaitResult(connection->setLocalDescription(offer));
            sendDescription(offer);
            const QJsonObject answer = peer.next(QStringLiteral("description"));
            // An empty reply, after a timeout or a peer error, has no type and fails here, with
            // the peer's errors printed.
            ASSERT_EQ(answer.value(QStringLiteral("type")).toString(), QStringLiteral("answer")) << peer.errors().join(' ').toStdString();
            awaitResult(connection->setRemoteDescription({SdpType::answer, answer.value(QStringLiteral("sdp")).toString()}));
        } else {
            peer.send({{QStringLiteral("op"), QStringLiteral("offer")}});
            const QJsonObject offer = peer.next(QStringLiteral("description"));
            ASSERT_EQ(offer.value(QStringLiteral("type")).toString(), QStringLiteral("offer")) << peer.errors().join(' ').toStdString();
            awaitResult(connection->setRemoteDescription({SdpType::offer, offer.value(QStringLiteral("sdp")).toString()}));
            const SessionDescription answer = awaitResult(connection->createAnswer());
            awaitResult(connection->setLocalDescription(answer));
            sendDescription(answer);
        }
        // Both branches have applied the peer's description by now, which addIceCandidate needs.
        peer.openRelay();

        ASSERT_TRUE(waitUntil([&] { return connection->connectionState() == PeerConnectionState::connected; }, 15000))
            << peer.errors().join(' ').toStdString();
        ASSERT_TRUE(arrivals.track(MediaKind::video) && arrivals.track(MediaKind::audio));
        TrackProbe theirVideo(arrivals.track(MediaKind::video));
        TrackProbe theirAudio(arrivals.track(MediaKind::audio));

        // Theirs decoded by us: their colour, their tone's level.
        EXPECT_TRUE(waitUntil([&] { return theirVideo.frames > 5 && near(theirVideo.colour, kTheirColour); }, 15000))
            << theirVideo.frames << " " << theirVideo.colour.name().toStdString();
        EXPECT_EQ(theirVideo.size, QSize(320, 240));
        EXPECT_TRUE(waitUntil([&] { return theirAudio.peakLevel > 0.2; }, 10000)) << theirAudio.peakLevel;

        // Ours decoded by them: our colour, and our tone heard as 440 Hz.
        QJsonObject seen;
        // Every poll sends a new report request and waits for its reply inside this wait. The last
        // reply stays in seen, for the failure text and the two checks that follow.
        EXPECT_TRUE(waitUntil(
            [&] {
                seen = peer.report();
                return seen.value(QStringLiteral("videoFrames")).toInt() > 5 && near(colourOf(seen.value(QStringLiteral("colour"))), kOurColour)
                       && seen.value(QStringLiteral("tone")).toDouble() > 0.8;
            },
            15000))
            << QJsonDocument(seen).toJson(QJsonDocument::Compact).toStdString();
        EXPECT_EQ(seen.value(QStringLiteral("width")).toInt(), 320);
        EXPECT_GT(seen.value(QStringLiteral("level")).toDouble(), 0.1);

        // What both agreed on: VP8 and Opus.
        const QString sdp = connection->remoteDescription()->sdp;
        EXPECT_TRUE(sdp.contains(QLatin1String("VP8/90000")));
        // Codec names in SDP ignore case. Opus is listed as 48000/2 whatever the number of
        // channels sent.
        EXPECT_TRUE(sdp.contains(QLatin1String("opus/48000/2"), Qt::CaseInsensitive));
        const QList<RtcStatsReport> stats = awaitResult(connection->stats());
        EXPECT_GT(statsSum(stats, QStringLiteral("inbound-rtp"), QStringLiteral("video"), QStringLiteral("framesDecoded")), 5);

        // Ends the peer's side of this call only: process and socket stay for the next one, which
        // begins with another open.
        peer.send({{QStringLiteral("op"), QStringLiteral("close")}});
        awaitResult(connection->close());
    }

    static inline MediaEngine *engine = nullptr;
};

TEST_F(WrtcInterop, VP8AndOpusBothWaysWithEitherSideOffering)
{
    ASSERT_TRUE(engine);
    WrtcPeer peer;
    ASSERT_TRUE(peer.ready());
    {
        SCOPED_TRACE("our offer, their answer");
        call(peer, Offerer::us);
    }
    {
        SCOPED_TRACE("their offer, our answer");
        call(peer, Offerer::them);
    }
    EXPECT_TRUE(peer.errors().isEmpty()) << peer.errors().join(' ').toStdString();
}

} // namespace
