#include "features/screen_sharing/runtime/screen_host_media.h"

#include "features/screen_sharing/runtime/screen_engine_peers.h"

// Here no screen-share agent runs: media goes through in-process peers on the engine, and relay
// assistance is unsupported.
ScreenHostMedia screenHostMedia(ScreenHostMediaInputs inputs)
{
    ScreenHostMedia media;
    media.openPeer = screenLazyEnginePeerOpener(std::move(inputs.engine), std::move(inputs.scheduler));
    return media;
}
