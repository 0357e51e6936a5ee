#pragma once

#include <memory>

namespace async {
class Scheduler;
}
namespace webrtc {
class MediaEngine;

// The client's media engine, from its module (platform/webrtc/media_engine_module.h). Throws
// MediaError (unavailable) when the module cannot be found or GStreamer cannot start.
[[nodiscard]] std::shared_ptr<MediaEngine> loadMediaEngine(std::shared_ptr<async::Scheduler> scheduler);

} // namespace webrtc
