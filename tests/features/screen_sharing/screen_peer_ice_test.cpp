// The ICE payloads of screen signalling, read from JSON text: the kind of a candidate line, and
// every way a received message or entry is refused.

#include "features/screen_sharing/runtime/screen_peer_ice.h"
#include "platform/webrtc/media_types.h"
#include "shared/errors/format_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace {

using vantrel::test::parseJsonText;

// The match is on whole words and on exact case. Extra spaces after "typ" are skipped, while
// "TYP", "typhost" and "hosted" give unknown, as does an empty line; an unrecognised kind is a
// value and not an error.
TEST(ScreenPeerIceTest, TheKindIsTheWordAfterTheFirstTyp)
{
    const std::pair<const char *, ScreenCandidateKind> rows[] = {
        {"candidate:1 1 UDP 2122 192.168.1.2 50000 typ host", ScreenCandidateKind::host},
        {"candidate:2 1 UDP 1686 203.0.113.7 50001 typ srflx raddr 192.168.1.2 rport 50000", ScreenCandidateKind::srflx},
        {"candidate:3 1 TCP 1518 10.0.0.1 9 typ  prflx tcptype active", ScreenCandidateKind::prflx},
        {"candidate:4 1 UDP 41 198.51.100.1 3478 typ relay", ScreenCandidateKind::relay},
        {"candidate:5 1 UDP 41 198.51.100.1 3478 TYP host", ScreenCandidateKind::unknown},
        {"candidate:6 1 UDP 41 198.51.100.1 3478 typhost", ScreenCandidateKind::unknown},
        {"candidate:7 1 UDP 41 198.51.100.1 3478 typ hosted", ScreenCandidateKind::unknown},
        {"", ScreenCandidateKind::unknown},
    };
    for (const auto &[line, kind] : rows) {
        EXPECT_EQ(screenCandidateKind(QString::fromLatin1(line)), kind) << line;
    }
}

// Reads go in two steps: screenIceEntries checks the message and its list, then screenIceCandidate
// checks the fields of one entry.
TEST(ScreenPeerIceTest, ReadsEntriesAndRefusesEachMalformedOne)
{
    const Json good = parseJsonText(R"({"candidates":[
        {"candidate":"candidate:1 1 UDP 2122 192.168.1.2 50000 typ host","sdpMid":"0","sdpMLineIndex":0,"extra":[1]},
        {"candidate":"candidate:2 1 UDP 2122 192.168.1.2 50002 typ host"}]})");
    // The unknown field "extra" in the first entry is ignored, so a sender may add fields without
    // being refused.
    const QList<Json> entries = screenIceEntries(good);
    ASSERT_EQ(entries.size(), 2);
    const webrtc::IceCandidate first = screenIceCandidate(entries[0]);
    EXPECT_EQ(first.sdpMid, QStringLiteral("0"));
    EXPECT_EQ(first.sdpMLineIndex, 0);
    const webrtc::IceCandidate second = screenIceCandidate(entries[1]);
    // Missing fields stay unset and do not turn into an empty text or 0, because 0 is a valid line
    // index, as the first entry shows.
    EXPECT_FALSE(second.sdpMid);
    EXPECT_FALSE(second.sdpMLineIndex);
    // A list without candidates is valid and yields nothing to apply.
    EXPECT_TRUE(screenIceEntries(parseJsonText(R"({"candidates":[]})")).isEmpty());

    // One entry over the eight that a message may carry. Each entry is well formed, so the refusal
    // can come only from their number.
    const std::string nine = [] {
        std::string list;
        for (int i = 0; i < 9; ++i) {
            list += std::string(i ? "," : "") + R"({"candidate":"candidate:1 1 UDP 1 1.1.1.1 1 typ host"})";
        }
        return R"({"candidates":[)" + list + "]}";
    }();
    // 2049 characters, one more than 2048, make the candidate line too long.
    const std::string longCandidate = R"({"candidates":[{"candidate":")" + std::string(2049, 'c') + R"("}]})";
    const struct {
        std::string payload;
        const char *message;
    } rows[] = {
        {R"({})", "Invalid screen ICE."},
        {R"({"candidates":{"candidate":"x"}})", "Invalid screen ICE."},
        {nine, "Invalid screen ICE."},
        {R"({"candidates":["candidate:1"]})", "Expected screen-sharing object."},
        {R"({"candidates":[{"sdpMid":"0"}]})", "Invalid screen-sharing candidate."},
        {R"({"candidates":[{"candidate":""}]})", "Invalid screen-sharing candidate."},
        {longCandidate, "Invalid screen-sharing candidate."},
        {R"({"candidates":[{"candidate":"c","sdpMid":0}]})", "Invalid screen-sharing sdpMid."},
        {R"({"candidates":[{"candidate":"c","sdpMLineIndex":"0"}]})", "Invalid screen-sharing sdpMLineIndex."},
        {R"({"candidates":[{"candidate":"c","sdpMLineIndex":-1}]})", "Invalid screen-sharing sdpMLineIndex."},
        {R"({"candidates":[{"candidate":"c","sdpMLineIndex":0.5}]})", "Invalid screen-sharing sdpMLineIndex."},
    };
    for (const auto &row : rows) {
        try {
            // Both steps run for each row, because some rows fail on the list and others on a
            // field. A row that passes both reaches ADD_FAILURE, and an exception other than
            // FormatError escapes the catch.
            for (const Json &entry : screenIceEntries(parseJsonText(row.payload))) {
                (void)screenIceCandidate(entry);
            }
            ADD_FAILURE() << row.payload.substr(0, 80);
        } catch (const FormatError &error) {
            EXPECT_STREQ(error.what(), row.message) << row.payload.substr(0, 80);
        }
    }
}

// Compares the whole JSON text, so the wrapping in a list of one and the order of the fields are
// fixed too.
TEST(ScreenPeerIceTest, ALocalCandidateTravelsAloneWithWhatTheEngineGave)
{
    // The mid is set but empty, and the expected text leaves it out, while the line index 0 is
    // kept: an empty text counts as absent, a zero does not.
    webrtc::IceCandidate candidate{QStringLiteral("candidate:1 1 UDP 2122 192.168.1.2 50000 typ host"), QString(), 0,
                                   QStringLiteral("abcd")};
    EXPECT_EQ(dumpJson(screenLocalIcePayload(candidate)),
              R"({"candidates":[{"candidate":"candidate:1 1 UDP 2122 192.168.1.2 50000 typ host","sdpMLineIndex":0,"usernameFragment":"abcd"}]})");
}

} // namespace
