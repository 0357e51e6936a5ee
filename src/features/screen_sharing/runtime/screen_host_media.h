#pragma once

#include "features/screen_sharing/runtime/screen_relay_port.h"
#include "features/screen_sharing/runtime/screen_runtime_peer.h"

#include <QString>

#include <functional>
#include <memory>

namespace async {
class Scheduler;
}
namespace webrtc {
class MediaEngine;
}
class ScreenNativeHost;
class ScreenShareApi;
class SocketIoScreenShareSignaling;

// What the media path of an island's runtimes is made from.
struct ScreenHostMediaInputs {
    // The media engine is loaded when the first peer opens.
    std::function<std::shared_ptr<webrtc::MediaEngine>()> engine;
    std::shared_ptr<async::Scheduler> scheduler;
    std::shared_ptr<ScreenShareApi> api;
    std::shared_ptr<ScreenNativeHost> nativeHost;
    QString islandId;
    // A new signalling client for one operation.
    std::function<std::shared_ptr<SocketIoScreenShareSignaling>(std::shared_ptr<ScreenShareOperation>)> signaling;
};

// The media path of this host's runtimes and whether relay assistance can run here: chosen by the
// host the client runs on (not by the wire platform, which stays "windows"). The peers open on
// the engine either way: in-process peers carry the media, or the agent bridges' local loopback
// peers feed and read the screen-share agent.
struct ScreenHostMedia {
    ScreenPeerOpener openPeer;
    // Media through the screen-share agent (where it runs).
    bool nativeMedia = false;
    // None where no screen-share agent runs.
    ScreenRelayFactory relayFactory;
};

[[nodiscard]] ScreenHostMedia screenHostMedia(ScreenHostMediaInputs inputs);

// Relay assistance on the agent of `host`: each relay gets a signalling client of its own.
[[nodiscard]] ScreenRelayFactory screenAgentRelayFactory(ScreenHostMediaInputs inputs);
