// The codec rules on SDP text: the local rewrites byte for byte on fixture descriptions (CRLF and
// LF), and tables of faults with the message each one gives.

#include "features/screen_sharing/runtime/screen_audio_codec.h"
#include "features/screen_sharing/runtime/screen_video_codec.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "support/test_paths.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Returns the fixture's text, or a null string after a recorded failure if the file can't be
// opened. ADD_FAILURE is used because a fatal ASSERT needs a function that returns void.
QString fixture(const char *name)
{
    QFile file(vantrel::test::sourcePath(QStringLiteral("tests/fixtures/screen_sharing/") + QString::fromLatin1(name)));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing fixture " << name;
        return {};
    }
    // The file is opened without QIODevice::Text, so CRLF and LF reach the tests as stored; text
    // mode would turn CRLF into LF and the line-ending rows would lose their meaning.
    return QString::fromUtf8(file.readAll());
}

// One row of a fault table: an edit to a description that passes as it stands, and the exact
// message expected for it. The edit gets its own copy of the text, so rows do not build on each
// other.
struct Fault {
    const char *name;
    std::function<QString(QString)> edit;
    const char *message; // nullptr: passes
};

// `check` runs the rule on the edited text.
void expectFaults(const QString &base, const std::vector<Fault> &faults, const std::function<void(const QString &)> &check)
{
    for (const Fault &fault : faults) {
        SCOPED_TRACE(fault.name);
        const QString text = fault.edit(base);
        // QString::replace leaves the text alone when the pattern is not found, so a row that no
        // longer fits its fixture would test the unedited text. The assertion catches that; being
        // fatal, it also ends the loop and skips the rows after it.
        ASSERT_NE(text, base) << "the edit changed nothing";
        if (!fault.message) {
            EXPECT_NO_THROW(check(text));
            continue;
        }
        // FormatError is the one type caught. Another exception leaves the helper and fails the
        // test, so a rule can't pass by throwing the wrong kind. ADD_FAILURE does not throw, so it
        // does not lead into the catch.
        try {
            check(text);
            ADD_FAILURE() << "passed";
        } catch (const FormatError &error) {
            // The std::string makes this a comparison of characters; two const char pointers would
            // be compared by address.
            EXPECT_EQ(std::string(error.what()), fault.message);
        }
    }
}

// The edit replaces every occurrence, so a pattern has to be long enough to hit just the intended
// lines. The lambda keeps the bare pointers, not copies, which works for the string literals
// passed here because they live as long as the program.
std::function<QString(QString)> replacing(const char *from, const char *to)
{
    return [from, to](QString text) { return text.replace(QString::fromLatin1(from), QString::fromLatin1(to)); };
}

TEST(ScreenSdpRewriteTest, LocalH264TakesTheWireProfileAndNothingElseChanges)
{
    for (const char *name : {"local_h264_offer", "local_h264_offer_spaced"}) {
        SCOPED_TRACE(name);
        // The temporary std::string lives until the end of the full expression, so its c_str()
        // stays valid while fixture() runs.
        const QString offer = fixture((std::string(name) + ".sdp").c_str());
        const QString expected = fixture((std::string(name) + ".expected.sdp").c_str());
        const QString rewritten = configureScreenLocalVideo(offer, ScreenVideoCodec::h264);
        EXPECT_EQ(rewritten.toUtf8(), expected.toUtf8());
        // A second pass must change nothing, so the wire profile has to be accepted as input as
        // well as the factory one. For a VP8 share, below, the H.264 lines stay as they are.
        EXPECT_EQ(configureScreenLocalVideo(rewritten, ScreenVideoCodec::h264), rewritten);
        EXPECT_EQ(configureScreenLocalVideo(offer, ScreenVideoCodec::vp8), offer);
    }
}

TEST(ScreenSdpRewriteTest, LocalOpusBecomesStereoPerDirection)
{
    for (const char *name : {"local_opus_sendrecv", "local_opus_sendonly", "local_opus_recvonly"}) {
        SCOPED_TRACE(name);
        const QString offer = fixture((std::string(name) + ".sdp").c_str());
        const QString expected = fixture((std::string(name) + ".expected.sdp").c_str());
        const QString rewritten = configureScreenAudioStereo(offer);
        EXPECT_EQ(rewritten.toUtf8(), expected.toUtf8());
        EXPECT_EQ(configureScreenAudioStereo(rewritten), rewritten);
        // The rewrite must satisfy the validator, so a change to what one writes has to match what
        // the other demands. True means that audio was found and accepted.
        EXPECT_TRUE(validateScreenAudioStereo(rewritten));
    }
    // Sending follows the direction, not the mere presence of an audio section: recvonly has audio
    // but sends none.
    EXPECT_FALSE(screenSdpSendsAudio(fixture("local_opus_recvonly.sdp")));
    EXPECT_TRUE(screenSdpSendsAudio(fixture("local_opus_sendonly.sdp")));
}

