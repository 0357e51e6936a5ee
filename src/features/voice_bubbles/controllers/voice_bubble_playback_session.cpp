/*
 * Turns toggle and stop requests into player calls that run one at a time, and into changes of the
 * controller's state. Each request takes a new generation number and resolves the previous
 * toggle's superseded promise, then queues its own work on the serial chain. A toggle passes
 * through play, which finds the bubble and its URL, and apply, which queues runApply, where the
 * player is stopped and opened. After a suspension the controller's existence and the generation
 * are tested before state is changed, so an overtaken request leaves the newer one's state alone.
 */
#include "features/voice_bubbles/controllers/voice_bubble_playback_session.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "features/media/domain/media_asset.h"
#include "features/media/domain/media_assets_repository.h"
#include "features/voice_bubbles/controllers/voice_bubbles_controller.h"
#include "features/voice_bubbles/domain/voice_bubble_audio_playback.h"
#include "features/voice_bubbles/domain/voice_bubble_failures.h"

#include <QPointer>

namespace {

// Started with spawn, so no caller could receive an error, and it is swallowed here. The by-value
// pointer keeps the player alive until the stop has ended.
QCoro::Task<void> stopQuietly(std::shared_ptr<VoiceBubbleAudioPlayback> player)
{
    (void)co_await async::attempt(player->stop());
}

// Owns a reference to the player, so it can finish after the session is destroyed. A failed stop
// is logged and does not prevent the dispose.
QCoro::Task<void> releasePlayer(std::shared_ptr<VoiceBubbleAudioPlayback> player)
{
    auto stopped = co_await async::attempt(player->stop());
    if (stopped.failed())
        safeDebugLog("voice-bubble-player-dispose", stopped.error());
    auto disposed = co_await async::attempt(player->dispose());
    if (disposed.failed())
        safeDebugLog("voice-bubble-player-dispose", disposed.error());
}

} // namespace

// With _generation at 4, a request that started as 3 gets false. Callers that have been suspended
// must first test their QPointer, because this reads through the controller reference.
bool VoiceBubblePlaybackSession::isCurrent(quint64 generation) const
{
    return !_controller.isDisposed() && generation == _generation;
}

void VoiceBubblePlaybackSession::supersede()
{
    // Resolving wakes a runApply that still waits for its open, which frees the chain for the next
    // operation. Without it, a slow open would hold up every later request.
    if (_superseded)
        _superseded->resolve();
    _superseded.reset();
}

// Cuts off audio that is already audible without waiting for the chain.
void VoiceBubblePlaybackSession::stopAudibleNow()
{
    if (_playing && _controller._deps.player)
        async::spawn(stopQuietly(_controller._deps.player));
}

QCoro::Task<bool> VoiceBubblePlaybackSession::toggle(QString bubbleId)
{
    if (_controller.isDisposed() || !_controller.state().isActive())
        co_return false;
    QPointer<VoiceBubblesController> controller(&_controller);
    // The generation is raised before the old promise is resolved, so that whatever wakes up
    // already finds itself out of date.
    const quint64 generation = ++_generation;
    supersede();
    _superseded.emplace();
    const async::SharedFuture<void> superseded = _superseded->future();
    stopAudibleNow();

    auto played = co_await async::attempt<ApiFailure>(play(generation, std::move(bubbleId), superseded));
    // An overtaken request drops its failure as well as its result; otherwise an old error would
    // appear over the newer playback.
    if (!controller || !isCurrent(generation))
        co_return false;
    if (played.succeeded())
        co_return played.value();
    // Exceptions other than ApiFailure, such as those thrown by the player, are shown as the
    // general playbackFailed.
    if (const ApiFailure *failure = played.failure())
        _controller.setState(_controller.state().withActionFailure(*failure));
    else
        _controller.setState(_controller.state().withActionFailure(voiceBubbleFailure(VoiceBubbleFailure::playbackFailed)));
    co_return false;
}

QCoro::Task<bool> VoiceBubblePlaybackSession::play(quint64 generation, QString bubbleId,
                                                   async::SharedFuture<void> superseded)
{
    QPointer<VoiceBubblesController> controller(&_controller);
    // Toggling the bubble that is already playing means stopping it: apply runs without a URL, so
    // the player is stopped and nothing is opened.
    if (_controller.state().playingBubbleId == bubbleId) {
        if (!co_await apply(generation, std::nullopt, superseded) || !controller)
            co_return false;
        _controller.setState(
            _controller.state().withRecording(VoiceBubbleRecordingStatus::idle, {.clearPlayingBubble = true}));
        co_return true;
    }
    // This refers into the current state, which may be replaced during the fetch below. Neither
    // bubbles nor found is used after that await.
    const QList<VoiceBubble> &bubbles = _controller.state().bubbles;
    const auto found =
        std::find_if(bubbles.begin(), bubbles.end(), [&](const VoiceBubble &bubble) { return bubble.id == bubbleId; });
    if (found == bubbles.end())
        throw voiceBubbleFailure(VoiceBubbleFailure::bubbleNotFound);
    const auto media = _controller._deps.mediaAssets;
    const MediaAsset asset = co_await media->fetchAsset(found->mediaAssetId);
    if (!controller || !isCurrent(generation))
        co_return false;
    // StrictMode makes a malformed URL invalid instead of letting QUrl repair it, so the check
    // judges the text as it was received.
    const auto &download = asset.download;
    // Only the media storage's own https URLs are handed to the player.
    const bool playable = asset.status == MediaAssetStatus::completed && download && download->canPlay()
                          && (!_controller._deps.playableUrl
                              || _controller._deps.playableUrl(QUrl(*download->downloadUrl, QUrl::StrictMode)));
    if (!playable)
        throw voiceBubbleFailure(VoiceBubbleFailure::audioUnavailable);
    // The state names the playing bubble only after the open has succeeded and the request is
    // still current.
    if (!co_await apply(generation, *download->downloadUrl, superseded) || !controller)
        co_return false;
    _controller.setState(
        _controller.state().withRecording(VoiceBubbleRecordingStatus::playing, {.playingBubbleId = bubbleId}));
    co_return true;
}

