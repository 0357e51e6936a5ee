#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace async {
class Scheduler;
}

// A player of one audio URL at a time, for short sounds fetched from the media storage: open
// replaces what played before. Lives on the UI thread.
//
//   auto player = createMpvAudioUrlPlayer({.caCertificatesPem = pem});
//   co_await player->open(QUrl(downloadUrl)); // playing once this returns
//   co_await player->stop();
class AudioUrlPlayer {
public:
    struct Options {
        // Certificates the media storage's TLS is checked against instead of the system's (tests).
        std::optional<QByteArray> caCertificatesPem;
        // The audio output driver list; empty: the player's own choice.
        QString audioOutput;
        // The clock of the open's time limit; none: opens wait as long as the engine does.
        std::shared_ptr<async::Scheduler> scheduler;
        // An open that has not started playing by then fails (a stalled or trickling origin).
        std::chrono::milliseconds openTimeout{15000};
    };

    virtual ~AudioUrlPlayer() = default;

    // Completes once the media is opened and playing. Throws AudioPlayerError when it cannot be
    // opened in time, when the URL is not https and when a later open or a stop replaced it first.
    [[nodiscard]] virtual QCoro::Task<void> open(QUrl url) = 0;
    // Stops what plays; completes once the player has stopped.
    [[nodiscard]] virtual QCoro::Task<void> stop() = 0;
};

class AudioPlayerError final : public std::runtime_error {
public:
    explicit AudioPlayerError(const std::string &message) : std::runtime_error(message) {}
};

// The libmpv player: no configuration files, scripts or URL resolvers, no video, no terminal or
// input bindings, and only https (redirects included) over TLS that is verified.
[[nodiscard]] std::unique_ptr<AudioUrlPlayer> createMpvAudioUrlPlayer(AudioUrlPlayer::Options options);
