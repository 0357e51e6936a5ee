#pragma once

#include <QByteArray>

namespace webrtc::gst {

// The machines the sound devices of the media layer are reached on, each through its own
// GStreamer elements.
enum class AudioHost { windows, posix };

// How the media layer reaches one host's sound devices.
struct AudioHostElements {
    // The capture source and the playout sink, as launch text with their own settings (the caller
    // adds a name and links them).
    QByteArray source;
    QByteArray sink;
    // What the source's output goes through to reach 48 kHz mono S16 (empty where the sound server
    // hands that format over itself).
    QByteArray sourceConversion;
    // The device provider that lists the source's devices, and the property of a listed device
    // that holds the id the source's "device" takes (the id the microphone list offers).
    QByteArray deviceProvider;
    QByteArray deviceIdProperty;
    // The Opus library GStreamer's Opus elements load there, which the receivers of voices decode
    // with (OpusDecoder).
    QByteArray opusLibrary;
};

// The elements of `host`: WASAPI on Windows (endpoint ids as the system's audio endpoints give
// them), PulseAudio elsewhere (also PipeWire through its PulseAudio server).
[[nodiscard]] AudioHostElements audioHostElements(AudioHost host);

// The host this build runs on.
[[nodiscard]] AudioHost currentAudioHost();

[[nodiscard]] inline AudioHostElements hostAudioElements()
{
    return audioHostElements(currentAudioHost());
}

} // namespace webrtc::gst
