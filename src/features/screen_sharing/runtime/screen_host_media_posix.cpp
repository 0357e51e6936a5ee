#include "features/screen_sharing/runtime/screen_host_media.h"

#include "features/screen_sharing/runtime/screen_engine_peers.h"

// Here no screen-share agent runs: media goes through in-process peers on the engine, and relay
// assistance is unsupported.
ScreenHostMedia screenHostMedia(ScreenHostMediaInputs inputs)
{
    ScreenHostMedia media;
    media.openPeer = [engine = std::move(inputs.engine), scheduler = std::move(inputs.scheduler)](
                         ScreenPeerOpenRequest request) {
        return screenEnginePeerOpener({engine(), scheduler})(std::move(request));
    };
    return media;
}
