/*
 * Declares the audio player that owns a native URL player and shares its disposal state with calls
 * still under way.
 */
#pragma once

#include "base/async/shared_future.h"
#include "features/voice_bubbles/domain/voice_bubble_audio_playback.h"

#include <functional>
#include <memory>
#include <optional>

class AudioUrlPlayer;

// Plays voice bubbles through the platform's URL player, created on the first playUrl.
class VoiceBubbleAudioPlayer final : public VoiceBubbleAudioPlayback {
public:
    using NativePlayerFactory = std::function<std::unique_ptr<AudioUrlPlayer>()>;

    explicit VoiceBubbleAudioPlayer(NativePlayerFactory createNativePlayer);
    ~VoiceBubbleAudioPlayer() override;

    QCoro::Task<void> playUrl(QString url) override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> dispose() override;

private:
    NativePlayerFactory _createNativePlayer;
    std::shared_ptr<AudioUrlPlayer> _native;
    // Shared, so a suspended playUrl can read it without touching the object.
    std::shared_ptr<bool> _disposed = std::make_shared<bool>(false);
    // Set by the first dispose; later calls await this same stop.
    std::optional<async::SharedFuture<void>> _disposal;
};
