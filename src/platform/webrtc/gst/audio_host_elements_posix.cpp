/*
 * Reports a POSIX host, which makes audioHostElements() choose the PulseAudio elements.
 */
#include "platform/webrtc/gst/audio_host_elements.h"

namespace webrtc::gst {

AudioHost currentAudioHost()
{
    return AudioHost::posix;
}

} // namespace webrtc::gst
