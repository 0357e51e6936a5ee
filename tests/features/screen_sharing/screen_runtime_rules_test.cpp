// What a share runtime reads and accepts from the other side: inbound signals and viewer requests,
// the answers and ICE a publisher takes from its viewers, the stall watch over progress samples,
// and the playback state of a renderer's diagnostic.

#include "features/screen_sharing/runtime/screen_runtime_signals.h"
#include "features/screen_sharing/runtime/screen_viewer_playback.h"
#include "shared/errors/format_error.h"
#include "support/json_text.h"

#include <QFile>

#include <gtest/gtest.h>

#include "support/test_paths.h"

namespace {

using namespace std::chrono_literals;
using vantrel::test::parseJsonText;

std::string failureOf(const std::function<void()> &step)
{
    try {
        step();
    } catch (const std::exception &error) {
        return error.what();
    }
    return "accepted";
}

const char *kSignal = R"({"protocolVersion": 1, "kind": "ice", "shareId": "ssh_1", "watchSessionId": "ssw_1",
    "routeEpoch": 2, "senderDeviceId": "dev-view", "keyEpoch": 3, "publisherDeviceId": "dev-pub",
    "payload": {"candidates": []}})";

TEST(ScreenSignalTest, ReadsARelayedSignalAndRefusesEachBrokenField)
{
    const ScreenSignal signal = ScreenSignal::fromJson(parseJsonText(kSignal));
    EXPECT_EQ(signal.kind, "ice");
    EXPECT_EQ(signal.routeEpoch, 2);
    EXPECT_EQ(signal.keyEpoch, 3);
    EXPECT_EQ(signal.senderDeviceId, "dev-view");

    struct Row {
        const char *key;
        Json value;
        const char *message;
    };
    const Row rows[] = {
        {"protocolVersion", 2, "Invalid screen signal."},
        {"kind", "renegotiate", "Invalid screen signal."},
        {"shareId", "", "Invalid screen-sharing shareId."},
        {"routeEpoch", 0, "Invalid screen-sharing routeEpoch."},
        {"keyEpoch", 1.5, "Invalid screen-sharing keyEpoch."},
        {"senderDeviceId", std::string(129, 'd'), "Invalid screen-sharing senderDeviceId."},
        {"payload", Json::array(), "Expected screen-sharing object."},
    };
    for (const Row &row : rows) {
        Json broken = parseJsonText(kSignal);
        broken[row.key] = row.value;
        EXPECT_EQ(failureOf([&] { (void)ScreenSignal::fromJson(vantrel::test::asReceived(broken)); }), row.message)
            << row.key;
    }
}

TEST(ScreenViewerRequestTest, TakesTheCallersEpochsAndBoundsItsTexts)
{
    const Json request = parseJsonText(R"({"watchSessionId": "ssw_1", "deviceId": "dev-view",
        "keyAgreementPublicKey": "key", "keyEpoch": 2, "routeEpoch": 4})");
    const ScreenViewerRequest read = ScreenViewerRequest::fromJson(request);
    EXPECT_EQ(read.keyEpoch, 2);
    EXPECT_EQ(read.routeEpoch, 4);
    // A rotation names the epochs once for every viewer; its entries carry none.
    const ScreenViewerRequest rotated = ScreenViewerRequest::fromJson(
        parseJsonText(R"({"watchSessionId": "ssw_1", "deviceId": "dev-view", "keyAgreementPublicKey": "key"})"), 5, 1);
    EXPECT_EQ(rotated.keyEpoch, 5);
    EXPECT_EQ(rotated.routeEpoch, 1);
    Json longKey = request;
    longKey["keyAgreementPublicKey"] = std::string(513, 'k');
    EXPECT_EQ(failureOf([&] { (void)ScreenViewerRequest::fromJson(longKey); }),
              "Invalid screen-sharing keyAgreementPublicKey.");
    Json noDevice = request;
    noDevice.erase("deviceId");
    EXPECT_EQ(failureOf([&] { (void)ScreenViewerRequest::fromJson(noDevice); }), "Invalid screen-sharing deviceId.");
}