// An rtx payload may point at the primary or at red (apt=104), but not at a number the m-line
// lacks (apt=99). The red parameters must name the primary: 102/102 passes, 102/103 fails because
// 103 is itself a repair payload, and red with no parameters passes. Parameter names compare
// without regard to case, so Packetization-Mode repeats packetization-mode.
TEST(ScreenSdpVideoRulesTest, AnswersCarryTheSharesCodecWithSoundRepairPayloads)
{
    // The fixture lists payloads 102 to 105: 102 is H.264, 103 is rtx for 102, 104 is red and 105
    // is ulpfec. The edits below are written against these numbers, so renumbering the fixture
    // means changing the rows too.
    const QString answer = fixture("remote_h264_answer.sdp");
    EXPECT_EQ(screenVideoCodecFromAnswer(answer, ScreenVideoCodec::h264), ScreenVideoCodec::h264);
    // The returned codec is discarded because expectFaults looks at whether the call throws and
    // with which message.
    const auto check = [](const QString &text) { (void)screenVideoCodecFromAnswer(text, ScreenVideoCodec::h264); };
    // A listed payload needs one rtpmap and may have one fmtp, and 128 is past the last valid
    // number, 127. One primary codec is allowed, and rtx, red and ulpfec do not count as one. An
    // appended video section with port 0 is rejected media and is ignored; with port 9 it is
    // active, so its VP8 becomes a second primary.
    expectFaults(answer,
                 {
                     {"factory profile on the wire", replacing("profile-level-id=42e02a", "profile-level-id=42e01f"),
                      "Unsupported screen answer video codec."},
                     {"packetization mode 0", replacing("packetization-mode=1", "packetization-mode=0"),
                      "Unsupported screen answer video codec."},
                     {"level asymmetry 2", replacing("level-asymmetry-allowed=1", "level-asymmetry-allowed=2"),
                      "Unsupported screen answer video codec."},
                     {"VP8 for an H.264 share", replacing("H264/90000", "VP8/90000"),
                      "Unsupported screen answer video codec."},
                     {"second primary",
                      replacing("102 103 104 105\r\n", "102 103 104 105 96\r\na=rtpmap:96 VP8/90000\r\n"),
                      "Ambiguous screen answer video codec."},
                     {"rtx to an unlisted payload", replacing("apt=102", "apt=99"), "Invalid screen answer repair payload."},
                     {"rtx to red", replacing("apt=102", "apt=104"), nullptr},
                     {"rtx at 48 kHz", replacing("rtx/90000", "rtx/48000"), "Invalid screen repair clock rate."},
                     {"red of a repair payload", replacing("a=fmtp:104 102/102", "a=fmtp:104 102/103"),
                      "Invalid screen RED primary payload."},
                     {"red of text", replacing("a=fmtp:104 102/102", "a=fmtp:104 102,102"),
                      "Invalid screen RED primary payload."},
                     {"red without parameters", replacing("a=fmtp:104 102/102\r\n", ""), nullptr},
                     {"rejected second video",
                      [](QString text) { return text + "m=video 0 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n"; },
                      nullptr},
                     {"second active video",
                      [](QString text) { return text + "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n"; },
                      "Ambiguous screen answer video codec."},
                     {"m-line ending in a space", replacing("102 103 104 105\r\n", "102 103 104 105 \r\n"),
                      "Invalid screen video payload mapping."},
                     {"payload 128", replacing("102 103 104 105\r\n", "102 103 104 105 128\r\n"),
                      "Invalid screen video payload mapping."},
                     {"repeated payload", replacing("102 103 104 105\r\n", "102 103 104 105 102\r\n"),
                      "Invalid screen video payload mapping."},
                     {"port not a number", replacing("m=video 9 ", "m=video x "), "Invalid screen video media section."},
                     {"short m-line", replacing("m=video 9 UDP/TLS/RTP/SAVPF 102 103 104 105", "m=video 9 UDP"),
                      "Invalid screen video media section."},
                     {"malformed rtpmap", replacing("a=rtpmap:105 ulpfec/90000", "a=rtpmap:105 ulp fec/90000"),
                      "Invalid screen video codec mapping."},
                     {"payload mapped twice", replacing("a=rtpmap:105 ulpfec/90000", "a=rtpmap:102 ulpfec/90000"),
                      "Duplicate screen video payload mapping."},
                     {"second fmtp", replacing("a=fmtp:103 apt=102", "a=fmtp:102 apt=102"),
                      "Invalid screen video codec parameters."},
                     {"empty fmtp", replacing("a=fmtp:103 apt=102", "a=fmtp:103 "), "Invalid screen video codec parameters."},
                     {"payload without rtpmap", replacing("a=rtpmap:105 ulpfec/90000\r\n", ""),
                      "Screen answer has no admitted video payload."},
                     {"no video", [](QString text) { return text.left(text.indexOf("m=video")); },
                      "Screen answer has no admitted video payload."},
                     {"repeated parameter", replacing("packetization-mode=1", "packetization-mode=1;Packetization-Mode=1"),
                      "Duplicate screen codec parameter."},
                 },
                 check);
}

