/*
 * Drives a single music player for the content rooms and publishes what it is doing as a
 * MusicPlaybackState through changed(). Play, pause, resume, seek, stop and volume calls go to the
 * engine through the _operations queue under a time limit, while player events feed position,
 * duration and phase back into the state. Two counters keep late results out: _generation moves on
 * with each new track, toggle, stop or interruption, and _playerGeneration with each player made
 * or dropped. Code that has waited compares its saved counter before touching the state. Losing
 * the foreground or audio focus pauses playback, and only a new play or toggle request lifts that.
 */
#include "features/content_rooms/playback/music_playback_controller.h"

#include "base/async/outcome.h"
#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "core/config/native_audio_interruptions.h"
#include "features/content_rooms/data/content_room_link_launcher.h"
#include "features/content_rooms/domain/content_room_failure.h"
#include "features/content_rooms/domain/content_rooms_repository.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

using PlayerOperation = std::function<QCoro::Task<bool>()>;

// These texts go to content_room_failure::from together with the caught error when an engine step
// or a track start fails.
const QString playFailed = QStringLiteral("音乐播放失败，请稍后重试。");
const QString toggleFailed = QStringLiteral("本机播放器暂时无法响应，请重试。");
const QString stopFailed = QStringLiteral("本机播放器暂时无法停止，已重置播放状态。");
const QString seekFailed = QStringLiteral("暂时无法调整播放位置。");
const QString volumeFailed = QStringLiteral("暂时无法调整音乐音量。");
const QString pauseUnconfirmed = QStringLiteral("音乐暂停未确认，请手动停止或重试。");

ApiFailure streamUnavailable()
{
    return ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("MUSIC_STREAM_UNAVAILABLE"),
                      QStringLiteral("音乐流暂时不可用。"));
}

// The platform's start and release hooks: nothing to do on the desktop.
QCoro::Task<void> startHook()
{
    co_return;
}
QCoro::Task<void> releaseHook()
{
    co_return;
}

} // namespace

MusicPlaybackController::MusicPlaybackController(Dependencies dependencies, QObject *parent)
    : QObject(parent), _deps(std::move(dependencies)), _foreground(_deps.foreground)
{
    // The interruption source is optional; without one, only lifecycleChanged() can interrupt
    // playback.
    if (_deps.audioInterruptions) {
        _deps.audioInterruptions->listen(this, [this](const NativeAudioInterruptionNotice &notice) { audioInterruption(notice); });
    }
}

MusicPlaybackController::~MusicPlaybackController()
{
    // An earlier explicit dispose() is fine, since the second call returns at once.
    dispose();
}

// The test for work tied to one track. It fails as soon as another request bumps _generation, the
// app leaves the foreground, an interruption begins or the track changes, so a coroutine must ask
// again after each wait before it publishes a result.
bool MusicPlaybackController::isCurrent(quint64 generation, const QString &trackId) const
{
    return !_disposed && _foreground && !_interrupted && _generation == generation && _state.track &&
           _state.track->id == trackId;
}

bool MusicPlaybackController::queueMatches(const QString &islandId, const QString &buildingId) const
{
    return _queueIslandId == islandId && _queueBuildingId == buildingId;
}

void MusicPlaybackController::set(MusicPlaybackState next)
{
    // Equal states are dropped, so listeners get changed() only for a real difference. After
    // disposal nothing is stored or emitted, which lets late coroutines call this without a check
    // of their own.
    if (_disposed || _state.sameAs(next)) {
        return;
    }
    _state = std::move(next);
    emit changed();
}

// --- The engine.

