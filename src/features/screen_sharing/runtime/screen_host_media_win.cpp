#include "features/screen_sharing/runtime/screen_host_media.h"

#include "features/screen_sharing/runtime/screen_engine_peers.h"

// On Windows the screen-share agent bridge carries the media and the relay; until a host provides
// its bridges, the in-process peers on the engine serve and assistance stays unsupported.
ScreenHostMedia screenHostMedia(std::function<std::shared_ptr<webrtc::MediaEngine>()> engine,
                                std::shared_ptr<async::Scheduler> scheduler)
{
    ScreenHostMedia media;
    media.openPeer = [engine = std::move(engine), scheduler = std::move(scheduler)](ScreenPeerOpenRequest request) {
        return screenEnginePeerOpener({engine(), scheduler})(std::move(request));
    };
    return media;
}