// Local text is expected at the factory profile 42e01f, the reverse of the answer rules, which
// refuse it. 42e02a passes as well, since the rewrite can meet its own output, but 42001f does
// not: being H.264 is not enough.
TEST(ScreenSdpVideoRulesTest, LocalH264NeedsOneFactoryPrimary)
{
    const QString offer = fixture("local_h264_offer.sdp");
    const auto check = [](const QString &text) { (void)configureScreenLocalVideo(text, ScreenVideoCodec::h264); };
    // The rewrite has one video section to work on, so a second active one is refused even though
    // its VP8 mapping is well formed.
    expectFaults(offer,
                 {
                     {"packetization mode 0", replacing("packetization-mode=1", "packetization-mode=0"),
                      "Unsupported local screen H264 format."},
                     {"VP8 primary", replacing("H264/90000", "VP8/90000"), "Unsupported local screen H264 format."},
                     {"wire profile already", replacing("42e01f", "42e02a"), nullptr},
                     {"baseline profile", replacing("42e01f", "42001f"), "Unsupported local screen H264 format."},
                     {"two video inputs",
                      [](QString text) { return text + "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n"; },
                      "Multiple screen video inputs."},
                 },
                 check);
}

// The line-ending rule covers the whole description: one LF among CRLF lines ahead of the audio is
// enough to refuse it. A direction can stand at session or section level, once at each; the
// section row puts sendonly beside the sendrecv already there.
TEST(ScreenSdpAudioRulesTest, RefusesAnythingButStereoOpus)
{
    // The H.264 answer also has an audio section, with Opus as payload 111, so it serves for these
    // rules too.
    const QString answer = fixture("remote_h264_answer.sdp");
    // The untouched answer has to pass first; otherwise a row's message could come from the
    // fixture and not from its edit.
    EXPECT_TRUE(validateScreenAudioStereo(answer));
    const auto validate = [](const QString &text) { (void)validateScreenAudioStereo(text); };
    // Some rows mark a boundary in pairs. PCMU listed in the m-line is refused, yet an rtpmap for
    // a payload the m-line omits passes. stereo=2 is an invalid value, while stereo=0 is valid but
    // fails the negotiation, hence two messages. A port may carry a count, as in 9/2, but 70000
    // exceeds the 16-bit range. minptime and MINPTIME count as one name.
    expectFaults(answer,
                 {
                     {"bare LF before the audio", replacing("a=msid-semantic: WMS\r\n", "a=msid-semantic: WMS\n"),
                      "Invalid screen audio SDP line ending."},
                     {"bare CR later", replacing("a=mid:1\r\n", "a=mid:1\r"), "Invalid screen audio SDP line ending."},
                     {"two session directions", replacing("t=0 0\r\n", "t=0 0\r\na=sendrecv\r\na=recvonly\r\n"),
                      "Ambiguous screen audio direction."},
                     {"two section directions", replacing("a=mid:0\r\n", "a=mid:0\r\na=sendonly\r\n"),
                      "Ambiguous screen audio direction."},
                     {"port not a number", replacing("m=audio 9 ", "m=audio x "), "Invalid screen audio media line."},
                     {"port 70000", replacing("m=audio 9 ", "m=audio 70000 "), "Invalid screen audio media line."},
                     {"port with count", replacing("m=audio 9 ", "m=audio 9/2 "), nullptr},
                     {"payload 128", replacing("SAVPF 111\r\n", "SAVPF 111 128\r\n"), "Invalid screen audio payload list."},
                     {"PCMU listed", replacing("SAVPF 111\r\n", "SAVPF 111 0\r\na=rtpmap:0 PCMU/8000\r\n"),
                      "Screen audio requires Opus 48000/2."},
                     {"mono opus", replacing("opus/48000/2", "opus/48000"), "Screen audio requires Opus 48000/2."},
                     {"opus mapped twice", replacing("a=rtcp-fb:111 transport-cc", "a=rtpmap:111 opus/48000/2"),
                      "Screen audio requires Opus 48000/2."},
                     {"unlisted payload mapped", replacing("a=rtcp-fb:111 transport-cc", "a=rtpmap:0 PCMU/8000"), nullptr},
                     {"second fmtp", replacing("a=rtcp-fb:111 transport-cc", "a=fmtp:111 stereo=1"),
                      "Duplicate screen Opus fmtp line."},
                     {"listed without mapping", replacing("SAVPF 111\r\n", "SAVPF 111 112\r\n"),
                      "Missing screen Opus payload mapping."},
                     {"parameter without value", replacing("useinbandfec=1", "useinbandfec"), "Invalid screen Opus parameter."},
                     {"parameter with two equals", replacing("useinbandfec=1", "useinbandfec=1=2"),
                      "Invalid screen Opus parameter."},
                     {"repeated parameter", replacing("minptime=10", "minptime=10;MINPTIME=20"),
                      "Duplicate screen Opus parameter."},
                     {"stereo 2", replacing(";stereo=1", ";stereo=2"), "Invalid screen Opus stereo parameter."},
                     {"rate hint 96000", replacing("useinbandfec=1", "useinbandfec=1;maxplaybackrate=96000"),
                      "Invalid screen Opus rate hint."},
                     {"capture hint text", replacing("useinbandfec=1", "useinbandfec=1;sprop-maxcapturerate=high"),
                      "Invalid screen Opus rate hint."},
                     {"mono receive", replacing(";stereo=1", ";stereo=0"), "Screen Opus stereo was not negotiated."},
                     {"no send stereo", replacing(";sprop-stereo=1", ""), "Screen Opus stereo was not negotiated."},
                     {"send stereo not needed when receiving only",
                      [](QString text) {
                          // The long pattern ties the direction to the rtcp-mux and payload 111
                          // lines after it, so a sendrecv in another section is not touched. Under
                          // recvonly the missing sprop-stereo is accepted; the same removal under
                          // sendrecv is refused in the row above.
                          return text.replace("a=sendrecv\r\na=rtcp-mux\r\na=rtpmap:111", "a=recvonly\r\na=rtcp-mux\r\na=rtpmap:111")
                              .replace(";sprop-stereo=1", "");
                      },
                      nullptr},
                 },
                 validate);
}