async::SharedFuture<bool> MusicPlaybackController::runPlayerOperation(std::function<QCoro::Task<bool>()> operation)
{
    QPointer<MusicPlaybackController> guard(this);
    // Copied out because the queued lambda may run after the controller is gone; it must not reach
    // the scheduler through this.
    const auto scheduler = _deps.scheduler;
    // The time limit is set up inside the queued lambda, so it starts when the operation's turn
    // comes and not while it waits behind earlier ones.
    return _operations.enqueue<bool>([guard, scheduler, operation = std::move(operation)]() -> QCoro::Task<bool> {
        const async::SharedFuture<bool> timed =
            async::withTimeout<bool>(*scheduler, async::SharedFuture<bool>::fromTask(async::invokeTask(operation)),
                                     operationLimit, [guard] {
                                         if (guard) {
                                             safeDebugLog("music-playback-engine-timeout");
                                             // A player that does not answer in time is given up,
                                             // not reused. The next operation that calls
                                             // ensurePlayer() gets a new one, and the caller sees
                                             // a TimeoutError as its failed outcome.
                                             guard->abandonPlayer();
                                         }
                                         return std::make_exception_ptr(async::TimeoutError());
                                     });
        co_return co_await timed;
    });
}

// Returns the existing player or makes one and subscribes to it. The callbacks remember the player
// generation they were made for, so events from a player that has since been abandoned or disposed
// are ignored.
std::shared_ptr<MusicRoomPlayer> MusicPlaybackController::ensurePlayer()
{
    if (_player) {
        return _player;
    }
    _player = _deps.playerFactory();
    const quint64 generation = ++_playerGeneration;
    QPointer<MusicPlaybackController> guard(this);
    const auto live = [guard, generation] { return guard && !guard->_disposed && guard->_playerGeneration == generation; };
    MusicRoomPlayer::Events events;
    events.position = [guard, live](qint64 ms) {
        // While a track loads, the engine may still report on the previous one; taking its
        // position would move the new track's progress.
        if (live() && guard->_state.phase != MusicPlaybackPhase::loading) {
            guard->queueProgress(ms);
        }
    };
    events.duration = [guard, live](qint64 ms) {
        if (live() && guard->_state.phase != MusicPlaybackPhase::loading) {
            MusicPlaybackState next = guard->_state;
            next.durationMs = ms;
            guard->set(std::move(next));
        }
    };
    events.playing = [guard, live](bool playing) {
        if (!live()) {
            return;
        }
        MusicPlaybackController &self = *guard;
        // Comes before the track and phase checks, because sound during an interruption has to be
        // silenced whatever the state says.
        if (playing && self._interrupted) {
            async::spawn(self.pauseInterrupted()); // a late start is silenced again
            return;
        }
        if (!self._state.track || self._state.phase == MusicPlaybackPhase::loading) {
            return;
        }
        // An engine that reports "not playing" after the end must not turn completed into paused:
        // toggleCurrentTrack() restarts a completed track but resumes a paused one.
        if (!playing && self._state.phase == MusicPlaybackPhase::completed) {
            return;
        }
        MusicPlaybackState next = self._state;
        next.phase = playing ? MusicPlaybackPhase::playing : MusicPlaybackPhase::paused;
        self.set(std::move(next));
    };
    events.completed = [guard, live, generation](bool completed) {
        if (!completed || !live()) {
            return;
        }
        MusicPlaybackController &self = *guard;
        if (!self._state.track || self._state.phase == MusicPlaybackPhase::loading ||
            self._state.phase == MusicPlaybackPhase::completed) {
            return;
        }
        // The duration reported by the engine wins; the track's own figure is the fallback. With a
        // reported 0 and a track of 180000 ms, position and duration both become 180000, so
        // progress ends full.
        const qint64 length = self._state.durationMs > 0 ? self._state.durationMs : self._state.track->durationMs;
        // Drops a waiting progress sample, which would otherwise pull the position back from the
        // end a moment later.
        self.resetProgressSampling();
        MusicPlaybackState next = self._state;
        next.phase = MusicPlaybackPhase::completed;
        next.positionMs = length;
        next.durationMs = length;
        next.failure.reset();
        self.set(std::move(next));
        // Both counters are handed over as they stand now, so a track started before the stop gets
        // its turn is not cut off by it.
        async::spawn(self.stopAfterCompletion(generation, self._generation));
    };
    _playerEvents = _player->listen(std::move(events));
    return _player;
}

