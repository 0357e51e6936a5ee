// What a share runtime reads and accepts from the other side: inbound signals and viewer requests,
// the answers and ICE a publisher takes from its viewers, the stall watch over progress samples,
// and the playback state of a renderer's diagnostic.

#include "base/async/timeout.h"
#include "core/network/api_failure.h"
#include "core/screen_share_agent/screen_share_agent_exception.h"
#include "features/screen_sharing/domain/screen_peer_input_exception.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"
#include "features/screen_sharing/runtime/screen_runtime_signals.h"
#include "features/screen_sharing/runtime/screen_source_diagnostic.h"
#include "features/screen_sharing/runtime/screen_viewer_playback.h"
#include "platform/webrtc/media_error.h"
#include "shared/errors/format_error.h"
#include "shared/errors/state_error.h"
#include "support/json_text.h"

#include <QFile>

#include <gtest/gtest.h>

#include "support/test_paths.h"

namespace {

using namespace std::chrono_literals;
using vantrel::test::parseJsonText;

// Turns the outcome of a step into text: the what() of the exception it threw, or the literal
// "accepted" when it returned. Tables can then hold success and refusal in one column. Only
// std::exception is caught, so anything else thrown escapes to the test.
std::string failureOf(const std::function<void()> &step)
{
    try {
        step();
    } catch (const std::exception &error) {
        return error.what();
    }
    return "accepted";
}

// A signal in which every field is valid. The tests parse a new copy and change one thing in it.
// The two epochs differ (2 and 3), so a reader that mixed them up would be noticed.
const char *kSignal = R"({"protocolVersion": 1, "kind": "ice", "shareId": "ssh_1", "watchSessionId": "ssw_1",
    "routeEpoch": 2, "senderDeviceId": "dev-view", "keyEpoch": 3, "publisherDeviceId": "dev-pub",
    "payload": {"candidates": []}})";

TEST(ScreenSignalTest, ReadsARelayedSignalAndRefusesEachBrokenField)
{
    // The unchanged text has to parse first. Only then can a refusal below be put down to the
    // single field its row replaces.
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
    // An epoch of 0 is refused and 1.5 is not rounded to a whole number; an empty id and one of
    // 129 characters fail alike. A wrong version or kind gets the general message, while ids and
    // epochs are named in theirs.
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
        // Parsed again for each row, so the field broken by one row is whole again in the next.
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
    // The request carries key epoch 2 and route epoch 4, unequal on purpose for the reader: a swap
    // of the two would fail here.
    EXPECT_EQ(read.keyEpoch, 2);
    EXPECT_EQ(read.routeEpoch, 4);
    // A rotation names the epochs once for every viewer; its entries carry none.
    const ScreenViewerRequest rotated = ScreenViewerRequest::fromJson(
        parseJsonText(R"({"watchSessionId": "ssw_1", "deviceId": "dev-view", "keyAgreementPublicKey": "key"})"), 5, 1);
    // The two trailing arguments are plain integers in the order key epoch, route epoch. 5 and 1
    // show which is which, since swapping them would still compile.
    EXPECT_EQ(rotated.keyEpoch, 5);
    EXPECT_EQ(rotated.routeEpoch, 1);
    // 513 characters are one case too long for the key text. The refusal names the field, so a
    // caller can tell it from a bad id.
    Json longKey = request;
    longKey["keyAgreementPublicKey"] = std::string(513, 'k');
    EXPECT_EQ(failureOf([&] { (void)ScreenViewerRequest::fromJson(longKey); }),
              "Invalid screen-sharing keyAgreementPublicKey.");
    Json noDevice = request;
    // A missing field is reported with the same wording as an invalid one, not with an error of
    // the JSON library.
    noDevice.erase("deviceId");
    EXPECT_EQ(failureOf([&] { (void)ScreenViewerRequest::fromJson(noDevice); }), "Invalid screen-sharing deviceId.");
}