QString answerFixture()
{
    QFile file(vantrel::test::sourcePath(QStringLiteral("tests/fixtures/screen_sharing/remote_vp8_answer.sdp")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

ScreenSignal signalOf(const char *kind, const Json &payload)
{
    ScreenSignal signal = ScreenSignal::fromJson(parseJsonText(kSignal));
    signal.kind = QString::fromLatin1(kind);
    signal.payload = payload;
    return signal;
}

TEST(ScreenPublisherPayloadTest, AcceptsWellFormedAnswersAndIceAndNamesTheFirstBrokenRule)
{
    const char *host = R"("candidate:1 1 udp 2122260223 10.0.0.1 5000 typ host")";
    const std::string nine = [&] {
        std::string list;
        for (int n = 0; n < 9; ++n) {
            list += std::string(n ? "," : "") + R"({"candidate": )" + host + "}";
        }
        return list;
    }();
    // Name, kind, payload as JSON text ("<answer>" stands for the VP8 answer fixture), outcome.
    const std::string rowsText[][4] = {
        {"the answer", "answer", R"({"sdp": "<answer>"})", "accepted"},
        {"an answer with a second key", "answer", R"({"sdp": "<answer>", "type": "answer"})", "Remote answer shape."},
        {"an answer of no text", "answer", R"({"sdp": 7})", "Invalid screen-sharing sdp."},
        // Short enough in UTF-16 units, too long in the UTF-8 bytes it takes on the wire.
        {"an answer of 16,385 three-byte characters", "answer",
         R"({"sdp": "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=x:)" + [] {
             std::string wide;
             for (int n = 0; n < 16385; ++n) {
                 wide += "\u754c";
             }
             return wide;
         }() + R"("})",
         "Invalid screen-sharing sdp."},
        {"an answer without v=0", "answer", R"({"sdp": "m=video 9 UDP/TLS/RTP/SAVPF 96"})", "Remote answer syntax."},
        {"an answer without video", "answer", R"({"sdp": "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"})",
         "Remote answer syntax."},
        {"an offer", "offer", R"({"sdp": "<answer>"})", "Remote signal kind."},
        {"no candidates", "ice", R"({"candidates": []})", "accepted"},
        {"a host candidate", "ice", std::string(R"({"candidates": [{"candidate": )") + host + R"(, "sdpMid": "0", "sdpMLineIndex": 0}]})", "accepted"},
        {"TCP in upper case, a hexadecimal priority", "ice",
         R"({"candidates": [{"candidate": "candidate:2 2 TCP 0x7e 10.0.0.1 -9 typ srflx raddr 0.0.0.0 rport 0"}]})", "accepted"},
        {"ICE with another key", "ice", R"({"candidates": [], "ufrag": "x"})", "Remote signal kind."},
        {"nine candidates", "ice", R"({"candidates": [)" + nine + "]}", "Remote ICE bound."},
        {"a candidate that is no object", "ice", R"({"candidates": ["candidate:1"]})", "Expected screen-sharing object."},
        {"a candidate with another key", "ice", std::string(R"({"candidates": [{"candidate": )") + host + R"(, "port": 1}]})", "Remote ICE shape."},
        {"component 3", "ice", R"({"candidates": [{"candidate": "candidate:1 3 udp 1 10.0.0.1 5000 typ host"}]})", "Remote ICE syntax."},
        {"protocol sctp", "ice", R"({"candidates": [{"candidate": "candidate:1 1 sctp 1 10.0.0.1 5000 typ host"}]})", "Remote ICE syntax."},
        {"no typ", "ice", R"({"candidates": [{"candidate": "candidate:1 1 udp 1 10.0.0.1 5000 type host"}]})", "Remote ICE syntax."},
        {"type mdns", "ice", R"({"candidates": [{"candidate": "candidate:1 1 udp 1 10.0.0.1 5000 typ mdns"}]})", "Remote ICE syntax."},
        {"seven tokens", "ice", R"({"candidates": [{"candidate": "candidate:1 1 udp 1 10.0.0.1 5000 typ"}]})", "Remote ICE syntax."},
        {"a priority that is no number", "ice", R"({"candidates": [{"candidate": "candidate:1 1 udp high 10.0.0.1 5000 typ host"}]})", "Remote ICE syntax."},
        {"a negative line index", "ice", std::string(R"({"candidates": [{"candidate": )") + host + R"(, "sdpMLineIndex": -1}]})", "Remote ICE syntax."},
        {"a long candidate", "ice", R"({"candidates": [{"candidate": ")" + std::string(2049, 'c') + R"("}]})", "Invalid screen-sharing candidate."},
    };
    const QString answer = answerFixture();
    for (const auto &row : rowsText) {
        QString text = QString::fromStdString(row[2]);
        text.replace(QStringLiteral("<answer>"), QString(answer).replace(QStringLiteral("\r\n"), QStringLiteral("\\r\\n")));
        const Json payload = parseJsonText(text.toStdString());
        const ScreenSignal signal = signalOf(row[1].c_str(), payload);
        EXPECT_EQ(failureOf([&] { validateScreenPublisherPayload(signal, ScreenVideoCodec::vp8); }), row[3]) << row[0];
    }
    // The share's codec decides: a VP8 answer does not answer an H.264 share.
    QString text = QStringLiteral(R"({"sdp": "<answer>"})");
    text.replace(QStringLiteral("<answer>"), QString(answer).replace(QStringLiteral("\r\n"), QStringLiteral("\\r\\n")));
    EXPECT_NE(failureOf([&] { validateScreenPublisherPayload(signalOf("answer", parseJsonText(text.toStdString())), ScreenVideoCodec::h264); }),
              "accepted");
}