TEST(ScreenSdpAudioRulesTest, InactiveOrRejectedAudioIsNoAudio)
{
    const QString offer = fixture("local_opus_sendrecv.sdp");
    // Three ways to have no audio: inactive in the section, port 0, and inactive for the session.
    // The third edit first removes the section's own direction, because a section's direction
    // overrides the session's.
    const std::vector<std::function<QString(QString)>> edits{
        replacing("a=sendrecv", "a=inactive"), replacing("m=audio 9 ", "m=audio 0 "),
        [](QString text) { return text.replace("a=sendrecv\r\n", "").replace("t=0 0\r\n", "t=0 0\r\na=inactive\r\n"); }};
    for (const auto &edit : edits) {
        const QString text = edit(offer);
        // Absent audio is not an error: validation gives false without throwing and the rewrite
        // returns its input. A caller has to read the result as well as catch exceptions.
        EXPECT_FALSE(validateScreenAudioStereo(text));
        EXPECT_EQ(configureScreenAudioStereo(text), text);
    }
    // Mixed endings matter only where there is audio.
    const QString videoOnly = QStringLiteral("v=0\r\nt=0 0\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n");
    EXPECT_FALSE(validateScreenAudioStereo(videoOnly));
}

TEST(ScreenSdpAudioRulesTest, RewriteChecksTheReceivingPacketTime)
{
    const QString offer = fixture("local_opus_recvonly.sdp");
    const auto configure = [](const QString &text) { (void)configureScreenAudioStereo(text); };
    // At most one ptime may stand, and it must be a number above zero. Fractions count, so 2.5
    // passes while 0 and fast do not; a second ptime is refused even when both are plain positive
    // numbers.
    expectFaults(offer,
                 {
                     {"two packet times", replacing("a=ptime:20", "a=ptime:20\r\na=ptime:10"),
                      "Invalid screen Opus packet time."},
                     {"zero packet time", replacing("a=ptime:20", "a=ptime:0"), "Invalid screen Opus packet time."},
                     {"text packet time", replacing("a=ptime:20", "a=ptime:fast"), "Invalid screen Opus packet time."},
                     {"fractional packet time", replacing("a=ptime:20", "a=ptime:2.5"), nullptr},
                 },
                 configure);
}

