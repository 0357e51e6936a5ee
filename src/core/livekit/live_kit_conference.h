#pragma once

#include "base/async/scheduler.h"
#include "core/livekit/conference_room.h"

#include <functional>
#include <memory>

namespace webrtc {
class MediaEngine;
}

// The application's conferencing client: rooms that speak the conferencing service's signal
// protocol (live_kit_signal_client.h) and carry their media over the media layer (a publisher
// and a subscriber peer connection per room, the microphone as an Opus track, every remote
// participant's audio played at its own volume), and microphones from the media layer's capture.
struct LiveKitConferenceDependencies {
    std::shared_ptr<async::Scheduler> scheduler;
    std::shared_ptr<ConferenceHardware> hardware;
    // The media engine, loaded when a call first needs it; throws where it cannot be loaded.
    std::function<std::shared_ptr<webrtc::MediaEngine>()> engine;
};

[[nodiscard]] std::shared_ptr<ConferencePlatform> createLiveKitConference(LiveKitConferenceDependencies dependencies);
