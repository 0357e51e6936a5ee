/*
 * Adapts the platform's WebRTC objects to the interfaces that the codec rules and the bitrate plan
 * are written against. The three functions at the end wrap an engine, a connection or its senders
 * in small adapters, which share ownership of what they wrap. Track kinds cross this border as the
 * texts "audio" and "video", and codecs and encodings are copied field by field, so callers hold
 * no engine structs. The interfaces ask for coroutines throughout, but only setting a sender's
 * parameters waits for anything.
 */
#include "features/screen_sharing/runtime/screen_media_rtp_stack.h"

#include "base/async/outcome.h"
#include "platform/webrtc/media_engine.h"

#include <cmath>
#include <limits>

namespace {

// The match is exact and case-sensitive: "video" gives a kind, "Video" gives none.
std::optional<webrtc::MediaKind> mediaKind(const QString &kind)
{
    if (kind == QLatin1String("audio")) {
        return webrtc::MediaKind::audio;
    }
    if (kind == QLatin1String("video")) {
        return webrtc::MediaKind::video;
    }
    return std::nullopt;
}

QList<ScreenRtpCodecCapability> screenCapabilities(const webrtc::RtpCapabilities &capabilities)
{
    QList<ScreenRtpCodecCapability> list;
    for (const webrtc::RtpCodecCapability &codec : capabilities.codecs) {
        // Filled by position, so the values must stay in the order in which
        // ScreenRtpCodecCapability declares its fields. The engine's codec order is kept.
        list.append({codec.mimeType, codec.clockRate, codec.channels, codec.sdpFmtpLine});
    }
    return list;
}

std::optional<QString> trackKind(const std::shared_ptr<webrtc::MediaStreamTrack> &track)
{
    return track ? std::optional(webrtc::mediaKindText(track->kind())) : std::nullopt;
}

// Both capability adapters end here. An unknown kind gives an empty list and no error, so a caller
// cannot tell it from a kind for which the engine offers no codec.
QList<ScreenRtpCodecCapability> engineCapabilities(const webrtc::MediaEngine &engine, const QString &kind, bool sender)
{
    const auto media = mediaKind(kind);
    if (!media) {
        return {};
    }
    return screenCapabilities(sender ? engine.senderCapabilities(*media) : engine.receiverCapabilities(*media));
}

// Keeps the engine alive for as long as the source is held. The engine is dereferenced without a
// test, so it must not be null.
class EngineCapabilities final : public ScreenRtpCapabilitySource {
public:
    explicit EngineCapabilities(std::shared_ptr<webrtc::MediaEngine> engine) : _engine(std::move(engine)) {}

    QCoro::Task<QList<ScreenRtpCodecCapability>> senderCapabilities(QString kind) override
    {
        co_return engineCapabilities(*_engine, kind, true);
    }
    QCoro::Task<QList<ScreenRtpCodecCapability>> receiverCapabilities(QString kind) override
    {
        co_return engineCapabilities(*_engine, kind, false);
    }

private:
    std::shared_ptr<webrtc::MediaEngine> _engine;
};

// Looks the tracks up again on each call, so the kinds reported follow a track that is set,
// replaced or removed later.
class Transceiver final : public ScreenRtpTransceiver {
public:
    explicit Transceiver(std::shared_ptr<webrtc::RtpTransceiver> transceiver) : _transceiver(std::move(transceiver)) {}

    [[nodiscard]] std::optional<QString> senderTrackKind() const override { return trackKind(_transceiver->sender()->track()); }
    [[nodiscard]] std::optional<QString> receiverTrackKind() const override
    {
        return trackKind(_transceiver->receiver()->track());
    }
    QCoro::Task<void> setCodecPreferences(QList<ScreenRtpCodecCapability> preferences) override
    {
        // The order of the list is its meaning: WebRTC takes the first codec as the most
        // preferred, so the copy must not sort or regroup the entries.
        QList<webrtc::RtpCodecCapability> codecs;
        for (const ScreenRtpCodecCapability &codec : preferences) {
            codecs.append({codec.mimeType, codec.clockRate, codec.channels, codec.sdpFmtpLine});
        }
        _transceiver->setCodecPreferences(codecs);
        co_return;
    }

private:
    std::shared_ptr<webrtc::RtpTransceiver> _transceiver;
};

// Answers the capability questions as EngineCapabilities does and adds the transceivers of one
// connection, so the codec rules need a single object for both.
class CodecControl final : public ScreenPeerCodecControl {
public:
    CodecControl(std::shared_ptr<webrtc::MediaEngine> engine, std::shared_ptr<webrtc::PeerConnection> connection)
        : _engine(std::move(engine)), _connection(std::move(connection))
    {
    }

    QCoro::Task<QList<ScreenRtpCodecCapability>> senderCapabilities(QString kind) override
    {
        co_return engineCapabilities(*_engine, kind, true);
    }
    QCoro::Task<QList<ScreenRtpCodecCapability>> receiverCapabilities(QString kind) override
    {
        co_return engineCapabilities(*_engine, kind, false);
    }