ScreenVideoProgress sample(std::int64_t frames, std::int64_t bytes)
{
    return {frames, bytes, true};
}

TEST(ScreenNativePlaybackWatchTest, AStallStartsOnTheSecondUndecodedSampleAndCountsFromTheFirst)
{
    ScreenNativePlaybackWatch watch;
    using Change = ScreenNativePlaybackChange;
    EXPECT_EQ(watch.observe(ScreenTrackerTime(1s), sample(10, 1000)), Change::unchanged);
    EXPECT_EQ(watch.observe(ScreenTrackerTime(2s), sample(10, 2000)), Change::unchanged);
    // Nothing moved: the single stalled sample is forgotten.
    EXPECT_EQ(watch.observe(ScreenTrackerTime(3s), sample(10, 2000)), Change::unchanged);
    EXPECT_EQ(watch.observe(ScreenTrackerTime(4s), sample(10, 3000)), Change::unchanged);
    EXPECT_EQ(watch.observe(ScreenTrackerTime(5s), sample(10, 4000)), Change::started);
    ASSERT_TRUE(watch.deadline());
    EXPECT_EQ(*watch.deadline(), ScreenTrackerTime(14s));
    // A sample that is not newer, or not measured, changes nothing.
    EXPECT_EQ(watch.observe(ScreenTrackerTime(5s), sample(11, 5000)), Change::unchanged);
    EXPECT_EQ(watch.observe(ScreenTrackerTime(6s), ScreenVideoProgress::zero()), Change::unchanged);
    // A receiver that restarted resets the counters and keeps the window; frames end it.
    EXPECT_EQ(watch.observe(ScreenTrackerTime(7s), sample(0, 100)), Change::counterReset);
    EXPECT_TRUE(watch.deadline());
    EXPECT_EQ(watch.observe(ScreenTrackerTime(8s), sample(1, 200)), Change::decoded);
    EXPECT_FALSE(watch.deadline());
}

TEST(ScreenPlaybackStateTest, ReadsVideoAndSharedSoundFromTheRenderersDiagnostic)
{
    struct Row {
        QVariantMap diagnostic;
        ScreenPlaybackResult video;
        ScreenPlaybackResult audio;
    };
    using Result = ScreenPlaybackResult;
    const Row rows[] = {
        {{{"videoPaused", false}, {"videoReadyState", 2}}, Result::playing, Result::idle},
        {{{"videoPaused", false}, {"videoReadyState", 1}}, Result::idle, Result::idle},
        {{{"videoPaused", false}}, Result::idle, Result::idle},
        {{{"videoPlaybackBlocked", true}, {"videoPaused", false}, {"videoReadyState", 4}}, Result::blocked, Result::idle},
        {{{"hasSharedAudio", false}, {"audioPaused", false}}, Result::idle, Result::idle},
        {{{"hasSharedAudio", true}, {"audioPaused", false}}, Result::idle, Result::playing},
        {{{"hasSharedAudio", true}, {"audioPlaybackBlocked", true}}, Result::idle, Result::blocked},
    };
    for (const Row &row : rows) {
        const ScreenPlaybackState state = screenPlaybackState(row.diagnostic);
        EXPECT_EQ(state.video, row.video);
        EXPECT_EQ(state.audio, row.audio);
    }
}

} // namespace
