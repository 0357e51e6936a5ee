#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>

// The parts of a WebRTC stack that the codec rules and the bitrate plan use: codec capabilities,
// transceivers with codec preferences and senders with encoding parameters. The media layer
// implements them; the rules stay independent of it.

struct ScreenRtpCodecCapability {
    QString mimeType; // "video/H264", "audio/opus", ...
    int clockRate = 0;
    std::optional<int> channels;
    QString sdpFmtpLine;

    friend bool operator==(const ScreenRtpCodecCapability &, const ScreenRtpCodecCapability &) = default;
};

// Reads what the stack can send and receive of one kind ("audio" or "video").
class ScreenRtpCapabilitySource {
public:
    virtual ~ScreenRtpCapabilitySource() = default;
    virtual QCoro::Task<QList<ScreenRtpCodecCapability>> senderCapabilities(QString kind) = 0;
    virtual QCoro::Task<QList<ScreenRtpCodecCapability>> receiverCapabilities(QString kind) = 0;
};

class ScreenRtpTransceiver {
public:
    virtual ~ScreenRtpTransceiver() = default;
    // The kind of the sender's and the receiver's track, none without a track.
    [[nodiscard]] virtual std::optional<QString> senderTrackKind() const = 0;
    [[nodiscard]] virtual std::optional<QString> receiverTrackKind() const = 0;
    virtual QCoro::Task<void> setCodecPreferences(QList<ScreenRtpCodecCapability> preferences) = 0;
};

// A peer connection as the codec preferences see it.
class ScreenPeerCodecControl : public ScreenRtpCapabilitySource {
public:
    [[nodiscard]] virtual QList<std::shared_ptr<ScreenRtpTransceiver>> transceivers() const = 0;
};

struct ScreenRtpEncoding {
    bool active = true;
    std::optional<std::int64_t> maxBitrate;
    std::optional<double> maxFramerate;
    std::optional<double> scaleResolutionDownBy;

    friend bool operator==(const ScreenRtpEncoding &, const ScreenRtpEncoding &) = default;
};

struct ScreenRtpSendParameters {
    QList<ScreenRtpEncoding> encodings;
};

class ScreenRtpSender {
public:
    virtual ~ScreenRtpSender() = default;
    [[nodiscard]] virtual std::optional<QString> trackKind() const = 0;
    [[nodiscard]] virtual bool trackEnabled() const = 0;
    virtual QCoro::Task<ScreenRtpSendParameters> parameters() = 0;
    // False when the stack refused the parameters.
    virtual QCoro::Task<bool> setParameters(ScreenRtpSendParameters parameters) = 0;
};