// Stops the engine once a track has ended. The outcome is ignored on purpose: the state already
// says completed, and a failed stop does not change that.
QCoro::Task<void> MusicPlaybackController::stopAfterCompletion(quint64 playerGeneration, quint64 generation)
{
    QPointer<MusicPlaybackController> guard(this);
    const auto player = _player;
    const PlayerOperation stopAfterEnd = [guard, player, playerGeneration, generation]() -> QCoro::Task<bool> {
        if (!guard || guard->_playerGeneration != playerGeneration || guard->_generation != generation) {
            co_return false;
        }
        co_await player->stop();
        co_await releaseHook();
        co_return true;
    };
    const async::SharedFuture<bool> stopAfterEndDone = runPlayerOperation(stopAfterEnd);
    (void)co_await async::attempt(stopAfterEndDone);
}

// Lets go of the current player without waiting for it. The pointer, counter and subscription are
// dropped first, so its later events find no listener, and disposal then runs on its own for at
// most a second.
void MusicPlaybackController::abandonPlayer()
{
    const std::shared_ptr<MusicRoomPlayer> old = std::exchange(_player, nullptr);
    ++_playerGeneration;
    _playerEvents.cancel();
    resetProgressSampling();
    if (old) {
        const auto scheduler = _deps.scheduler;
        // The lambda captures nothing and takes its values as parameters, because parameters are
        // copied into the coroutine frame. Captures would live in the temporary lambda, which is
        // destroyed while the coroutine may still be waiting.
        async::spawn([](std::shared_ptr<MusicRoomPlayer> player, std::shared_ptr<async::Scheduler> scheduler) -> QCoro::Task<void> {
            const async::SharedFuture<void> disposed = async::withTimeout<void>(*scheduler, player->dispose(), async::Millis(1000));
            (void)co_await async::attempt(disposed);
        }(old, scheduler));
    }
}

// --- Starting a track.

QCoro::Task<bool> MusicPlaybackController::playTrack(QString islandId, QString buildingId, MusicRoomTrack track)
{
    if (_disposed || !_foreground || _audioFocusLost) {
        co_return false;
    }
    // A new play request ends an interruption, but only after the check above has confirmed that
    // the app is in the foreground and has audio focus.
    _interrupted = false;
    _interruptedWhileLoading = false;
    // Set only when a different track is replaced. Its sound must stop before the new stream is
    // fetched; restarting the same track leaves that to the stop just before play.
    const std::shared_ptr<MusicRoomPlayer> silence = _state.track && _state.track->id != track.id ? _player : nullptr;
    const quint64 generation = ++_generation;
    resetProgressSampling();
    auto current = std::make_shared<const MusicRoomTrack>(std::move(track));
    // Starts from a blank state, so position, duration and failure of the previous track do not
    // carry over; only the volume is kept.
    MusicPlaybackState loading;
    loading.phase = MusicPlaybackPhase::loading;
    loading.islandId = islandId;
    loading.buildingId = buildingId;
    loading.track = current;
    loading.volume = _state.volume;
    // The stored queue may belong to another room, and its length would then say nothing about
    // this one.
    loading.queueLength = queueMatches(islandId, buildingId) ? int(_queue.size()) : 0;
    set(std::move(loading));

    QPointer<MusicPlaybackController> guard(this);
    QCoro::Task<bool> start = startTrack(generation, islandId, buildingId, current, silence);
    auto started = co_await async::attempt(std::move(start));
    if (started.succeeded()) {
        co_return started.value();
    }
    // A request overtaken by a newer one, or by an interruption, ends quietly; its error must not
    // overwrite the state that now belongs to someone else.
    if (!guard || !isCurrent(generation, current->id)) {
        co_return false;
    }
    // The old player may still be sounding if silencing it failed, so it is given up. After a
    // timeout _player has already been replaced or cleared, and the comparison keeps a newer
    // player from being dropped.
    if (silence && _player == silence) {
        abandonPlayer();
    }
    // The failed state names no track or room, so toggleCurrent() and skip() return false until a
    // track is chosen again.
    MusicPlaybackState failed;
    failed.phase = MusicPlaybackPhase::failed;
    failed.volume = _state.volume;
    failed.failure = content_room_failure::from(started.error(), playFailed);
    set(std::move(failed));
    co_return false;
}

