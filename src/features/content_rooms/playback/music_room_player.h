#pragma once

#include "base/async/shared_future.h"
#include "base/async/subscription.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// One media engine player of the music room, narrowed to what playback needs. Every operation
// settles once the engine has taken the command (play: once the media is open and playing) and
// fails with std::runtime_error when the engine refused it; none has a time limit of its own.
// Events arrive on the UI thread, each only while its subscription is held.
class MusicRoomPlayer {
public:
    struct Events {
        std::function<void(qint64 positionMs)> position;
        std::function<void(qint64 durationMs)> duration;
        std::function<void(bool playing)> playing;
        std::function<void(bool completed)> completed;
    };

    virtual ~MusicRoomPlayer() = default;

    // Opens an https URL as the one media item and plays it; any other URL is refused.
    [[nodiscard]] virtual async::SharedFuture<void> play(const QString &url) = 0;
    [[nodiscard]] virtual async::SharedFuture<void> pause() = 0;
    [[nodiscard]] virtual async::SharedFuture<void> resume() = 0;
    [[nodiscard]] virtual async::SharedFuture<void> stop() = 0;
    [[nodiscard]] virtual async::SharedFuture<void> seek(qint64 positionMs) = 0;
    // 0..1 (clamped), the engine's volume 0..100.
    [[nodiscard]] virtual async::SharedFuture<void> setVolume(double volume) = 0;
    // Ends the engine; settles when its threads have stopped. Nothing else works afterwards.
    [[nodiscard]] virtual async::SharedFuture<void> dispose() = 0;

    [[nodiscard]] virtual async::Subscription listen(Events events) = 0;
};

struct MusicRoomPlayerOptions {
    // The engine's audio output; empty: its own choice (tests and benchmarks pass "null").
    QString audioOutput;
    // PEM file of the authorities trusted for https streams besides the system's; none: the system's.
    std::optional<QString> trustedAuthoritiesFile;
};

using MusicRoomPlayerFactory = std::function<std::shared_ptr<MusicRoomPlayer>()>;

// libmpv, without configuration files, scripts or stream helpers, verifying TLS, without video.
// Throws std::runtime_error when the engine cannot be made.
[[nodiscard]] std::shared_ptr<MusicRoomPlayer> createMpvMusicRoomPlayer(const MusicRoomPlayerOptions &options);
