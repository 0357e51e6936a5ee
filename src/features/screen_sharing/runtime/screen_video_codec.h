#pragma once

#include "core/config/vantrel_client_platform.h"
#include "features/screen_sharing/domain/screen_video_codec.h"
#include "features/screen_sharing/runtime/screen_rtp_stack.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace async {
class Scheduler;
}

// The video rules of a screen share: exactly one video codec per share (H.264 at profile 42e02a on
// the wire, or VP8), checked on every description before it is set or applied. Every rule fails
// with FormatError and its English message; nothing is repaired beyond the rewrites named.

// The first capability of the codec (that the remote offer, when given, also carries) followed by
// the repair codecs at 90 kHz, in capability order. "No common supported screen video codec."
// without one.
[[nodiscard]] QList<ScreenRtpCodecCapability> screenVideoCodecPreferences(
    const QList<ScreenRtpCodecCapability> &capabilities, ScreenVideoCodec codec,
    const std::optional<QString> &remoteOffer = std::nullopt);

// Sets those preferences on every video transceiver of the peer.
QCoro::Task<void> preferScreenVideoCodecs(std::shared_ptr<ScreenPeerCodecControl> peer, ScreenVideoCodec codec,
                                          std::optional<QString> remoteOffer = std::nullopt);

// A local description as it may be set: for H.264 the factory profile 42e01f of the one primary
// payload becomes 42e02a; every other character stays. VP8 descriptions are returned unchanged.
[[nodiscard]] QString configureScreenLocalVideo(const QString &sdp, ScreenVideoCodec codec);

// The codec of a description that must carry the share's codec alone (with its repair payloads).
ScreenVideoCodec screenVideoCodecFromAnswer(const QString &sdp, ScreenVideoCodec codec);

// Whether H.264 at level 4.2 can be sent (or received): the stack lists, for that direction, an
// H.264 codec of the share's packetisation and profiles (its encoder and decoder take every level).
QCoro::Task<bool> screenH264Level42Supported(std::shared_ptr<ScreenRtpCapabilitySource> source, bool sending);

// The codecs the device advertises: [VP8] off Windows; on Windows [H.264, VP8] when both capability
// lists carry a fitting H.264 and the level probe agrees within 2 s each, else [VP8]. Never fails;
// without a capability source the answer is [VP8].
QCoro::Task<QList<ScreenVideoCodec>> screenRegistrationVideoCodecs(VantrelClientPlatform platform,
                                                                   std::shared_ptr<ScreenRtpCapabilitySource> source,
                                                                   std::shared_ptr<async::Scheduler> scheduler);
