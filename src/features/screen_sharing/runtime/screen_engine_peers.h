#pragma once

#include "features/screen_sharing/runtime/screen_media_peer.h"
#include "features/screen_sharing/runtime/screen_runtime_peer.h"

// The in-process media peers of a runtime's edges, on the media engine.
[[nodiscard]] ScreenPeerOpener screenEnginePeerOpener(ScreenMediaPeer::Platform platform);
