#pragma once

#include <memory>

// The GStreamer media engine lives in the client module "vantrel_media_engine" (with GStreamer and
// its WebRTC, SDP and RTP libraries), loaded on first use rather than at every start. Its entry,
// for this interface version (null for any other or when GStreamer cannot start):
//   "vantrelMediaEngine"  a new engine, owned by the caller

namespace async {
class Scheduler;
}
namespace webrtc {
class MediaEngine;
}

inline constexpr char kMediaEngineModule[] = "vantrel_media_engine";
inline constexpr int kMediaEngineInterface = 1;
inline constexpr char kMediaEngineEntry[] = "vantrelMediaEngine";
using MediaEngineEntry = webrtc::MediaEngine *(*)(int interfaceVersion, const std::shared_ptr<async::Scheduler> &scheduler);
