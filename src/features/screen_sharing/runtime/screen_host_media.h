#pragma once

#include "features/screen_sharing/runtime/screen_relay_port.h"
#include "features/screen_sharing/runtime/screen_runtime_peer.h"

#include <functional>
#include <memory>

namespace async {
class Scheduler;
}
namespace webrtc {
class MediaEngine;
}

// The media path of this host's runtimes and whether relay assistance can run here: chosen by the
// host the client runs on (not by the wire platform, which stays "windows").
struct ScreenHostMedia {
    ScreenPeerOpener openPeer;
    // None where no screen-share agent runs.
    ScreenRelayFactory relayFactory;
};

// The media engine is loaded when the first peer opens.
[[nodiscard]] ScreenHostMedia screenHostMedia(std::function<std::shared_ptr<webrtc::MediaEngine>()> engine,
                                              std::shared_ptr<async::Scheduler> scheduler);
