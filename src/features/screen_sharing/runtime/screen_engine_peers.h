#pragma once

#include "features/screen_sharing/runtime/screen_media_peer.h"
#include "features/screen_sharing/runtime/screen_runtime_peer.h"

#include <functional>
#include <memory>

// The in-process media peers of a runtime's edges, on the media engine.
[[nodiscard]] ScreenPeerOpener screenEnginePeerOpener(ScreenMediaPeer::Platform platform);
// The same on an engine that is loaded when the first peer opens.
[[nodiscard]] ScreenPeerOpener screenLazyEnginePeerOpener(std::function<std::shared_ptr<webrtc::MediaEngine>()> engine,
                                                          std::shared_ptr<async::Scheduler> scheduler);
