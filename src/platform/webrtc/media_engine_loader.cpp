/*
 * Turns the client module's entry into a shared engine: the entry is resolved by name and called
 * with the interface version and the scheduler, and a null from either step becomes the same
 * MediaError.
 */
#include "platform/webrtc/media_engine_loader.h"

#include "platform/modules/client_module.h"
#include "platform/webrtc/media_engine.h"
#include "platform/webrtc/media_engine_module.h"
#include "platform/webrtc/media_error.h"

namespace webrtc {

std::shared_ptr<MediaEngine> loadMediaEngine(std::shared_ptr<async::Scheduler> scheduler)
{
    const auto entry = reinterpret_cast<MediaEngineEntry>(resolveClientModuleEntry(kMediaEngineModule, kMediaEngineEntry));
    MediaEngine *engine = entry ? entry(kMediaEngineInterface, scheduler) : nullptr;
    if (!engine) {
        throw MediaError(MediaErrorKind::unavailable, "The media engine could not be loaded.");
    }
    return std::shared_ptr<MediaEngine>(engine);
}

} // namespace webrtc