// Runs the steps of a start in order: silence the old track, fetch the stream, start the engine.
// False means the request was overtaken; real failures leave as exceptions, which playTrack()
// turns into the failed state.
QCoro::Task<bool> MusicPlaybackController::startTrack(quint64 generation, QString islandId, QString buildingId,
                                                      std::shared_ptr<const MusicRoomTrack> track,
                                                      std::shared_ptr<MusicRoomPlayer> silence)
{
    QPointer<MusicPlaybackController> guard(this);
    const QString trackId = track->id;
    const auto current = [guard, generation, trackId] { return guard && guard->isCurrent(generation, trackId); };
    if (silence) {
        const PlayerOperation silenceOld = [current, silence]() -> QCoro::Task<bool> {
            if (!current()) {
                co_return false;
            }
            co_await silence->stop();
            co_return current();
        };
        const async::SharedFuture<bool> silenceOldDone = runPlayerOperation(silenceOld);
        const bool stillCurrent = co_await silenceOldDone;
        if (!stillCurrent) {
            co_return false;
        }
    }
    const auto repository = _deps.repository;
    // Fetched outside the operation queue, so a slow network neither blocks a stop or volume
    // change nor uses up the engine's time limit.
    const MusicTrackStreamInstructions stream = co_await repository->fetchTrackStream(islandId, buildingId, trackId);
    if (!current()) {
        co_return false;
    }
    if (!stream.canPlay()) {
        throw streamUnavailable();
    }
    const QString url = ContentRoomLinkLauncher::requireHttps(*stream.streamUrl).toString(QUrl::FullyEncoded);
    const PlayerOperation startEngine = [guard, current, url]() -> QCoro::Task<bool> {
        if (!current()) {
            co_return false;
        }
        const auto player = guard->ensurePlayer();
        co_await player->stop();
        auto step1 = player->setVolume(guard->_state.volume);
        co_await std::move(step1);
        co_await startHook();
        // Checked again right before play: a stop or interruption that arrived during the waits
        // above must not be followed by sound.
        if (!current()) {
            co_return false;
        }
        auto step2 = player->play(url);
        co_await std::move(step2);
        co_return current();
    };
    const async::SharedFuture<bool> startEngineDone = runPlayerOperation(startEngine);
    const bool playing = co_await startEngineDone;
    if (!playing || !current()) {
        co_return false;
    }
    // Built from the present state and not from the loading one, so a volume changed during
    // loading survives.
    MusicPlaybackState next = _state;
    next.phase = MusicPlaybackPhase::playing;
    next.failure.reset();
    set(std::move(next));
    co_return true;
}

// --- Pause and resume.

QCoro::Task<bool> MusicPlaybackController::toggle(QString islandId, QString buildingId, MusicRoomTrack track)
{
    if (_state.matchesRoom(islandId, buildingId) && _state.track && _state.track->id == track.id) {
        // A load cut short by an interruption can leave the phase at loading, for example when no
        // player existed to pause. The flag lets the tap through, and it restarts the track.
        if (_state.phase == MusicPlaybackPhase::loading && !_interruptedWhileLoading) {
            co_return false; // taps while it loads are ignored
        }
        auto step3 = toggleCurrentTrack(track.id);
        co_return co_await std::move(step3);
    }
    auto step4 = playTrack(std::move(islandId), std::move(buildingId), std::move(track));
    co_return co_await std::move(step4);
}

QCoro::Task<bool> MusicPlaybackController::toggleCurrent()
{
    if (!_state.track || !_state.islandId || !_state.buildingId) {
        co_return false;
    }
    auto step5 = toggleCurrentTrack(_state.track->id);
    co_return co_await std::move(step5);
}

