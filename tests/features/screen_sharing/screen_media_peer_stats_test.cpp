// The read-outs of a media peer's statistics, from reports written as JSON text the way the
// engine's values arrive: the inbound video progress (sound reports only), and the diagnostic
// snapshot's keys, its selected pair and its sums.

#include "features/screen_sharing/runtime/screen_media_peer_stats.h"
#include "platform/webrtc/media_types.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace {

using vantrel::test::parseJsonText;

// Turns a JSON value into the variant type that matches how the number was written: 30 becomes an
// unsigned 64-bit integer, -1 a signed one, and 10.5 or 1e300 a double. The tests below depend on
// these distinctions, and on text such as "1000" staying text.
QVariant variantOf(const Json &value)
{
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    // Has to come before the signed check, because is_number_integer() is also true for unsigned
    // values; in the other order non-negative counts would arrive as signed.
    if (value.is_number_unsigned()) {
        return QVariant::fromValue<quint64>(value.get<quint64>());
    }
    if (value.is_number_integer()) {
        return QVariant::fromValue<qint64>(value.get<qint64>());
    }
    if (value.is_number_float()) {
        return value.get<double>();
    }
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    // Null, arrays and objects become an invalid variant; the key is still inserted in the report.
    return {};
}

// [{"id": ..., "type": ..., "values": {...}}, ...]
QList<webrtc::RtcStatsReport> reports(std::string_view text)
{
    QList<webrtc::RtcStatsReport> list;
    for (const Json &entry : parseJsonText(text)) {
        webrtc::RtcStatsReport report;
        // The at() lookups throw when an entry lacks its id, type or values, so a mistyped fixture
        // fails the test instead of yielding a half-filled report.
        report.id = QString::fromStdString(entry.at("id").get<std::string>());
        report.type = QString::fromStdString(entry.at("type").get<std::string>());
        for (const auto &[key, value] : entry.at("values").items()) {
            report.values.insert(QString::fromStdString(key), variantOf(value));
        }
        list.append(report);
    }
    return list;
}

// Pins down which reports count and what one bad report does. In the first row 30 + 12 frames give
// 42 and 1000 + 400 bytes give 1400; the audio and outbound reports add nothing, and mediaType
// serves as well as kind. In the fraction row the sound report with 30 frames is lost too, because
// 10.5 in its neighbour makes the entire result zero.
TEST(ScreenVideoProgressTest, AddsSoundInboundVideoReportsAndRefusesAnyUnsoundOne)
{
    // The middle rows each spoil a single field: a fraction, a negative number, text, a missing
    // value, or a number too large for an exact integer. The last two have no video report at all,
    // and expect the same zero result.
    const struct {
        const char *name;
        const char *reports;
        ScreenVideoProgress expected;
    } rows[] = {
        {"two video reports",
         R"([{"id":"a","type":"inbound-rtp","values":{"kind":"video","framesDecoded":30,"bytesReceived":1000}},
             {"id":"b","type":"inbound-rtp","values":{"mediaType":"video","framesDecoded":12,"bytesReceived":400}},
             {"id":"c","type":"inbound-rtp","values":{"kind":"audio","bytesReceived":9000}},
             {"id":"d","type":"outbound-rtp","values":{"kind":"video","framesDecoded":5,"bytesReceived":5}}])",
         {42, 1400, true}},
        {"no kind but frames",
         R"([{"id":"a","type":"inbound-rtp","values":{"framesDecoded":7,"bytesReceived":70}}])", {7, 70, true}},
        {"a fraction of a frame",
         R"([{"id":"a","type":"inbound-rtp","values":{"kind":"video","framesDecoded":30,"bytesReceived":1000}},
             {"id":"b","type":"inbound-rtp","values":{"kind":"video","framesDecoded":10.5,"bytesReceived":400}}])",
         ScreenVideoProgress::zero()},
        {"negative bytes",
         R"([{"id":"a","type":"inbound-rtp","values":{"kind":"video","framesDecoded":30,"bytesReceived":-1}}])",
         ScreenVideoProgress::zero()},
        {"bytes as text",
         R"([{"id":"a","type":"inbound-rtp","values":{"kind":"video","framesDecoded":30,"bytesReceived":"1000"}}])",
         ScreenVideoProgress::zero()},
        {"no bytes", R"([{"id":"a","type":"inbound-rtp","values":{"kind":"video","framesDecoded":30}}])",
         ScreenVideoProgress::zero()},
        {"beyond exact integers",
         R"([{"id":"a","type":"inbound-rtp","values":{"kind":"video","framesDecoded":1e300,"bytesReceived":1}}])",
         ScreenVideoProgress::zero()},
        {"only audio", R"([{"id":"c","type":"inbound-rtp","values":{"kind":"audio","bytesReceived":9000}}])",
         ScreenVideoProgress::zero()},
        {"nothing", "[]", ScreenVideoProgress::zero()},
    };
    for (const auto &row : rows) {
        // The row's name is appended to the message, since the loop would otherwise not tell which
        // case failed.
        EXPECT_EQ(screenVideoProgressFromStats(reports(row.reports)), row.expected) << row.name;
    }
}

