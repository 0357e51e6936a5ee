#include "core/config/native_audio_interruptions.h"

// Desktop Linux and macOS builds behave like the Windows client: no audio-focus notices.
std::unique_ptr<NativeAudioInterruptionSource> nativeAudioInterruptionNotices()
{
    return std::make_unique<FixedAudioInterruptionSource>(
        QList<NativeAudioInterruptionNotice>{{NativeAudioInterruption::unavailable, std::nullopt}});
}
