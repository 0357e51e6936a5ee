// The required-recording checkpoint of the panel: what a strict shutdown keeps of the note, and
// how the next panel of the same account and island gets it back.

#include "features/voice_bubbles/presentation/voice_bubbles_panel.h"

#include "base/async/outcome.h"
#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "features/voice_bubbles/controllers/voice_bubbles_controller.h"
#include "features/voice_bubbles/data/voice_bubble_recording_draft_store.h"
#include "features/voice_bubbles/domain/voice_bubble_audio_files.h"
#include "features/voice_bubbles/recorder/voice_bubble_recorder_runtime.h"
#include "design/controls/vantrel_text_field.h"
#include "shared/crypto/uuid_v4.h"
#include "shared/errors/state_error.h"

namespace {

// Bounds the waits that captureRequiredRecording makes on its repeat and conflict paths; where it
// returns the store's checkpoint directly, it adds no limit of its own.
constexpr async::Millis kCaptureLimit{VoiceBubbleRecordingDraftStore::kCheckpointLimitMs};

// Settles with the audio: done when it was made, failed like it otherwise.
async::SharedFuture<void> completionOf(const async::SharedFuture<VoiceBubbleAudioFileDraftPtr> &audio)
{
    async::SharedPromise<void> done;
    audio.onSettled([done, audio]() mutable {
        if (audio.hasFailed())
            done.reject(audio.failure());
        else
            done.resolve();
    });
    const async::SharedFuture<void> future = done.future();
    future.onSettled([] {}); // handled: the shutdown that awaits it hears of a failure
    return future;
}

// A failure of `first` is thrown at the first wait and ends the task, so the checkpoint is not
// reached. Both arguments are taken by value because the task outlives the call that made it.
QCoro::Task<void> thenCheckpoint(async::SharedFuture<void> first, std::shared_ptr<VoiceBubbleRecordingDraftStore> drafts)
{
    co_await first;
    co_await drafts->checkpoint();
}

// Waits for the audio whichever way it ends, then fails in every case. The conflict is therefore
// reported only after the recorder's stop has settled.
QCoro::Task<void> conflictAfter(async::SharedFuture<void> audio)
{
    (void)co_await async::attempt(audio);
    throw StateError("Recording ownership conflict; update remains blocked.");
}

} // namespace

// Freezes the panel, chooses the one future that will yield the note's audio, and gives it to the
// store before it has settled. The returned future then covers both the stop and the saving.
async::SharedFuture<void> VoiceBubblesPanel::captureRequiredRecording()
{
    const auto drafts = _deps.drafts;
    async::Scheduler &scheduler = *_deps.scheduler;
    // A capture that failed (its stop failed) fails the shutdown that made it only: a later one
    // captures again instead of failing for ever.
    if (_requiredCapture && _requiredCapture->isReady() && _requiredCapture->hasFailed())
        _requiredCapture.reset();
    // A repeated request joins the capture already made: it neither stops the recorder again nor
    // hands the store a second note.
    if (_requiredCapture) {
        return async::withTimeout<void>(scheduler, thenCheckpoint(*_requiredCapture, drafts), kCaptureLimit);
    }
    // Must be set before the recorder is stopped: a stopDeviceRecording still waiting sees it on
    // return and leaves the result to the store instead of selecting it.
    _frozen = true;
    _autoStop.cancel();
    _pickToken.reset();
    if (!_recordingOwner && !_selected) {
        sync();
        return drafts->checkpoint(); // what was captured before, if anything
    }
    // A note is filed under an account, so without one the request fails before the recorder is
    // stopped or the store is called.
    if (!_account)
        return async::SharedFuture<void>::failed(std::make_exception_ptr(StateError("Recording owner unavailable.")));
    // The note keeps the id it was recorded, picked or restored with; a new one is made only when
    // it has none.
    if (!_recordingId)
        _recordingId = randomUuidV4();
    async::SharedFuture<VoiceBubbleAudioFileDraftPtr> audio;
    // Three sources: a selected note is ready at once, a stop already under way is shared, and
    // otherwise the recorder is stopped now. If the timer began a stop just before the shutdown,
    // both owners are equal and its future is reused, so the device is not stopped twice.
    if (!_recordingOwner)
        audio = async::SharedFuture<VoiceBubbleAudioFileDraftPtr>::ready(_selected);
    else if (_recordingOwner == _stoppingOwner && _stopFuture)
        audio = *_stopFuture;
    else
        audio = async::SharedFuture<VoiceBubbleAudioFileDraftPtr>::fromTask(recorder().stopForCheckpoint());
    // Set before the store is called, because the conflict path below waits on it.
    _requiredCapture = completionOf(audio);
    try {
        drafts->capture(*_account, _deps.islandId, *_recordingId, _caption->text(), audio);
    } catch (const StateError &error) {
        safeDebugLog("voice-bubble-recording-capture", error);
        const auto conflict = async::SharedFuture<void>::fromTask(conflictAfter(*_requiredCapture));
        conflict.onSettled([] {});
        // Replaces the plain completion with one that fails, so a request that joins it cannot
        // succeed. Once it has failed, the next request drops it and captures again.
        _requiredCapture = conflict;
        sync();
        return async::withTimeout<void>(scheduler, conflict, kCaptureLimit);
    }
    sync();
    return drafts->checkpoint();
}