QCoro::Task<bool> MusicPlaybackController::toggleCurrentTrack(QString trackId)
{
    if (_disposed || !_foreground || _audioFocusLost) {
        co_return false;
    }
    // There is nothing to resume after the end, nor after a load that was interrupted, so the
    // track starts again from the stream fetch.
    if (_interruptedWhileLoading || _state.phase == MusicPlaybackPhase::completed) {
        if (!_state.track || !_state.islandId || !_state.buildingId) {
            co_return false;
        }
        auto step6 = playTrack(*_state.islandId, *_state.buildingId, *_state.track);
        co_return co_await std::move(step6);
    }
    _interrupted = false;
    const quint64 generation = ++_generation;
    // Remembered before the wait, because player events may change the phase while the operation
    // is queued or running.
    const bool wasPlaying = _state.phase == MusicPlaybackPhase::playing;
    QPointer<MusicPlaybackController> guard(this);
    const auto current = [guard, generation, trackId] { return guard && guard->isCurrent(generation, trackId); };
    const PlayerOperation pauseOrResume = [guard, current, wasPlaying]() -> QCoro::Task<bool> {
        if (!current()) {
            co_return false;
        }
        const auto player = guard->ensurePlayer();
        if (wasPlaying) {
            co_await player->pause();
            co_await releaseHook();
        } else {
            co_await startHook();
            co_await player->resume();
        }
        co_return current();
    };
    const async::SharedFuture<bool> pauseOrResumeDone = runPlayerOperation(pauseOrResume);
    auto outcome = co_await async::attempt(pauseOrResumeDone);
    // The controller may have been destroyed during the wait; members are off limits until this
    // has been checked.
    if (!guard) {
        co_return false;
    }
    if (outcome.succeeded()) {
        if (!outcome.value() || !current()) {
            co_return false;
        }
        MusicPlaybackState next = _state;
        next.phase = wasPlaying ? MusicPlaybackPhase::paused : MusicPlaybackPhase::playing;
        next.failure.reset();
        set(std::move(next));
        co_return true;
    }
    if (current()) {
        MusicPlaybackState next = _state;
        // Puts back the phase from before the tap, so the button shows what was true before the
        // failed attempt, now with a failure message.
        next.phase = wasPlaying ? MusicPlaybackPhase::playing : MusicPlaybackPhase::paused;
        next.failure = content_room_failure::from(outcome.error(), toggleFailed);
        set(std::move(next));
    }
    co_return false;
}

// --- Stop, seek, volume.

QCoro::Task<void> MusicPlaybackController::stop()
{
    if (_disposed) {
        co_return;
    }
    const quint64 generation = ++_generation;
    resetProgressSampling();
    QPointer<MusicPlaybackController> guard(this);
    // Leaves out the foreground and interruption checks of isCurrent(), because stopping must also
    // work in the background and during an interruption.
    const auto unchanged = [guard, generation] { return guard && !guard->_disposed && guard->_generation == generation; };
    const PlayerOperation stopEngine = [guard, unchanged]() -> QCoro::Task<bool> {
        if (!unchanged()) {
            co_return false;
        }
        // Uses _player directly, since making an engine just to stop it would be pointless.
        if (const auto player = guard->_player) {
            co_await player->stop();
        }
        co_await releaseHook();
        co_return unchanged();
    };
    const async::SharedFuture<bool> stopEngineDone = runPlayerOperation(stopEngine);
    auto outcome = co_await async::attempt(stopEngineDone);
    if (!unchanged()) {
        co_return;
    }
    if (outcome.succeeded() && !outcome.value()) {
        co_return;
    }
    // Track and room are cleared even when the engine failed to stop; only volume and queue length
    // remain, and the phase tells the two cases apart.
    MusicPlaybackState reset;
    reset.phase = outcome.succeeded() ? MusicPlaybackPhase::idle : MusicPlaybackPhase::failed;
    reset.volume = _state.volume;
    reset.queueLength = int(_queue.size());
    if (outcome.failed()) {
        reset.failure = content_room_failure::from(outcome.error(), stopFailed);
    }
    set(std::move(reset));
}

QCoro::Task<void> MusicPlaybackController::stopIfTrack(QString trackId)
{
    if (_state.track && _state.track->id == trackId) {
        co_await stop();
    }
}

