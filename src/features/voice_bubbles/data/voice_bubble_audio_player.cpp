/*
 * Plays bubble URLs through one native player, which later playbacks reuse. Disposal is final: it
 * sets a flag shared with running calls, stops the player once and lets further dispose calls
 * await the same result.
 */
#include "features/voice_bubbles/data/voice_bubble_audio_player.h"

#include "base/async/outcome.h"
#include "platform/media/audio_url_player.h"
#include "shared/errors/state_error.h"

#include <QUrl>

namespace {

[[noreturn]] void disposedPlayer()
{
    throw StateError("Voice bubble audio player is disposed.");
}

// Holds the player in its own frame until the stop ends, since dispose has already emptied
// _native.
QCoro::Task<void> stopNative(std::shared_ptr<AudioUrlPlayer> native)
{
    co_await native->stop();
}

} // namespace

VoiceBubbleAudioPlayer::VoiceBubbleAudioPlayer(NativePlayerFactory createNativePlayer)
    : _createNativePlayer(std::move(createNativePlayer))
{
}

VoiceBubbleAudioPlayer::~VoiceBubbleAudioPlayer() = default;

QCoro::Task<void> VoiceBubbleAudioPlayer::playUrl(QString url)
{
    if (*_disposed)
        disposedPlayer();
    if (!_native)
        _native = std::shared_ptr<AudioUrlPlayer>(_createNativePlayer());
    const auto native = _native;
    const auto disposed = _disposed;
    // The outcome is caught first, so that a disposal in the meantime is reported as such and not
    // as the open error it caused.
    const auto opened = co_await async::attempt(native->open(QUrl(url, QUrl::StrictMode)));
    if (*disposed)
        disposedPlayer(); // also when the disposal's stop is what ended the open
    opened.rethrowIfFailed();
}

QCoro::Task<void> VoiceBubbleAudioPlayer::stop()
{
    if (*_disposed || !_native)
        co_return;
    const auto native = _native;
    co_await native->stop();
}

QCoro::Task<void> VoiceBubbleAudioPlayer::dispose()
{
    // The flag is set before the stop, so an open ended by it already finds the player disposed.
    if (!_disposal) {
        *_disposed = true;
        std::shared_ptr<AudioUrlPlayer> native = std::exchange(_native, {});
        _disposal = native ? async::SharedFuture<void>::fromTask(stopNative(std::move(native)))
                           : async::SharedFuture<void>::ready();
    }
    const async::SharedFuture<void> disposal = *_disposal;
    co_await disposal;
}
