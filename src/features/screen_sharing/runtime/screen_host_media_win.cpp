#include "features/screen_sharing/runtime/screen_host_media.h"

#include "features/screen_sharing/runtime/screen_engine_peers.h"

// On Windows the screen-share agent carries the media (the bridges' local loopback peers open on
// the engine) and relay assistance runs on it.
ScreenHostMedia screenHostMedia(ScreenHostMediaInputs inputs)
{
    ScreenHostMedia media;
    media.openPeer = screenLazyEnginePeerOpener(inputs.engine, inputs.scheduler);
    media.nativeMedia = static_cast<bool>(inputs.nativeHost);
    if (inputs.nativeHost) {
        media.relayFactory = screenAgentRelayFactory(std::move(inputs));
    }
    return media;
}
