#include "platform/webrtc/gst/audio_host_elements.h"

namespace webrtc::gst {

AudioHostElements audioHostElements(AudioHost host)
{
    switch (host) {
    case AudioHost::windows:
        // The endpoint ids of wasapisrc's "device" are those of the system's endpoint enumeration,
        // which the microphone list (Qt Multimedia's Windows backend) offers too.
        // The shared-mode endpoint gives its own mix format, which is converted here.
        return {"wasapisrc low-latency=true buffer-time=200000 latency-time=20000",
                "wasapisink low-latency=true buffer-time=60000 latency-time=20000", "audioconvert ! audioresample ! ",
                "wasapideviceprovider", "device", "opus-0.dll"};
    case AudioHost::posix:
        break;
    }
    // Room for two seconds at the server: sources of a fixed latency (virtual ones) hand over
    // large blocks, which a smaller buffer would overrun; real devices still deliver every 20 ms. The
    // sound server converts to the format the processing and the encoder take.
    return {"pulsesrc client-name=Vantrel buffer-time=2000000 latency-time=20000",
            "pulsesink buffer-time=60000 latency-time=20000", "", "pulsedeviceprovider", "internal-name", "libopus.so.0"};
}

} // namespace webrtc::gst