QCoro::Task<bool> MusicPlaybackController::seek(qint64 positionMs)
{
    if (!_state.track) {
        co_return false;
    }
    const qint64 length = _state.durationMs > 0 ? _state.durationMs : _state.track->durationMs;
    // With a length of 180000, a request for 200000 becomes 180000 and one for -500 becomes 0. If
    // the length is unknown, only the lower bound applies.
    qint64 target = std::max<qint64>(0, positionMs);
    if (length > 0) {
        target = std::min(target, length);
    }
    // Read before set(), because changed() can run slots that start another track; the saved
    // values then make this seek drop out.
    const quint64 generation = _generation;
    const QString trackId = _state.track->id;
    // The new position is shown at once, without waiting for the engine. A failed seek adds a
    // message but does not move the position back.
    MusicPlaybackState moved = _state;
    moved.positionMs = target;
    moved.failure.reset();
    set(std::move(moved));
    QPointer<MusicPlaybackController> guard(this);
    const auto current = [guard, generation, trackId] { return guard && guard->isCurrent(generation, trackId); };
    const PlayerOperation seekEngine = [guard, current, target]() -> QCoro::Task<bool> {
        if (!current()) {
            co_return false;
        }
        auto step7 = guard->ensurePlayer()->seek(target);
        co_await std::move(step7);
        co_return current();
    };
    const async::SharedFuture<bool> seekEngineDone = runPlayerOperation(seekEngine);
    auto outcome = co_await async::attempt(seekEngineDone);
    if (outcome.succeeded()) {
        co_return outcome.value();
    }
    if (current()) {
        MusicPlaybackState next = _state;
        next.failure = content_room_failure::from(outcome.error(), seekFailed);
        set(std::move(next));
    }
    co_return false;
}

QCoro::Task<bool> MusicPlaybackController::setVolume(double volume)
{
    // NaN compares false with both bounds, so clamp would not bring it into range; it is treated
    // as silence. A value of 1.7 becomes 1.0.
    const double clamped = std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0, 1.0);
    MusicPlaybackState next = _state;
    next.volume = clamped;
    next.failure.reset();
    set(std::move(next));
    if (!_player) {
        co_return true; // applied when the next track starts
    }
    const quint64 generation = _generation;
    QPointer<MusicPlaybackController> guard(this);
    const auto unchanged = [guard, generation] { return guard && !guard->_disposed && guard->_generation == generation; };
    const PlayerOperation applyVolume = [guard, unchanged, clamped]() -> QCoro::Task<bool> {
        if (unchanged() && guard->_player) {
            auto step8 = guard->_player->setVolume(clamped);
            co_await std::move(step8);
        }
        co_return unchanged();
    };
    const async::SharedFuture<bool> applyVolumeDone = runPlayerOperation(applyVolume);
    auto outcome = co_await async::attempt(applyVolumeDone);
    if (outcome.succeeded()) {
        co_return outcome.value();
    }
    if (unchanged()) {
        MusicPlaybackState failed = _state;
        failed.failure = content_room_failure::from(outcome.error(), volumeFailed);
        set(std::move(failed));
    }
    co_return false;
}

// --- The queue.

void MusicPlaybackController::updateQueue(const QString &islandId, const QString &buildingId,
                                          const QList<MusicRoomTrack> &tracks)
{
    // Builds the new list from copies, so the caller's tracks may change or go away afterwards.
    QList<std::shared_ptr<const MusicRoomTrack>> queue;
    queue.reserve(tracks.size());
    for (const MusicRoomTrack &track : tracks) {
        queue.append(std::make_shared<const MusicRoomTrack>(track));
    }
    _queue = std::move(queue);
    _queueIslandId = islandId;
    _queueBuildingId = buildingId;
    // The published length describes the room being played; a queue for another room is stored
    // without touching the state.
    if (_state.matchesRoom(islandId, buildingId)) {
        MusicPlaybackState next = _state;
        next.queueLength = int(_queue.size());
        set(std::move(next));
    }
}

QCoro::Task<bool> MusicPlaybackController::next()
{
    auto step9 = skip(1);
    co_return co_await std::move(step9);
}

QCoro::Task<bool> MusicPlaybackController::previous()
{
    auto step10 = skip(-1);
    co_return co_await std::move(step10);
}

