#pragma once

#include "platform/webrtc/gst/gst_ptr.h"
#include "platform/webrtc/media_engine.h"
#include "platform/webrtc/media_error.h"

#include <memory>
#include <optional>

namespace webrtc::gst {

class TrackFeed;

struct OpenedMicrophone {
    SharedElement pipeline; // playing, or null
    std::optional<MediaError> error;
};

// Opens the input device and starts its pipeline (blocking: on the worker thread). The feed gets
// 48 kHz mono S16LE after echo cancellation (with the playout's echo probe), noise suppression
// and gain control as asked; it ends when the device fails later (unplugged).
[[nodiscard]] OpenedMicrophone openMicrophone(const AudioCaptureOptions &options, const QString &echoProbe,
                                              const std::shared_ptr<TrackFeed> &feed);

} // namespace webrtc::gst