// The fmtp line comes before the channels here so that video rows can leave the channels out,
// while the struct takes them the other way round. Without a count the field stays empty, not
// zero.
ScreenRtpCodecCapability capability(const char *mime, int clock, const char *fmtp = "",
                                    std::optional<int> channels = std::nullopt)
{
    return ScreenRtpCodecCapability{QString::fromLatin1(mime), clock, channels, QString::fromLatin1(fmtp)};
}

TEST(ScreenCodecPreferencesTest, PutsTheSharesCodecFirstWithItsRepairCodecs)
{
    // The checks below refer to these entries by index, so their order matters. Indexes 2 and 3
    // differ in packetization mode alone.
    const QList<ScreenRtpCodecCapability> stack{
        capability("video/VP8", 90000),
        capability("video/rtx", 90000, "apt=96"),
        capability("video/H264", 90000, "level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f"),
        capability("video/H264", 90000, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"),
        capability("video/red", 90000),
        capability("video/ulpfec", 48000),
    };
    const auto h264 = screenVideoCodecPreferences(stack, ScreenVideoCodec::h264);
    // Three of the six entries remain: H.264 with mode 1, then rtx and red in stack order. VP8 is
    // the other codec, index 2 has mode 0, and ulpfec runs at 48000 instead of 90000. The
    // assertion is fatal because the indexing below needs all three.
    ASSERT_EQ(h264.size(), 3);
    EXPECT_EQ(h264[0], stack[3]);
    EXPECT_EQ(h264[1], stack[1]);
    EXPECT_EQ(h264[2], stack[4]);
    EXPECT_EQ(screenVideoCodecPreferences(stack, ScreenVideoCodec::vp8)[0], stack[0]);

    // The remote offer must carry the codec at the wire profile.
    QString offer = fixture("remote_h264_answer.sdp");
    // The stack has 42e01f while the remote text has 42e02a, so the profiles are not matched
    // literally: the local entry is judged by the factory profile and the remote one by the wire
    // profile.
    EXPECT_EQ(screenVideoCodecPreferences(stack, ScreenVideoCodec::h264, offer)[0], stack[3]);
    // VP8 is in the stack, but the remote text does not offer it, so local support alone is not
    // enough.
    EXPECT_THROW((void)screenVideoCodecPreferences(stack, ScreenVideoCodec::vp8, offer), FormatError);
    // With VP8 alone nothing is left for an H.264 share, and that is reported by an exception, not
    // by an empty list.
    try {
        (void)screenVideoCodecPreferences({stack[0]}, ScreenVideoCodec::h264);
        ADD_FAILURE();
    } catch (const FormatError &error) {
        EXPECT_STREQ(error.what(), "No common supported screen video codec.");
    }

    // Two of the four remain, in input order: both are 48000 with two channels, and audio/OPUS
    // matches despite its case. One-channel Opus and PCMU are dropped. The second result is
    // therefore the fourth input, with its own fmtp line.
    const auto opus = screenAudioCodecPreferences({capability("audio/opus", 48000, "minptime=10", 2),
                                                   capability("audio/opus", 48000, "", 1),
                                                   capability("audio/PCMU", 8000, "", 1),
                                                   capability("audio/OPUS", 48000, "stereo=1", 2)});
    ASSERT_EQ(opus.size(), 2);
    EXPECT_EQ(opus[1].capability.sdpFmtpLine, "stereo=1");
    EXPECT_EQ(opus[0].toMap()["numChannels"], 2);
}

} // namespace
