/*
 * Keeps one island's bubble list current and protects it from answers that arrive too late. A load
 * starts in refresh, which shares a running one; runRefresh fetches the list and turns the outcome
 * into a new state, and setState stores it and emits changed(). archive and light both go through
 * mutateBubble, which sends the action and then reloads the list itself. The draft methods change
 * the recording part of the same state, so a list that arrives meanwhile takes that part over from
 * the current _state. After dispose, setState does nothing and a running load fails its generation
 * check.
 */
#include "features/voice_bubbles/controllers/voice_bubbles_controller.h"

#include "base/async/outcome.h"
#include "base/async/scheduler.h"
#include "features/media/domain/media_upload_cancellation.h"
#include "features/voice_bubbles/controllers/voice_bubble_playback_session.h"
#include "features/voice_bubbles/domain/voice_bubble_creation_intents.h"
#include "features/voice_bubbles/domain/voice_bubbles_repository.h"

#include <QPointer>

VoiceBubblesController::VoiceBubblesController(QString islandId, Dependencies dependencies)
    : _islandId(std::move(islandId)), _deps(std::move(dependencies))
{
    // Filled in once here so that later code can use the store without a null check.
    if (!_deps.intents)
        _deps.intents = std::make_shared<InMemoryVoiceBubbleCreationIntentStore>();
}

VoiceBubblesController::~VoiceBubblesController()
{
    // Qt clears a QPointer only in ~QObject, which runs after this body. A coroutine resumed while
    // dispose runs therefore still finds self set, and _disposed has to stop it.
    dispose();
}

void VoiceBubblesController::setState(VoiceBubblesState state)
{
    // This makes late calls harmless after disposal: mutateBubble, for one, tests only self after
    // its awaits and relies on this check.
    if (_disposed)
        return;
    _state = std::move(state);
    emit changed();
}

// --- The list ------------------------------------------------------------------------------------

async::SharedFuture<void> VoiceBubblesController::refresh()
{
    if (_inFlight && !_inFlight->isReady())
        return *_inFlight;
    const quint64 generation = ++_refreshGeneration;
    async::SharedFuture<void> run = async::SharedFuture<void>::fromTask(runRefresh(generation));
    // A load that has already finished is not stored, as there is nothing left to join.
    if (!run.isReady()) {
        _inFlight = run;
        QPointer<VoiceBubblesController> self(this);
        // The handle is cleared only if it is still this run. A snapshot may have reset it and a
        // newer refresh stored its own, which must stay joinable. self guards against the
        // controller being gone by then.
        run.onSettled([self, run] {
            if (self && self->_inFlight && self->_inFlight->sameAs(run))
                self->_inFlight.reset();
        });
    }
    return run;
}

QCoro::Task<void> VoiceBubblesController::runRefresh(quint64 generation)
{
    QPointer<VoiceBubblesController> self(this);
    const VoiceBubblesState started = _state;
    // A shown list stays visible with isRefreshing set; otherwise the state starts again from the
    // default, loading, which also drops an earlier failure.
    setState(started.isActive() ? started.asRefreshing() : VoiceBubblesState());
    const auto repository = _deps.repository;
    auto loaded = co_await async::attempt<ApiFailure>(repository->fetchVoiceBubbles(_islandId));
    // self comes first because the other two operands read members. Example: a load of generation
    // 4 is running, a snapshot raises the counter to 5, and the load ends here because 4 != 5.
    if (!self || _disposed || generation != _refreshGeneration)
        co_return; // a newer load or a snapshot owns the state
    if (const ApiFailure *failure = loaded.failure()) {
        setState(started.isActive() ? started.withRefreshFailure(*failure) : VoiceBubblesState::forFailure(*failure));
        co_return;
    }
    VoiceBubbleList list = std::move(loaded).value();
    // Set only on success, so a failed load does not count as fresh for refreshIfStale.
    _lastLoadAt = _deps.scheduler->monotonicNow();
    // The recording fields as they are now: what the user did meanwhile stays.
    setState(VoiceBubblesState::fromList(std::move(list.voiceBubbles), std::move(list.nextCursor), &_state));
}

async::SharedFuture<void> VoiceBubblesController::refreshIfStale()
{
    // A running load is joined even when the last result is still fresh, so the caller waits for
    // the newer list.
    if (_inFlight && !_inFlight->isReady())
        return *_inFlight;
    // The bound is exclusive: at 29999 ms of age nothing is loaded, at 30000 ms a refresh starts.
    // Without any earlier load it always refreshes.
    if (_lastLoadAt && _deps.scheduler->monotonicNow() - *_lastLoadAt < kFreshFor)
        return async::SharedFuture<void>::ready();
    return refresh();
}

void VoiceBubblesController::replaceFromSnapshot(const QList<VoiceBubble> &bubbles)
{
    // Raising the generation makes a running runRefresh drop its result, and resetting _inFlight
    // lets the next refresh start its own load instead of joining that one. The new load time
    // makes the snapshot count as fresh, like a fetched list.
    ++_refreshGeneration;
    _inFlight.reset();
    _lastLoadAt = _deps.scheduler->monotonicNow();
    setState(VoiceBubblesState::fromList(bubbles, std::nullopt, &_state));
}