// One read with deliberate traps. The transport names CP2, which carries no selected flag, while
// CP1 is flagged false and refers to candidates that are not listed. IN has no kind,
// packetsReceived is a fraction, and the audio bytesSent is text, so the test below can see how
// each of them is treated.
const char *kConnected = R"([
  {"id":"T01","type":"transport","values":{"dtlsState":"connected","selectedCandidatePairId":"CP2"}},
  {"id":"CP1","type":"candidate-pair","values":{"localCandidateId":"L9","remoteCandidateId":"R9","selected":false}},
  {"id":"CP2","type":"candidate-pair","values":{"localCandidateId":"L1","remoteCandidateId":"R1","currentRoundTripTime":0.0125}},
  {"id":"L1","type":"local-candidate","values":{"candidateType":"host","protocol":"udp","address":"192.168.1.20"}},
  {"id":"R1","type":"remote-candidate","values":{"candidateType":"srflx","protocol":"udp","address":"203.0.113.7"}},
  {"id":"IV","type":"inbound-rtp","values":{"kind":"video","framesDecoded":90,"bytesReceived":120000}},
  {"id":"IN","type":"inbound-rtp","values":{"framesDecoded":5,"bytesReceived":5}},
  {"id":"IA","type":"inbound-rtp","values":{"kind":"audio","bytesReceived":3000,"packetsReceived":150.9}},
  {"id":"OV","type":"outbound-rtp","values":{"kind":"video","bytesSent":55}},
  {"id":"OA","type":"outbound-rtp","values":{"mediaType":"audio","bytesSent":"many"}}
])";

// Supplies the part of a snapshot that does not come from the reports: states, candidate counts
// and codec. The prflx candidate is counted although the snapshot has no key for that kind, so it
// must not leak into the host, srflx or relay counts. Authentication and key generation are left
// at their defaults.
ScreenPeerSnapshotContext context()
{
    ScreenPeerSnapshotContext context;
    context.connectionState = QStringLiteral("connected");
    context.iceState = QStringLiteral("completed");
    context.localCandidates.count(ScreenCandidateKind::host);
    context.localCandidates.count(ScreenCandidateKind::host);
    context.localCandidates.count(ScreenCandidateKind::prflx);
    context.remoteCandidates.count(ScreenCandidateKind::relay);
    context.videoCodec = ScreenVideoCodec::h264;
    return context;
}

// Wraps a name as a diagnostic enum, so that expectations compare with an enum value and not with
// plain text.
ScreenDiagnosticValue named(const char *name)
{
    return ScreenDiagnosticEnum{QString::fromLatin1(name)};
}

// Checks the chain from transport to pair to candidates: CP2 leads to L1 and R1, hence host,
// srflx, udp and family 4 from the dotted address. The round trip of 0.0125 seconds is expected as
// 12.5 milliseconds.
TEST(ScreenPeerDiagnosticSnapshotTest, SummarisesOneReadUnderItsKeysInOrder)
{
    const ScreenPeerDiagnosticSnapshot snapshot = screenPeerDiagnosticSnapshot(reports(kConnected), context());
    // Compares the full list, so adding, removing or reordering a key in the snapshot requires a
    // change here.
    EXPECT_EQ(snapshot.keys(),
              (QStringList{"statsAvailable", "connectionState", "iceState", "dtlsState", "localHostCandidates",
                           "localSrflxCandidates", "localRelayCandidates", "remoteHostCandidates", "remoteSrflxCandidates",
                           "remoteRelayCandidates", "selectedLocalType", "selectedRemoteType", "selectedProtocol",
                           "selectedFamily", "roundTripTimeMs", "videoBytesReceived", "videoFramesDecoded",
                           "audioBytesReceived", "audioPacketsReceived", "videoBytesSent", "audioBytesSent",
                           "authenticated", "keyGeneration", "videoCodec"}));
    // The video sums stay at 120000 and 90, not 120005 and 95. The 150.9 packets are cut to 150,
    // while the textual byte count gives an empty value instead of zero. Integers are spelled as
    // std::int64_t so that the expected value holds the same type as the snapshot's.
    const std::pair<const char *, ScreenDiagnosticValue> expected[] = {
        {"statsAvailable", true},
        {"connectionState", named("connected")},
        {"iceState", named("completed")},
        {"dtlsState", named("connected")},
        {"localHostCandidates", std::int64_t{2}},
        {"localSrflxCandidates", std::int64_t{0}},
        {"remoteRelayCandidates", std::int64_t{1}},
        {"selectedLocalType", named("host")},
        {"selectedRemoteType", named("srflx")},
        {"selectedProtocol", named("udp")},
        {"selectedFamily", std::int64_t{4}},
        {"roundTripTimeMs", 12.5},
        // The report without a kind counts for the progress only.
        {"videoBytesReceived", std::int64_t{120000}},
        {"videoFramesDecoded", std::int64_t{90}},
        {"audioPacketsReceived", std::int64_t{150}},
        {"videoBytesSent", std::int64_t{55}},
        {"audioBytesSent", ScreenDiagnosticValue()},
        {"authenticated", false},
        {"keyGeneration", ScreenDiagnosticValue()},
        {"videoCodec", named("h264")},
    };
    for (const auto &[key, value] : expected) {
        EXPECT_EQ(snapshot.value(QString::fromLatin1(key)), value) << key;
    }
}

