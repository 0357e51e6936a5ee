#pragma once

#include "features/screen_sharing/runtime/screen_rtp_stack.h"

#include <memory>

namespace webrtc {
class MediaEngine;
class PeerConnection;
} // namespace webrtc

// The codec rules' view of the media layer: its capabilities, a connection's transceivers and its
// senders' encodings.

[[nodiscard]] std::shared_ptr<ScreenRtpCapabilitySource> screenEngineCapabilities(std::shared_ptr<webrtc::MediaEngine> engine);
[[nodiscard]] std::shared_ptr<ScreenPeerCodecControl> screenPeerCodecControl(std::shared_ptr<webrtc::MediaEngine> engine,
                                                                             std::shared_ptr<webrtc::PeerConnection> connection);
// A sender refuses parameters (false) where the engine fails to set them.
[[nodiscard]] QList<std::shared_ptr<ScreenRtpSender>> screenRtpSenders(const webrtc::PeerConnection &connection);