QCoro::Task<bool> VoiceBubblesController::archive(QString bubbleId)
{
    return mutateBubble(std::move(bubbleId), VoiceBubbleAction::archive);
}

QCoro::Task<bool> VoiceBubblesController::light(QString bubbleId)
{
    return mutateBubble(std::move(bubbleId), VoiceBubbleAction::light);
}

// Returns false if no list is shown or the service call fails with an ApiFailure, and true once
// the action went through, whatever the reload brings.
QCoro::Task<bool> VoiceBubblesController::mutateBubble(QString bubbleId, VoiceBubbleAction action)
{
    QPointer<VoiceBubblesController> self(this);
    const VoiceBubblesState started = _state;
    if (!started.isActive())
        co_return false;
    setState(started.copyActive({.action = action, .mutatingBubbleId = bubbleId}));
    // Local copies, because the coroutine may outlive the controller and still needs both for the
    // reload after the first await.
    const auto repository = _deps.repository;
    const QString islandId = _islandId;
    QCoro::Task<VoiceBubble> call = action == VoiceBubbleAction::archive ? repository->archiveVoiceBubble(bubbleId, islandId)
                                                                         : repository->lightVoiceBubble(bubbleId, islandId);
    auto done = co_await async::attempt<ApiFailure>(std::move(call));
    if (!self)
        co_return false;
    // Failures and the reload keep the recording fields as they are now, so that an upload that
    // runs meanwhile is still shown as running.
    if (const ApiFailure *failure = done.failure()) {
        // withActionFailure passes no action or bubble id, so the mark on the mutating bubble goes
        // away as well.
        setState(_state.withActionFailure(*failure));
        co_return false;
    }
    done.rethrowIfFailed();
    auto reloaded = co_await async::attempt<ApiFailure>(repository->fetchVoiceBubbles(islandId));
    // The action itself succeeded, so the answer stays true although there is no state left to
    // update.
    if (!self)
        co_return true;
    if (const ApiFailure *failure = reloaded.failure()) {
        setState(_state.withActionFailure(*failure));
        co_return true;
    }
    VoiceBubbleList list = std::move(reloaded).value();
    // fromList sets neither action nor mutating bubble, which ends the mark set before the call.
    setState(VoiceBubblesState::fromList(std::move(list.voiceBubbles), std::move(list.nextCursor), &_state));
    co_return true;
}

// --- The user's note -----------------------------------------------------------------------------

void VoiceBubblesController::selectAudioFile(VoiceBubbleAudioFileDraftPtr draft)
{
    // Both checks are needed: showsWriteInProgress reads what the state shows, while isWriting
    // reads the controller's own members, which do not change when the state is rebuilt.
    if (!draft || !_state.isActive() || _state.showsWriteInProgress() || isWriting())
        return;
    _represented = draft;
    setState(_state.withRecording(VoiceBubbleRecordingStatus::ready,
                                  {.representedDurationMs = draft->durationMs,
                                   .selectedAudioFileName = draft->fileName,
                                   .selectedAudioSizeBytes = draft->sizeBytes}));
}

void VoiceBubblesController::startRepresentedRecording()
{
    if (!_state.isActive() || _state.showsWriteInProgress() || isWriting())
        return;
    setState(_state.withRecording(VoiceBubbleRecordingStatus::recording));
}

void VoiceBubblesController::discardRepresentedRecording()
{
    if (!_state.isActive())
        return;
    _represented.reset();
    // clearSelectedAudio removes the file name, the size and the upload percentage together.
    setState(_state.withRecording(VoiceBubbleRecordingStatus::idle,
                                  {.clearPlayingBubble = true,
                                   .clearPreparedMediaAsset = true,
                                   .clearRepresentedDuration = true,
                                   .clearSelectedAudio = true}));
}

VoiceBubblePlaybackSession &VoiceBubblesController::playback()
{
    // Created on first use, so dispose has a session to end only if playback was ever asked for.
    if (!_playback)
        _playback = std::make_unique<VoiceBubblePlaybackSession>(*this);
    return *_playback;
}

QCoro::Task<bool> VoiceBubblesController::togglePlayback(QString bubbleId)
{
    return playback().toggle(std::move(bubbleId));
}

QCoro::Task<void> VoiceBubblesController::stopPlayback()
{
    return playback().stop();
}

void VoiceBubblesController::dispose()
{
    if (_disposed)
        return;
    // Set before anything is cancelled, so that whatever the cancellation sets off can no longer
    // change the state or emit changed().
    _disposed = true;
    ++_operation;
    ++_refreshGeneration;
    _inFlight.reset();
    // The member is emptied before cancel() runs, so code reached from there already sees
    // hasActiveUpload() as false.
    if (auto cancellation = std::exchange(_activeCancellation, {}))
        cancellation->cancel(); // resumable: its record stays
    if (_playback)
        _playback->dispose();
}