QCoro::Task<bool> MusicPlaybackController::skip(int offset)
{
    // Refuses when no room is active, the queue belongs to another room, or there is no second
    // track to move to.
    if (!_state.islandId || !_state.buildingId || !queueMatches(*_state.islandId, *_state.buildingId) || _queue.size() <= 1) {
        co_return false;
    }
    const int n = int(_queue.size());
    int index = -1;
    for (int i = 0; i < n && _state.track; ++i) {
        if (_queue[i]->id == _state.track->id) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        // For a track that is no longer queued, these starting points make next land on the first
        // entry (-1 + 1 = 0) and previous on the last.
        index = offset > 0 ? -1 : 0;
    }
    // Wraps at both ends. C++ keeps the sign in a remainder, hence the added n: with three tracks,
    // 2 + 1 gives 0, and 0 - 1 gives -1, then 2.
    const int target = ((index + offset) % n + n) % n;
    auto step11 = playTrack(*_state.islandId, *_state.buildingId, *_queue[target]);
    co_return co_await std::move(step11);
}

// --- User gestures.

void MusicPlaybackController::primeForUserGesture(bool restart)
{
    if (_disposed || !_foreground || _audioFocusLost) {
        return;
    }
    // Without restart, a track that is loading or playing needs no preparation.
    if (!restart && (_state.phase == MusicPlaybackPhase::loading || _state.phase == MusicPlaybackPhase::playing)) {
        return;
    }
    // The desktop needs no unlocking of audio inside a gesture: the engine is only made early.
    (void)ensurePlayer();
}

QCoro::Task<bool> MusicPlaybackController::nextFromUserGesture()
{
    primeForUserGesture(true);
    auto step12 = next();
    co_return co_await std::move(step12);
}

QCoro::Task<bool> MusicPlaybackController::previousFromUserGesture()
{
    primeForUserGesture(true);
    auto step13 = previous();
    co_return co_await std::move(step13);
}

QCoro::Task<bool> MusicPlaybackController::toggleCurrentFromUserGesture()
{
    primeForUserGesture(_state.phase == MusicPlaybackPhase::completed);
    auto step14 = toggleCurrent();
    co_return co_await std::move(step14);
}

// --- Interruptions.

void MusicPlaybackController::lifecycleChanged(bool resumed)
{
    // Coming back to the foreground only permits playback again. The interrupted flag stays set,
    // so music remains paused until the user plays or toggles.
    _foreground = resumed;
    if (!resumed) {
        interrupt();
    }
}

void MusicPlaybackController::audioInterruption(const NativeAudioInterruptionNotice &notice)
{
    if (_disposed || notice.detail) {
        return;
    }
    switch (notice.interruption) {
    // Regained focus does not resume the music either; it only stops play and toggle requests from
    // being refused.
    case NativeAudioInterruption::gained: _audioFocusLost = false; break;
    case NativeAudioInterruption::lost:
    case NativeAudioInterruption::musicYield:
        _audioFocusLost = true;
        interrupt();
        break;
    case NativeAudioInterruption::unavailable: break;
    }
}

void MusicPlaybackController::interrupt()
{
    // Losing both foreground and focus counts as one interruption. A second pass could overwrite
    // the note that a track was loading.
    if (_disposed || _interrupted) {
        return;
    }
    _interrupted = true;
    _interruptedWhileLoading = _state.phase == MusicPlaybackPhase::loading;
    // Makes starts, toggles and seeks still under way fail their checks, and must precede
    // pauseInterrupted(), which takes this value as its reference.
    ++_generation;
    async::spawn(pauseInterrupted());
}

