// The entry of the media engine module (platform/webrtc/media_engine_module.h), the only symbol
// the module exports.

#include "platform/webrtc/gst/gst_media_engine.h"
#include "platform/webrtc/gst/gst_runtime.h"
#include "platform/webrtc/media_engine_module.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT webrtc::MediaEngine *vantrelMediaEngine(int interfaceVersion,
                                                                 const std::shared_ptr<async::Scheduler> &scheduler)
{
    if (interfaceVersion != kMediaEngineInterface || !scheduler || !webrtc::gst::startGStreamer()
        || !webrtc::gst::hasElementFactory("webrtcbin")) {
        return nullptr;
    }
    return new webrtc::gst::GstMediaEngine(scheduler);
}
