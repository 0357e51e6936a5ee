#pragma once

// Qt Multimedia (and the sound libraries under it) lives in the client module
// "vantrel_audio_engine", loaded by the first recording or device read rather than at every
// start. Its entries, for this interface version (null for any other):
//   "vantrelAudioRecorder"  a new recorder (platform/media/audio_recorder.h), owned by the caller
//   "vantrelAudioInputs"    the microphones (core/livekit/lazy_audio_input_hardware.h)

class AudioRecorder;

inline constexpr char kAudioEngineModule[] = "vantrel_audio_engine";
inline constexpr int kAudioEngineInterface = 1;
inline constexpr char kAudioRecorderEntry[] = "vantrelAudioRecorder";
using AudioRecorderEntry = AudioRecorder *(*)(int interfaceVersion);