// Separates an unknown value from an absent key: what the reports do not tell is present but
// empty, and the snapshot keeps its 24 entries.
TEST(ScreenPeerDiagnosticSnapshotTest, LeavesOutWhatTheReadDoesNotTell)
{
    const ScreenPeerDiagnosticSnapshot bare = screenPeerDiagnosticSnapshot(
        reports(R"([{"id":"T","type":"transport","values":{"dtlsState":"new"}}])"), context());
    for (const char *key : {"selectedLocalType", "selectedRemoteType", "selectedProtocol", "selectedFamily", "roundTripTimeMs",
                            "videoBytesReceived", "videoFramesDecoded"}) {
        EXPECT_EQ(bare.value(QString::fromLatin1(key)), ScreenDiagnosticValue()) << key;
    }
    // The transport state "new" is reported under the name "fresh", not under the engine's own
    // word.
    EXPECT_EQ(bare.value(QStringLiteral("dtlsState")), named("fresh"));
    // This count comes from the context, so it stays at 2 even though the reports list no
    // candidates.
    EXPECT_EQ(bare.value(QStringLiteral("localHostCandidates")), ScreenDiagnosticValue(std::int64_t{2}));
    EXPECT_EQ(bare.entries().size(), 24);

    // The rows vary the address and the protocol separately. An IPv6 address gives family 6, a
    // host name gives no family, and a protocol outside the known ones becomes "unknown" while its
    // IPv4 address still gives 4.
    const struct {
        const char *address;
        const char *protocol;
        ScreenDiagnosticValue family;
        ScreenDiagnosticValue transport;
    } rows[] = {
        {"2001:db8::1", "udp", std::int64_t{6}, named("udp")},
        {"peer.example", "tcp", ScreenDiagnosticValue(), named("tcp")},
        {"10.0.0.1", "sctp", std::int64_t{4}, named("unknown")},
    };
    for (const auto &row : rows) {
        // Here the transport names no pair, so the pair has to be found by its selected flag, the
        // other route to it. The row's text is pasted in unescaped and must not contain quotes or
        // backslashes.
        const std::string text = std::string(R"([{"id":"P","type":"candidate-pair","values":{"selected":true,"localCandidateId":"L"}},)")
                                 + R"({"id":"L","type":"local-candidate","values":{"candidateType":"prflx","protocol":")" + row.protocol
                                 + R"(","address":")" + row.address + R"("}},{"id":"T","type":"transport","values":{"dtlsState":"odd"}}])";
        const ScreenPeerDiagnosticSnapshot snapshot = screenPeerDiagnosticSnapshot(reports(text), context());
        EXPECT_EQ(snapshot.value(QStringLiteral("selectedFamily")), row.family) << row.address;
        EXPECT_EQ(snapshot.value(QStringLiteral("selectedProtocol")), row.transport) << row.address;
        // A prflx candidate is named as the selected type, although the candidate counts have no
        // key for it.
        EXPECT_EQ(snapshot.value(QStringLiteral("selectedLocalType")), named("prflx")) << row.address;
        // The pair carries no remote candidate id, so the remote type stays empty while the local
        // side is still filled in.
        EXPECT_EQ(snapshot.value(QStringLiteral("selectedRemoteType")), ScreenDiagnosticValue()) << row.address;
        // An unrecognised state is reported as "unknown", unlike a missing figure, which stays
        // empty.
        EXPECT_EQ(snapshot.value(QStringLiteral("dtlsState")), named("unknown")) << row.address;
    }
}

} // namespace
