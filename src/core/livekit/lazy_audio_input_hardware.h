#pragma once

// The machine's microphones as the voice runtime reads them: QtAudioInputHardware, loaded with
// the audio engine module (platform/media/audio_engine_module.h) at the first read or
// subscription; without the module there are no inputs and no changes.

#include "base/async/scheduler.h"
#include "core/livekit/conference_room.h"

#include <memory>

// The module's entry "vantrelAudioInputs": a new QtAudioInputHardware, owned by the caller.
inline constexpr char kAudioInputsEntry[] = "vantrelAudioInputs";
using AudioInputsEntry = ConferenceHardware *(*)(int interfaceVersion, const std::shared_ptr<async::Scheduler> &scheduler);

[[nodiscard]] std::shared_ptr<ConferenceHardware> createLazyAudioInputHardware(std::shared_ptr<async::Scheduler> scheduler);
