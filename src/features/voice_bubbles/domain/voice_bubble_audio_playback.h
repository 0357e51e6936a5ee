#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// The audio player a voice-bubbles controller owns.
class VoiceBubbleAudioPlayback {
public:
    virtual ~VoiceBubbleAudioPlayback() = default;

    // Opens the URL and starts playing; completes once it is opened. StateError "Voice bubble
    // audio player is disposed." when the player was disposed before or while opening.
    [[nodiscard]] virtual QCoro::Task<void> playUrl(QString url) = 0;
    [[nodiscard]] virtual QCoro::Task<void> stop() = 0;
    // Repeated calls share the first call's result.
    [[nodiscard]] virtual QCoro::Task<void> dispose() = 0;
};