QCoro::Task<bool> VoiceBubblePlaybackSession::apply(quint64 generation, std::optional<QString> url,
                                                    async::SharedFuture<void> superseded)
{
    // The flag is copied because the queued function may run after the session is destroyed; it
    // must be read before anything reached through this.
    const auto alive = _alive;
    // The queued function is a plain lambda that returns a task, not a coroutine itself. Its
    // captures are handed to runApply by value, so the task does not depend on the lambda staying
    // alive.
    async::SharedFuture<bool> run = _chain.enqueue<bool>([this, alive, generation, url, superseded]() -> QCoro::Task<bool> {
        if (!*alive)
            return []() -> QCoro::Task<bool> { co_return false; }();
        return runApply(generation, url, superseded);
    });
    co_return co_await run;
}

QCoro::Task<bool> VoiceBubblePlaybackSession::runApply(quint64 generation, std::optional<QString> url,
                                                       async::SharedFuture<void> superseded)
{
    QPointer<VoiceBubblesController> controller(&_controller);
    // Requests overtaken while they waited in the queue end here without touching the player.
    // After three quick toggles, only the last one still gets past this test.
    if (!isCurrent(generation))
        co_return false;
    const auto player = _controller._deps.player;
    co_await player->stop();
    if (!controller || !isCurrent(generation))
        co_return false;
    if (url) {
        // Marks the span in which stopAudibleNow may stop the player without waiting for its turn
        // in the queue.
        _playing = true;
        // Waits for the open, or until a newer request came.
        async::SharedPromise<void> settled;
        // As a shared future, the open can be left behind when a newer request ends the wait, and
        // its result can still be inspected below.
        const async::SharedFuture<void> opened = async::SharedFuture<void>::fromTask(player->playUrl(*url));
        opened.onSettled([settled]() mutable { settled.resolve(); });
        superseded.onSettled([settled]() mutable { settled.resolve(); });
        co_await settled.future();
        if (!controller)
            co_return false;
        _playing = false;
        // A failed open counts only for the current request. If the wait ended through superseded,
        // the open may not be ready at all, hence the isReady test first.
        if (opened.isReady() && opened.hasFailed() && isCurrent(generation))
            std::rethrow_exception(opened.failure());
    }
    co_return controller && isCurrent(generation);
}

QCoro::Task<void> VoiceBubblePlaybackSession::stop()
{
    if (_controller.isDisposed())
        co_return;
    QPointer<VoiceBubblesController> controller(&_controller);
    const quint64 generation = ++_generation;
    // Ends the wait of a pending open, so the stop queued below gets its turn soon.
    supersede();
    stopAudibleNow();
    const auto player = _controller._deps.player;
    const auto alive = _alive;
    async::SharedFuture<void> stopped = _chain.enqueue<void>([this, alive, generation, player]() -> QCoro::Task<void> {
        // If a newer toggle came while this stop was queued, the player is left to that toggle,
        // whose runApply stops it anyway.
        if (*alive && isCurrent(generation))
            return player->stop();
        return []() -> QCoro::Task<void> { co_return; }();
    });
    auto outcome = co_await async::attempt(stopped);
    // A failed stop is only logged, and the playing bubble stays in the state, since it is not
    // known to have gone silent.
    if (outcome.failed()) {
        safeDebugLog("voice-bubble-player-stop", outcome.error());
        co_return;
    }
    if (!controller || !isCurrent(generation) || !_controller.state().playingBubbleId)
        co_return;
    const VoiceBubblesState &state = _controller.state();
    // Only the playing status falls back to idle. If the state shows uploading by now, it stays
    // uploading and just the playing bubble is cleared.
    const VoiceBubbleRecordingStatus status = state.recordingStatus == VoiceBubbleRecordingStatus::playing
                                                  ? VoiceBubbleRecordingStatus::idle
                                                  : state.recordingStatus;
    _controller.setState(state.withRecording(status, {.clearPlayingBubble = true}));
}

void VoiceBubblePlaybackSession::dispose()
{
    // Queued and suspended requests become out of date first. The release then bypasses the chain,
    // so it does not wait for work that is still queued.
    ++_generation;
    supersede();
    if (const auto player = _controller._deps.player)
        async::spawn(releasePlayer(player));
}
