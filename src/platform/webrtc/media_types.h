#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// The values that cross the media layer's interface: configuration, descriptions, candidates,
// states, codecs, sender parameters and statistics. Names and text forms follow WebRTC's, as
// the callers read them.
namespace webrtc {

enum class MediaKind { audio, video };
[[nodiscard]] inline QString mediaKindText(MediaKind kind)
{
    return kind == MediaKind::audio ? QStringLiteral("audio") : QStringLiteral("video");
}

struct IceServer {
    QStringList urls; // "stun:host:port", "turn:host:port?transport=udp", "turns:..."
    QString username;
    QString credential;
};

enum class IceTransportPolicy { all, relay };
enum class BundlePolicy { maxBundle, maxCompat };

struct PeerConnectionConfiguration {
    QList<IceServer> iceServers;
    IceTransportPolicy iceTransportPolicy = IceTransportPolicy::all;
    BundlePolicy bundlePolicy = BundlePolicy::maxBundle;
    // Every sender's and receiver's frames pass through a frame cryptor: until one is created for
    // it they are dropped, never sent or shown in the clear.
    bool encodedInsertableStreams = false;
};

enum class SdpType { offer, answer };
[[nodiscard]] inline QString sdpTypeText(SdpType type)
{
    return type == SdpType::offer ? QStringLiteral("offer") : QStringLiteral("answer");
}

struct SessionDescription {
    SdpType type = SdpType::offer;
    QString sdp;
};

struct IceCandidate {
    QString candidate; // "candidate:..." (with or without the leading "a=")
    std::optional<QString> sdpMid;
    std::optional<int> sdpMLineIndex;
    std::optional<QString> usernameFragment;
};

// The options of older stacks: true makes the offer receive that kind (a receive-only section
// when nothing receives it yet), false stops every section of that kind from receiving.
struct OfferOptions {
    std::optional<bool> offerToReceiveAudio;
    std::optional<bool> offerToReceiveVideo;
};

enum class PeerConnectionState { fresh, connecting, connected, disconnected, failed, closed };
enum class IceConnectionState { fresh, checking, connected, completed, failed, disconnected, closed };
enum class IceGatheringState { fresh, gathering, complete };
enum class SignalingState { stable, haveLocalOffer, haveRemoteOffer, closed };

[[nodiscard]] inline QString peerConnectionStateText(PeerConnectionState state)
{
    switch (state) {
    case PeerConnectionState::fresh:
        return QStringLiteral("new");
    case PeerConnectionState::connecting:
        return QStringLiteral("connecting");
    case PeerConnectionState::connected:
        return QStringLiteral("connected");
    case PeerConnectionState::disconnected:
        return QStringLiteral("disconnected");
    case PeerConnectionState::failed:
        return QStringLiteral("failed");
    case PeerConnectionState::closed:
        return QStringLiteral("closed");
    }
    return QStringLiteral("new");
}

[[nodiscard]] inline QString iceConnectionStateText(IceConnectionState state)
{
    switch (state) {
    case IceConnectionState::fresh:
        return QStringLiteral("new");
    case IceConnectionState::checking:
        return QStringLiteral("checking");
    case IceConnectionState::connected:
        return QStringLiteral("connected");
    case IceConnectionState::completed:
        return QStringLiteral("completed");
    case IceConnectionState::failed:
        return QStringLiteral("failed");
    case IceConnectionState::disconnected:
        return QStringLiteral("disconnected");
    case IceConnectionState::closed:
        return QStringLiteral("closed");
    }
    return QStringLiteral("new");
}

enum class TransceiverDirection { sendrecv, sendonly, recvonly, inactive };
[[nodiscard]] inline QString transceiverDirectionText(TransceiverDirection direction)
{
    switch (direction) {
    case TransceiverDirection::sendrecv:
        return QStringLiteral("sendrecv");
    case TransceiverDirection::sendonly:
        return QStringLiteral("sendonly");
    case TransceiverDirection::recvonly:
        return QStringLiteral("recvonly");
    case TransceiverDirection::inactive:
        return QStringLiteral("inactive");
    }
    return QStringLiteral("inactive");
}

// One codec as the engine can send or receive it ("video/VP8", 90000, no channels, "").
struct RtpCodecCapability {
    QString mimeType;
    int clockRate = 0;
    std::optional<int> channels;
    QString sdpFmtpLine;
    friend bool operator==(const RtpCodecCapability &, const RtpCodecCapability &) = default;
};

struct RtpCapabilities {
    QList<RtpCodecCapability> codecs;
};

// One encoding of a sender; this engine sends one encoding per sender.
struct RtpEncodingParameters {
    bool active = true;
    std::optional<int> maxBitrate;       // bit/s
    std::optional<int> maxFramerate;     // frames per second
    std::optional<double> scaleResolutionDownBy;
    friend bool operator==(const RtpEncodingParameters &, const RtpEncodingParameters &) = default;
};

struct RtpParameters {
    QList<RtpEncodingParameters> encodings;
};

// One statistics report: "inbound-rtp", "outbound-rtp", "transport", "candidate-pair",
// "local-candidate", "remote-candidate", "codec", ...; values under their WebRTC names
// ("framesDecoded", "bytesReceived", "selectedCandidatePairId", "candidateType", ...).
struct RtcStatsReport {
    QString id;
    QString type;
    double timestampMs = 0;
    QVariantMap values;
};

} // namespace webrtc
