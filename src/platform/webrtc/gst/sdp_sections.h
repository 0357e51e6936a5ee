#pragma once

#include "platform/webrtc/media_types.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// What the engine reads of a session description's text: its media sections, their codecs,
// directions and stream ids. Parsing refuses what is not a session description and bounds every
// size, before GStreamer sees the text.
namespace webrtc::gst {

inline constexpr int kMaxSdpCharacters = 256 * 1024;
inline constexpr int kMaxSdpSections = 64;
inline constexpr int kMaxSdpFormats = 128;

struct SdpCodec {
    int payloadType = 0;
    QString name; // as written ("VP8", "H264", "opus", "rtx")
    int clockRate = 0;
    std::optional<int> channels;
    QString fmtp;
    friend bool operator==(const SdpCodec &, const SdpCodec &) = default;
};

struct SdpSection {
    QString media; // "audio", "video", "application", ...
    int port = 0;
    QString mid;
    TransceiverDirection direction = TransceiverDirection::sendrecv;
    QList<SdpCodec> codecs; // in the order of the m= line
    QStringList streamIds;
    QString trackId;
    bool bundleOnly = false;

    [[nodiscard]] std::optional<MediaKind> kind() const;
    // Neither rejected (port 0 without bundle-only) nor of a kind this engine has no media for.
    [[nodiscard]] bool carriesMedia() const;
};

// Throws MediaError: syntax for text that is not a session description, invalidArgument for one
// beyond the bounds above.
[[nodiscard]] QList<SdpSection> parseSdpSections(const QString &sdp);

// Media sections after the first that are only usable bundled get a real port instead of 0
// (and lose "a=bundle-only"), as the offers of browsers and native stacks have them.
[[nodiscard]] QString withoutBundleOnly(const QString &sdp);

// An fmtp parameter written twice with the same value is written once (webrtcbin repeats H.264's
// level-asymmetry-allowed in its answers); parameters that disagree are left for the reader to refuse.
[[nodiscard]] QString withoutRepeatedFmtp(const QString &sdp);

// The retransmission sources of the description: the second of each "a=ssrc-group:FID".
[[nodiscard]] QSet<uint32_t> repairSsrcs(const QString &sdp);

// The value of one "key=value" parameter of an fmtp line.
[[nodiscard]] std::optional<QString> fmtpParameter(const QString &fmtp, const QString &key);

} // namespace webrtc::gst