// Returns the file's text with its line endings untouched. The open is checked with EXPECT because
// a fatal assertion cannot be used in a function that returns a value; if it fails, the test is
// marked failed and goes on with empty text.
QString answerFixture()
{
    QFile file(vantrel::test::sourcePath(QStringLiteral("tests/fixtures/screen_sharing/remote_vp8_answer.sdp")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

// Overwrites kind and payload after parsing, so the checks in fromJson never see the replaced
// values. That is how a kind or payload under test gets as far as validateScreenPublisherPayload,
// which is what the table means to exercise.
ScreenSignal signalOf(const char *kind, const Json &payload)
{
    ScreenSignal signal = ScreenSignal::fromJson(parseJsonText(kSignal));
    signal.kind = QString::fromLatin1(kind);
    signal.payload = payload;
    return signal;
}

TEST(ScreenPublisherPayloadTest, AcceptsWellFormedAnswersAndIceAndNamesTheFirstBrokenRule)
{
    // The quotes are part of the text: this is a complete JSON string, so rows join it straight
    // after a "candidate": key without adding their own.
    const char *host = R"("candidate:1 1 udp 2122260223 10.0.0.1 5000 typ host")";
    // Nine valid candidate objects joined by commas, with none before the first. As every entry is
    // well formed, the refusal of this list can only come from its length.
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
             // U+754C takes one UTF-16 unit but three UTF-8 bytes, so 16,385 of them make 49,155
             // bytes before the SDP lines in front are counted. A check on QString::size() would
             // see only about a third of that.
             std::string wide;
             for (int n = 0; n < 16385; ++n) {
                 // The escape gives three bytes only when narrow literals are compiled as UTF-8.
                 // Under another execution character set the row would measure a different length.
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
    // The exact message is compared, so a row also fixes which rule speaks first when a payload
    // could break several. A row that expects "accepted" fails with the message of the rule that
    // refused it.
    for (const auto &row : rowsText) {
        QString text = QString::fromStdString(row[2]);
        // A JSON string may not contain raw line breaks, so each CRLF of the fixture becomes the
        // four characters of its escapes, and parsing turns them back. QString(answer) makes a
        // copy because replace() edits in place and the fixture is needed again. Rows without the
        // placeholder pass through unchanged.
        text.replace(QStringLiteral("<answer>"), QString(answer).replace(QStringLiteral("\r\n"), QStringLiteral("\\r\\n")));
        const Json payload = parseJsonText(text.toStdString());
        const ScreenSignal signal = signalOf(row[1].c_str(), payload);
        EXPECT_EQ(failureOf([&] { validateScreenPublisherPayload(signal, ScreenVideoCodec::vp8); }), row[3]) << row[0];
    }
    // The share's codec decides: a VP8 answer does not answer an H.264 share.
    QString text = QStringLiteral(R"({"sdp": "<answer>"})");
    text.replace(QStringLiteral("<answer>"), QString(answer).replace(QStringLiteral("\r\n"), QStringLiteral("\\r\\n")));
    // Only the refusal matters here. The same text was accepted for VP8 in the table, so the codec
    // argument is the one thing that can have changed the outcome.
    EXPECT_NE(failureOf([&] { validateScreenPublisherPayload(signalOf("answer", parseJsonText(text.toStdString())), ScreenVideoCodec::h264); }),
              "accepted");
}

// The last member is true for every sample built here. The test uses ScreenVideoProgress::zero()
// where it needs a sample that was not measured.
ScreenVideoProgress sample(std::int64_t frames, std::int64_t bytes)
{
    return {frames, bytes, true};
}

TEST(ScreenNativePlaybackWatchTest, AStallStartsOnTheSecondUndecodedSampleAndCountsFromTheFirst)
{
    // One watch lives through the whole test, so each step depends on the ones before it;
    // inserting or reordering samples changes the later results.
    ScreenNativePlaybackWatch watch;
    using Change = ScreenNativePlaybackChange;
    // The first sample has nothing to be compared with and only sets the baseline of 10 frames and
    // 1000 bytes.
    EXPECT_EQ(watch.observe(ScreenTrackerTime(1s), sample(10, 1000)), Change::unchanged);
    // Bytes rose from 1000 to 2000 while frames stayed at 10. That is one stalled sample, which is
    // not yet enough to report.
    EXPECT_EQ(watch.observe(ScreenTrackerTime(2s), sample(10, 2000)), Change::unchanged);
    // Nothing moved: the single stalled sample is forgotten.
    EXPECT_EQ(watch.observe(ScreenTrackerTime(3s), sample(10, 2000)), Change::unchanged);
    // Counting begins anew with this sample, so 4s becomes the start of the possible stall.
    EXPECT_EQ(watch.observe(ScreenTrackerTime(4s), sample(10, 3000)), Change::unchanged);
    // The second stalled sample in a row reports the stall, but its start stays at 4s.
    EXPECT_EQ(watch.observe(ScreenTrackerTime(5s), sample(10, 4000)), Change::started);
    ASSERT_TRUE(watch.deadline());
    // 4s plus a window of 10s gives 14s. Counting from the second sample would give 15s, and
    // remembering the one at 2s would give 12s.
    EXPECT_EQ(*watch.deadline(), ScreenTrackerTime(14s));
    // A sample that is not newer, or not measured, changes nothing.
    EXPECT_EQ(watch.observe(ScreenTrackerTime(5s), sample(11, 5000)), Change::unchanged);
    // This time is newer, so the refusal rests on the sample being unmeasured. Its zero frames
    // must not pass for a counter reset.
    EXPECT_EQ(watch.observe(ScreenTrackerTime(6s), ScreenVideoProgress::zero()), Change::unchanged);
    // A receiver that restarted resets the counters and keeps the window; frames end it.
    EXPECT_EQ(watch.observe(ScreenTrackerTime(7s), sample(0, 100)), Change::counterReset);
    // The deadline still stands after the reset. It also shows that the 11 frames offered at 5s
    // were dropped, as progress in frames would have ended the stall.
    EXPECT_TRUE(watch.deadline());
    // Frames are compared with the counters taken at the reset, so going from 0 to 1 is progress
    // although 1 is far below the earlier 10.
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
    // For video, a ready state of 2 is enough to play, while 1 or a missing value reads as idle; a
    // blocked flag wins even with state 4. Sound is idle without shared audio, whatever
    // audioPaused says.
    const Row rows[] = {
        {{{"videoPaused", false}, {"videoReadyState", 2}}, Result::playing, Result::idle},
        {{{"videoPaused", false}, {"videoReadyState", 1}}, Result::idle, Result::idle},
        {{{"videoPaused", false}}, Result::idle, Result::idle},
        {{{"videoPlaybackBlocked", true}, {"videoPaused", false}, {"videoReadyState", 4}}, Result::blocked, Result::idle},
        {{{"hasSharedAudio", false}, {"audioPaused", false}}, Result::idle, Result::idle},
        {{{"hasSharedAudio", true}, {"audioPaused", false}}, Result::idle, Result::playing},
        {{{"hasSharedAudio", true}, {"audioPlaybackBlocked", true}}, Result::idle, Result::blocked},
    };
    // Both results are checked in each row, so a video flag that leaked into the sound state, or
    // the reverse, would fail.
    for (const Row &row : rows) {
        const ScreenPlaybackState state = screenPlaybackState(row.diagnostic);
        EXPECT_EQ(state.video, row.video);
        EXPECT_EQ(state.audio, row.audio);
    }
}

// Every failure of a step is classed by what it is, and keeps its code only when the code is one
// a diagnostic may carry.
TEST(ScreenSourceDiagnosticTest, ClassesEachFailureAndKeepsOnlyAllowListedCodes)
{
    struct Row {
        const char *name;
        std::exception_ptr error;
        const char *errorClass;
        const char *failureCode;
    };
    // Takes the error by its own type. Passing it as std::exception would slice it, and every row
    // would lose the class it is meant to test.
    const auto of = [](auto error) { return std::make_exception_ptr(error); };
    // The class follows from the exception's type. A code outside the list is replaced by "OTHER",
    // while kinds of error that bring no code leave the field empty, so the two cases stay
    // distinct.
    const Row rows[] = {
        {"the agent's time-out", of(ScreenShareAgentException("agent_timeout")), "NativeAgent", "agent_timeout"},
        {"an agent code outside the list", of(ScreenShareAgentException("agent_frame_size")), "NativeAgent", "OTHER"},
        {"a superseded local scope", of(ScreenScopeSuperseded()), "LocalScope", "SCREEN_SHARE_SESSION_SUPERSEDED"},
        {"a signalling code", of(ScreenSignalingException("RATE_LIMITED")), "Signaling", "RATE_LIMITED"},
        {"a signalling code outside the list", of(ScreenSignalingException("SCREEN_SHARE_VIEWER_LIMIT")), "Signaling", "OTHER"},
        {"a REST failure", of(ApiFailure(ApiFailureKind::unauthenticated, QStringLiteral("UNAUTHENTICATED"), QString())),
         "HttpApi", "UNAUTHENTICATED"},
        {"a viewer's input", of(ScreenPeerInputException(false)), "RemotePeerInput", ""},
        {"a format error", of(FormatError("Remote answer shape.")), "Format", ""},
        {"the media engine's own error", of(webrtc::MediaError(webrtc::MediaErrorKind::operation, "refused")), "Platform", ""},
        {"a time-out", of(async::TimeoutError()), "Timeout", ""},
        {"a state error", of(StateError("Media encryption epoch has ended.")), "State", ""},
        {"anything else", of(std::runtime_error("x")), "Other", ""},
    };
    for (const Row &row : rows) {
        // Declared inside the loop, so a row that reports nothing leaves it empty and cannot pass
        // on the report of the row before.
        std::optional<ScreenSourceDiagnostic> heard;
        reportScreenSourceError([&](const ScreenSourceDiagnostic &d) { heard = d; }, ScreenSourceStage::remoteSignal,
                                row.error, {.currentRouteEpoch = 2, .currentKeyEpoch = 3, .bound = true});
        // Fatal, because the checks that follow dereference the optional.
        ASSERT_TRUE(heard) << row.name;
        EXPECT_EQ(heard->errorClass, QString::fromLatin1(row.errorClass)) << row.name;
        EXPECT_EQ(heard->failureCode, QString::fromLatin1(row.failureCode)) << row.name;
        EXPECT_EQ(heard->stage, ScreenSourceStage::remoteSignal) << row.name;
        EXPECT_EQ(heard->currentRouteEpoch, 2) << row.name;
    }
    // Each of the 41 codes of the list is kept as it is.
    const Json allowed = parseJsonText(R"(["session_closed", "lease_expired", "stale_generation", "scope_not_authorized",
        "peer_not_found", "peer_already_exists", "source_not_ready", "operation_failed", "viewer_limit_reached",
        "agent_timeout", "agent_pipe_closed", "agent_request_limit", "agent_not_started", "agent_transport_error",
        "R8_NATIVE_SOURCE_ROUTE_SUPERSEDED", "R8_NATIVE_SOURCE_SCOPE_REJECTED", "R8_NATIVE_SOURCE_CURRENT_PUBLIC_ROUTE_REQUIRED",
        "R8_NATIVE_SOURCE_PEER_UNKNOWN", "R8_NATIVE_SOURCE_SHARED_ENDPOINT_CHANGED", "R8_NATIVE_SOURCE_REQUEST_FAILED",
        "R8_NATIVE_SOURCE_METHOD_REJECTED", "R8_NATIVE_SOURCE_REQUEST_REJECTED", "R8_NATIVE_SOURCE_SESSION_CLOSED",
        "R8_NATIVE_SOURCE_UNAVAILABLE", "R8_NATIVE_SOURCE_UNKNOWN_NO_REPLAY", "R8_NATIVE_SOURCE_CLOSED",
        "SCREEN_SHARE_SESSION_SUPERSEDED", "SCREEN_SHARE_LEASE_EXPIRED", "SCREEN_SHARE_FORBIDDEN", "SCREEN_SHARE_CONNECT_FAILED",
        "SCREEN_SHARE_DISABLED", "SCREEN_SHARE_NOT_READY", "SCREEN_SHARE_NOT_FOUND", "SCREEN_SHARE_ROOM_REQUIRED",
        "SCREEN_SHARE_SIGNAL_INVALID", "SCREEN_SHARE_DEPENDENCY_UNAVAILABLE", "SCREEN_SHARE_PARTICIPANT_REQUIRED",
        "SCREEN_SHARE_DEVICE_UNSUPPORTED", "REALTIME_CONNECTION_LIMITED", "RATE_LIMITED", "UNAUTHENTICATED"])");
    // Guards the list itself: with an entry lost from the text, the loop below would still pass
    // but check less.
    ASSERT_EQ(allowed.size(), 41U);
    for (const Json &code : allowed) {
        std::optional<ScreenSourceDiagnostic> heard;
        // Every code travels in an agent exception, including those that look like signalling or
        // REST codes. The list is therefore one for all classes and is not split by where a code
        // came from.
        reportScreenSourceError([&](const ScreenSourceDiagnostic &d) { heard = d; }, ScreenSourceStage::recovery,
                                std::make_exception_ptr(ScreenShareAgentException(code.get<std::string>())), {});
        ASSERT_TRUE(heard);
        EXPECT_EQ(heard->failureCode.toStdString(), code.get<std::string>());
    }
    // Without a callback nothing happens; a callback that throws never reaches the caller.
    reportScreenSourceError({}, ScreenSourceStage::recovery, std::make_exception_ptr(std::runtime_error("x")), {});
    // There is nothing to assert: the test passes if both calls return. An exception that got out
    // of either would fail it, as nothing here catches one.
    reportScreenSourceError([](const ScreenSourceDiagnostic &) { throw std::runtime_error("listener"); },
                            ScreenSourceStage::recovery, std::make_exception_ptr(std::runtime_error("x")), {});
}

} // namespace