QCoro::Task<void> VoiceBubblesPanel::restoreSavedRecording()
{
    if (!*_shown || _frozen || !_account)
        co_return;
    QPointer<VoiceBubblesPanel> self(this);
    const std::optional<QString> account = _account;
    const QString island = _deps.islandId;
    // Remembered so that a caption typed during the read wins: if the field differs afterwards,
    // the saved note is not applied.
    const QString caption = _caption->text();
    const auto token = std::make_shared<const Token>();
    _restoreToken = token;
    const auto drafts = _deps.drafts;
    auto read = co_await async::attempt(drafts->read(*account, island));
    // The panel may have been deleted during the wait, so no member may be touched before this
    // check.
    if (!self)
        co_return;
    const bool mine = _restoreToken == token;
    if (read.succeeded()) {
        const auto &saved = read.value();
        // Whatever the user did meanwhile takes precedence. After a sign-out the token is still
        // this one, since the newer call returns before setting its own, and it is sameContext
        // that rejects the note.
        const bool applies = mine && sameContext(account) && !_frozen && !_recordingOwner && !_selected
                             && _caption->text() == caption && saved.has_value();
        if (applies) {
            _recordingId = saved->id;
            _selected = saved->audio;
            _caption->setText(saved->caption);
            // A note below the minimum is selected and keeps its id, so it can be cleared, but the
            // controller is not given it.
            if (saved->audio->durationMs >= kVoiceBubbleMinDurationMs) {
                _message.reset();
                _deps.controller->selectAudioFile(saved->audio);
            } else {
                _message = QStringLiteral("已保留更新前采集的短录音；时长不足时不能提交，请明确清除后重新录制。");
            }
        }
    } else if (mine && *_shown) {
        safeDebugLog("voice-bubble-recording-restore", read.error());
        _message = QStringLiteral("已保存的录音暂时无法读取，未自动清除；请重试。");
    }
    // A newer restore has put its own token here, and that one must keep blocking recording and
    // picking until its own read ends.
    if (_restoreToken == token)
        _restoreToken.reset();
    sync();
}

QCoro::Task<void> VoiceBubblesPanel::clearSavedRecording()
{
    if (!_account || !_recordingId)
        co_return;
    QPointer<VoiceBubblesPanel> self(this);
    const QString account = *_account;
    const QString id = *_recordingId;
    const auto drafts = _deps.drafts;
    auto cleared = co_await async::attempt(drafts->clear(account, _deps.islandId, id));
    // A recording or pick begun during the wait has a new id, which must not be forgotten on
    // behalf of the old note.
    if (!self || !sameContext(account) || _recordingId != id)
        co_return;
    if (cleared.succeeded()) {
        _recordingId.reset();
    } else {
        // The id stays set on failure, so another clear addresses the same saved record.
        safeDebugLog("voice-bubble-recording-clear", cleared.error());
        _message = QStringLiteral("旧录音清理尚未确认，请重试。");
        sync();
    }
}
