// The entries of the audio engine module (platform/media/audio_engine_module.h), the only
// symbols the module exports.

#include "core/livekit/lazy_audio_input_hardware.h"
#include "core/livekit/qt_audio_input_hardware.h"
#include "platform/media/audio_engine_module.h"
#include "platform/media/audio_recorder.h"

extern "C" Q_DECL_EXPORT AudioRecorder *vantrelAudioRecorder(int interfaceVersion)
{
    // The caller owns the recorder, since release() gives up the smart pointer's hold. Any other
    // interface version gets null, so callers must check.
    return interfaceVersion == kAudioEngineInterface ? createQtMultimediaAudioRecorder().release() : nullptr;
}

extern "C" Q_DECL_EXPORT ConferenceHardware *vantrelAudioInputs(int interfaceVersion,
                                                               const std::shared_ptr<async::Scheduler> &scheduler)
{
    // Created with new and handed over: the caller must delete it. Null again means a version
    // mismatch.
    return interfaceVersion == kAudioEngineInterface ? new QtAudioInputHardware(scheduler) : nullptr;
}