// Pauses the live player during an interruption. Only one round runs at a time; callers that
// arrive meanwhile, such as the late start event, wait for that round.
QCoro::Task<void> MusicPlaybackController::pauseInterrupted()
{
    if (_interruptPause) {
        co_await *_interruptPause;
        co_return;
    }
    QPointer<MusicPlaybackController> guard(this);
    async::SharedPromise<void> running;
    _interruptPause = running.future();
    for (;;) {
        const auto player = _player;
        const quint64 playerGeneration = _playerGeneration;
        const quint64 generation = _generation;
        // The mirror image of isCurrent(): the pause counts only while the interruption lasts and
        // neither the request nor the player has changed.
        const auto holds = [guard, player, playerGeneration, generation] {
            return guard && !guard->_disposed && guard->_interrupted && guard->_generation == generation &&
                   guard->_playerGeneration == playerGeneration && guard->_player == player;
        };
        if (player) {
            const PlayerOperation pauseForInterruption = [holds, player]() -> QCoro::Task<bool> {
                if (!holds()) {
                    co_return false;
                }
                co_await player->pause();
                co_await releaseHook();
                co_return holds();
            };
            const async::SharedFuture<bool> pauseForInterruptionDone = runPlayerOperation(pauseForInterruption);
            auto outcome = co_await async::attempt(pauseForInterruptionDone);
            if (holds()) {
                MusicPlaybackState next = guard->_state;
                if (outcome.succeeded() && outcome.value()) {
                    next.phase = MusicPlaybackPhase::paused;
                } else if (outcome.failed()) {
                    next.failure = content_room_failure::from(outcome.error(), pauseUnconfirmed);
                }
                guard->set(std::move(next));
            }
        }
        // With the controller gone, only locals may be used, but others waiting on the shared
        // future still have to be released.
        if (!guard) {
            running.resolve();
            co_return;
        }
        // stop() bumps the generation without ending the interruption, which brings this loop
        // round again; playTrack() clears the flag, and the loop ends.
        if (_interrupted && !_disposed && _generation != generation) {
            continue; // stopped or moved on meanwhile: pause what is live now
        }
        break;
    }
    // Cleared before resolving, so code woken by it that calls in again begins a new round and
    // does not join a finished one.
    _interruptPause.reset();
    running.resolve();
}

// --- Progress.

void MusicPlaybackController::queueProgress(qint64 positionMs)
{
    // Limits how often positions are published. If the interval were 200 ms and the last one went
    // out at 1000, a report at 1050 would set a timer for 150 ms, one at 1120 would only replace
    // the waiting value, and that latest value would go out at 1200.
    const async::Millis now = _deps.scheduler->monotonicNow();
    if (!_lastProgressAt || now - *_lastProgressAt >= progressInterval) {
        publishProgress(positionMs);
        return;
    }
    _pendingPosition = positionMs;
    if (!_progressTimer.isActive()) {
        _progressTimer = _deps.scheduler->after(progressInterval - (now - *_lastProgressAt), [this] {
            if (const auto pending = std::exchange(_pendingPosition, std::nullopt); pending && !_disposed) {
                publishProgress(*pending);
            }
        });
    }
}

void MusicPlaybackController::publishProgress(qint64 positionMs)
{
    _lastProgressAt = _deps.scheduler->monotonicNow();
    MusicPlaybackState next = _state;
    next.positionMs = positionMs;
    set(std::move(next));
}

void MusicPlaybackController::resetProgressSampling()
{
    // Forgetting the last publish time as well lets the first report after a reset through without
    // delay.
    _progressTimer.cancel();
    _pendingPosition.reset();
    _lastProgressAt.reset();
}

// --- Disposal.

void MusicPlaybackController::dispose()
{
    if (_disposed) {
        return;
    }
    // Set first, so set() and the player callbacks do nothing from here on; disposal itself emits
    // no changed().
    _disposed = true;
    ++_generation;
    ++_playerGeneration;
    resetProgressSampling();
    _playerEvents.cancel();
    if (auto player = std::exchange(_player, nullptr)) {
        // The player moves into the coroutine, which keeps it alive after the controller is
        // destroyed.
        async::spawn(disposeInBackground(std::move(player), _operations.idle()));
    }
}

QCoro::Task<void> MusicPlaybackController::disposeInBackground(std::shared_ptr<MusicRoomPlayer> player,
                                                               async::SharedFuture<void> drained)
{
    const auto scheduler = _deps.scheduler; // this may be gone after the first wait
    // Gives operations already queued a limited time to finish before the player is disposed. Both
    // waits are wrapped in attempt, so a timeout or error in either still lets the steps after it
    // run.
    const async::SharedFuture<void> idle = async::withTimeout<void>(*scheduler, drained, operationLimit);
    (void)co_await async::attempt(idle);
    const async::SharedFuture<void> disposed = async::withTimeout<void>(*scheduler, player->dispose(), operationLimit);
    (void)co_await async::attempt(disposed);
    co_await releaseHook();
}
