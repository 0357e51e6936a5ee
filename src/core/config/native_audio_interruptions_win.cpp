#include "core/config/native_audio_interruptions.h"

// Windows has no audio-focus notices for a desktop application; consumers keep playing as is.
std::unique_ptr<NativeAudioInterruptionSource> nativeAudioInterruptionNotices()
{
    return std::make_unique<FixedAudioInterruptionSource>(
        QList<NativeAudioInterruptionNotice>{{NativeAudioInterruption::unavailable, std::nullopt}});
}
