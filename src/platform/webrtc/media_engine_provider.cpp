/*
 * Defines the engine's provider: its callback reads the scheduler through the container and passes
 * it to the loader, whose MediaError leaves the callback uncaught.
 */
#include "platform/webrtc/media_engine_provider.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "platform/webrtc/media_engine.h"
#include "platform/webrtc/media_engine_loader.h"

const providers::Provider<std::shared_ptr<webrtc::MediaEngine>> mediaEngineProvider{
    [](providers::Ref &ref) { return webrtc::loadMediaEngine(ref.read<std::shared_ptr<async::Scheduler>>(async::schedulerProvider)); },
    {.name = "mediaEngine"}};