    [[nodiscard]] QList<std::shared_ptr<ScreenRtpTransceiver>> transceivers() const override
    {
        QList<std::shared_ptr<ScreenRtpTransceiver>> list;
        for (const auto &transceiver : _connection->transceivers()) {
            // Each call makes new wrappers, so two lists hold different pointers for the same
            // transceiver; pointer equality says nothing here.
            list.append(std::make_shared<Transceiver>(transceiver));
        }
        return list;
    }

private:
    std::shared_ptr<webrtc::MediaEngine> _engine;
    std::shared_ptr<webrtc::PeerConnection> _connection;
};

class Sender final : public ScreenRtpSender {
public:
    explicit Sender(std::shared_ptr<webrtc::RtpSender> sender) : _sender(std::move(sender)) {}

    // The leading :: picks the helper of this file; without it the name would find this method,
    // which takes no argument.
    [[nodiscard]] std::optional<QString> trackKind() const override { return ::trackKind(_sender->track()); }
    [[nodiscard]] bool trackEnabled() const override
    {
        // Without a track the answer is false, the same as for a disabled one; trackKind tells the
        // two apart.
        const auto track = _sender->track();
        return track && track->enabled();
    }
    // Copies the four encoding fields that the rules know, in the engine's order. An unset bitrate
    // or frame rate stays unset, which is different from a limit of zero.
    QCoro::Task<ScreenRtpSendParameters> parameters() override
    {
        ScreenRtpSendParameters parameters;
        for (const webrtc::RtpEncodingParameters &encoding : _sender->parameters().encodings) {
            ScreenRtpEncoding own;
            own.active = encoding.active;
            if (encoding.maxBitrate) {
                own.maxBitrate = *encoding.maxBitrate;
            }
            if (encoding.maxFramerate) {
                own.maxFramerate = *encoding.maxFramerate;
            }
            own.scaleResolutionDownBy = encoding.scaleResolutionDownBy;
            parameters.encodings.append(own);
        }
        co_return parameters;
    }
    // Converts and checks all encodings before the sender is touched, so one value out of range
    // refuses the whole set and leaves the engine's parameters as they were.
    QCoro::Task<bool> setParameters(ScreenRtpSendParameters parameters) override
    {
        webrtc::RtpParameters engine;
        for (const ScreenRtpEncoding &encoding : parameters.encodings) {
            webrtc::RtpEncodingParameters own;
            own.active = encoding.active;
            if (encoding.maxBitrate) {
                // The engine's field is an int while the rules count in 64 bits. 2147483647 still
                // passes; 3000000000 would turn negative in the cast below, so it is refused.
                if (*encoding.maxBitrate < 0 || *encoding.maxBitrate > std::numeric_limits<int>::max()) {
                    co_return false;
                }
                own.maxBitrate = static_cast<int>(*encoding.maxBitrate);
            }
            if (encoding.maxFramerate) {
                // The finite test is needed beside the bounds: NaN compares false with both and
                // would otherwise reach the rounding. Accepted rates run from 1 to 1000, both
                // included.
                if (!std::isfinite(*encoding.maxFramerate) || *encoding.maxFramerate < 1 || *encoding.maxFramerate > 1000) {
                    co_return false;
                }
                // Rounds to the nearest whole rate, where a plain cast would cut: 29.97 becomes
                // 30, not 29.
                own.maxFramerate = static_cast<int>(std::lround(*encoding.maxFramerate));
            }
            own.scaleResolutionDownBy = encoding.scaleResolutionDownBy;
            engine.encodings.append(own);
        }
        // This copy lives in the coroutine's frame, so the engine's sender outlasts the wait even
        // if the adapter is destroyed meanwhile.
        const auto sender = _sender;
        auto set = sender->setParameters(std::move(engine));
        // The attempt turns a failure of the engine into an outcome, so the caller gets false and
        // no exception from the awaited call.
        const auto outcome = co_await async::attempt(std::move(set));
        co_return outcome.succeeded();
    }

private:
    std::shared_ptr<webrtc::RtpSender> _sender;
};

} // namespace

std::shared_ptr<ScreenRtpCapabilitySource> screenEngineCapabilities(std::shared_ptr<webrtc::MediaEngine> engine)
{
    return std::make_shared<EngineCapabilities>(std::move(engine));
}

std::shared_ptr<ScreenPeerCodecControl> screenPeerCodecControl(std::shared_ptr<webrtc::MediaEngine> engine,
                                                               std::shared_ptr<webrtc::PeerConnection> connection)
{
    return std::make_shared<CodecControl>(std::move(engine), std::move(connection));
}

// A snapshot of the connection's senders: one added later needs a new call. The wrappers keep
// their senders alive, not the connection.
QList<std::shared_ptr<ScreenRtpSender>> screenRtpSenders(const webrtc::PeerConnection &connection)
{
    QList<std::shared_ptr<ScreenRtpSender>> senders;
    for (const auto &sender : connection.senders()) {
        senders.append(std::make_shared<Sender>(sender));
    }
    return senders;
}
