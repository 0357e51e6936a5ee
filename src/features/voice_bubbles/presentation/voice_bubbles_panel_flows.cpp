// The panel's flows: recording on the device, picking a file, publishing, resuming an unfinished
// upload, clearing, and the reactions to the application's lifecycle and a change of account.

#include "features/voice_bubbles/presentation/voice_bubbles_panel.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/network/api_failure.h"
#include "design/controls/vantrel_text_field.h"
#include "design/widgets/file_dialog_choice.h"
#include "features/media/domain/media_upload_source.h"
#include "features/voice_bubbles/controllers/voice_bubbles_controller.h"
#include "features/voice_bubbles/data/voice_bubble_recording_draft_store.h"
#include "features/voice_bubbles/domain/voice_bubble_audio_files.h"
#include "features/voice_bubbles/recorder/voice_bubble_recorder_runtime.h"
#include "shared/crypto/uuid_v4.h"

#include <QFileDialog>
#include <QFileInfo>

#include <algorithm>

namespace {

// An ApiFailure brings its own message; the fallback serves every other kind of error. It is
// decoded as UTF-8 because the callers pass Chinese literals.
template <typename Outcome>
QString failureMessage(const Outcome &outcome, const char *fallback)
{
    if (const ApiFailure *failure = outcome.failure())
        return failure->message();
    return QString::fromUtf8(fallback);
}

// The platform's open-file dialog over the panel, for one audio file.
QCoro::Task<std::optional<VoiceBubbleAudioPicker::ChosenFile>> chooseAudioFile(QPointer<QWidget> context)
{
    auto *dialog = new QFileDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("voice-bubble-file-dialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    QStringList patterns;
    for (const QString &extension : VoiceBubbleAudioPicker::dialogExtensions())
        patterns << QStringLiteral("*.") + extension;
    // Builds the form QFileDialog parses: extensions `a` and `b` give the label followed by `(*.a
    // *.b)`.
    dialog->setNameFilter(QString::fromLatin1(VoiceBubbleAudioPicker::kTypeLabel) + QStringLiteral(" (")
                          + patterns.join(u' ') + u')');
    const std::optional<QString> path = co_await chosenFileOf(dialog);
    if (!path)
        co_return std::nullopt;
    const QFileInfo info(*path);
    co_return VoiceBubbleAudioPicker::ChosenFile{.name = info.fileName(), .path = *path, .sizeBytes = info.size()};
}

} // namespace

bool VoiceBubblesPanel::foreground() const
{
    // Until the first lifecycle report the application counts as in the foreground; after it,
    // every state but `resumed` counts as having left.
    return !_lifecycle || *_lifecycle == AppLifecycleState::resumed;
}

std::optional<std::int64_t> VoiceBubblesPanel::durationMsFromInput() const
{
    return voiceBubbleDurationMsFromSecondsText(_seconds->text());
}

bool VoiceBubblesPanel::sameContext(const std::optional<QString> &account) const
{
    // Two absent accounts are equal, so a flow begun while signed out still passes as long as
    // nobody signs in.
    return *_shown && account == _account;
}

std::int64_t VoiceBubblesPanel::recordingElapsedMs() const
{
    // The recorder object is kept after a recording ends, so the owner has to be tested as well to
    // give 0 between recordings.
    return _recorder && _recordingOwner ? _recorder->elapsedMs() : 0;
}

VoiceBubbleRecorderRuntime &VoiceBubblesPanel::recorder()
{
    // Created on first use and kept for later recordings. retireDevice reads the member directly,
    // so that discarding does not create a recorder.
    if (!_recorder)
        _recorder = _deps.createRecorder ? _deps.createRecorder()
                                          : std::make_unique<VoiceBubbleRecorderRuntime>(_deps.scheduler);
    return *_recorder;
}

VoiceBubbleAudioPicker &VoiceBubblesPanel::picker()
{
    if (!_picker) {
        VoiceBubbleAudioPicker::Chooser chooser = _deps.chooseFile;
        if (!chooser) {
            QPointer<QWidget> context(this);
            chooser = [context] { return chooseAudioFile(context); };
        }
        _picker = std::make_unique<VoiceBubbleAudioPicker>(std::move(chooser));
    }
    return *_picker;
}

VoiceBubblesPanel::TokenPtr VoiceBubblesPanel::beginPick()
{
    auto token = std::make_shared<const Token>();
    // Replacing the token is what retires an earlier pick or resume: its comparison fails when it
    // returns, and it leaves the row to the new one.
    _pickToken = token;
    sync(); // the row locks and says it reads the file
    return token;
}

void VoiceBubblesPanel::setMessage(std::optional<QString> message)
{
    _message = std::move(message);
    sync();
}

// --- Recording -----------------------------------------------------------------------------------

QCoro::Task<void> VoiceBubblesPanel::startDeviceRecording()
{
    // The panel holds one note at a time, so a start is dropped without a message while another
    // flow is running or a note is selected.
    if (_frozen || _restoreToken || _selected || !foreground() || _pickToken || _starting || _stopping || _recordingOwner)
        co_return;
    const std::optional<std::int64_t> typed = durationMsFromInput();
    if (!typed) {
        setMessage(QStringLiteral("请输入 3 到 15 秒的音频时长。"));
        co_return;
    }
    QPointer<VoiceBubblesPanel> self(this);
    const auto owner = std::make_shared<const Token>();
    const std::optional<QString> account = _account;
    // The id exists before the device starts, so a required capture that arrives during the start
    // can already file the note under it.
    _recordingId = randomUuidV4();
    _restoreToken.reset();
    _recordingOwner = owner;
    // While this is set, stopDeviceRecording returns at once and leaveForeground only marks the
    // owner; the start itself does the stopping when it returns.
    _starting = true;
    sync();

    const async::SharedFuture<void> starting = recorder().start(*typed);
    const auto started = co_await async::attempt<ApiFailure>(starting);
    if (!self)
        co_return;
    const bool current = _recordingOwner == owner && sameContext(account);
    if (!current || _frozen) {
        // After an account change a newer recording may own the device, and then the flag
        // describes that one's start and must stay.
        if (_recordingOwner == owner)
            _starting = false;
        sync();
        co_return;
    }
    if (started.failed()) {
        // Retires before showing the message, so that the sync in setMessage already finds the
        // panel idle.
        retireDevice();
        safeDebugLog("voice-bubble-recorder-start", started.error());
        setMessage(failureMessage(started, "设备录音启动失败，请重试。"));
        co_return;
    }
    // The owner mark catches an application that left and came back during the start, when
    // foreground() is true again. The flag must fall first, or the stop would return without doing
    // anything.
    if (!foreground() || _interruptedOwner == owner) {
        _starting = false;
        co_await stopDeviceRecording();
        co_return;
    }
    _deps.controller->startRepresentedRecording();
    _message.reset();
    _selected.reset();
    // A typed 10000 gives 9750. A typed 3000 gives 2750, which is raised to 3500, so every length
    // below 3750 stops at 3500 whatever was typed.
    const std::int64_t delay = std::clamp<std::int64_t>(*typed - kAutoStopLeadMs, 3500, 15000);
    _autoStop = _deps.scheduler->after(async::Millis(delay), [self, owner] {
        // The owner is compared so that a timer set for one recording cannot stop a later one.
        if (self && self->_recordingOwner == owner)
            async::spawn(self->stopDeviceRecording());
    });
    _starting = false;
    sync();
}

QCoro::Task<void> VoiceBubblesPanel::stopDeviceRecording()
{
    // The timer and the loss of the foreground can both ask for a stop; the first one sets
    // `_stopping` and the second ends here.
    if (!*_shown || !_recordingOwner || _starting || _stopping)
        co_return;
    QPointer<VoiceBubblesPanel> self(this);
    const TokenPtr owner = _recordingOwner;
    const std::optional<QString> account = _account;
    _stopping = true;
    _autoStop.cancel();
    const async::SharedFuture<VoiceBubbleAudioFileDraftPtr> stop = recorder().stop();
    _stoppingOwner = owner;
    // Published with its owner so that captureRequiredRecording can wait on this stop instead of
    // making another.
    _stopFuture = stop;
    sync();

    const auto stopped = co_await async::attempt<ApiFailure>(stop);
    if (!self)
        co_return;
    // When a required capture froze the panel during the wait, the store receives the audio from
    // the same future, so the result is not selected here.
    const bool current = _recordingOwner == owner && sameContext(account) && !_frozen;
    if (current && stopped.succeeded()) {
        _selected = stopped.value();
        _message.reset();
        _deps.controller->selectAudioFile(_selected);
    } else if (current) {
        _deps.controller->discardRepresentedRecording();
        _selected.reset();
        safeDebugLog("voice-bubble-recorder-stop", stopped.error());
        _message = failureMessage(stopped, "设备录音停止失败，请重试。");
    }
    // The two owners are released separately. If the account changed during the wait,
    // `_recordingOwner` is already empty or belongs to a newer recording, whose `_stopping` must
    // not be lowered, while the stop future may still be this one's.
    if (_stoppingOwner == owner) {
        _stoppingOwner.reset();
        _stopFuture.reset();
    }
    if (_recordingOwner == owner) {
        _recordingOwner.reset();
        _stopping = false;
    }
    sync();
}

void VoiceBubblesPanel::retireDevice(bool discard)
{
    // Taking the token out makes every start or stop still waiting for it see that it no longer
    // owns the device, so it applies nothing.
    const TokenPtr owner = std::exchange(_recordingOwner, {});
    _autoStop.cancel();
    _interruptedOwner.reset();
    _starting = false;
    _stopping = false;
    // A frozen panel does not discard, because the required capture may still be waiting for this
    // audio.
    if (discard && owner && !_frozen && _recorder) {
        const async::SharedFuture<void> discarded = _recorder->discard();
        discarded.onSettled([discarded] {
            if (discarded.hasFailed())
                safeDebugLog("voice-bubble-recorder-discard", discarded.failure());
        });
    }
}

void VoiceBubblesPanel::applicationStateChanged(AppLifecycleState state)
{
    _lifecycle = state;
    if (state != AppLifecycleState::resumed)
        leaveForeground();
}

void VoiceBubblesPanel::leaveForeground()
{
    if (!*_shown || !_recordingOwner)
        return;
    // Names the recording that was interrupted, not just the fact. Coming back to the foreground
    // does not remove the mark, so a start still in progress will stop even then.
    _interruptedOwner = _recordingOwner;
    _autoStop.cancel();
    // A start in progress sees the interrupted owner when it returns and stops at once.
    if (!_starting)
        async::spawn(stopDeviceRecording());
}

void VoiceBubblesPanel::accountChanged()
{
    const std::optional<QString> now = _deps.account ? _deps.account() : std::nullopt;
    // A report that leaves the account unchanged must not end a running recording or drop the
    // selection.
    if (now == _account)
        return;
    // Set before the restore begins, which takes this value as the account its read belongs to.
    _account = now;
    retireDevice();
    _pickToken.reset();
    // Only the panel forgets the id; the former account's saved record is not cleared here.
    _recordingId.reset();
    async::spawn(restoreSavedRecording());
    _selected.reset();
    _message.reset();
    sync();
}

// --- Picking, publishing, resuming, clearing -----------------------------------------------------

QCoro::Task<void> VoiceBubblesPanel::pickAudio()
{
    if (!*_shown || _frozen || _restoreToken || _selected || _recordingOwner || _pickToken)
        co_return;
    QPointer<VoiceBubblesPanel> self(this);
    const std::optional<QString> account = _account;
    const TokenPtr token = beginPick();
    auto picked = co_await async::attempt<ApiFailure>(picker().pickAudioFile());
    if (!self)
        co_return;
    const bool current = _pickToken == token && sameContext(account) && !_recordingOwner && !_frozen;
    // A dismissed dialog succeeds without a draft and takes neither branch, so the message shown
    // before stays.
    if (picked.succeeded() && picked.value()) {
        const VoiceBubbleAudioFileDraftPtr draft = picked.value();
        if (!current) {
            // A pick that returns too late is not selected, so its source is released here unless
            // something retains it.
            if (draft->uploadSource)
                async::spawn(draft->uploadSource->disposeIfUnretained());
        } else {
            // A picked file gets an id like a recording does, so a required capture can save it as
            // well.
            _recordingId = randomUuidV4();
            _restoreToken.reset();
            _selected = draft;
            _message.reset();
            _deps.controller->selectAudioFile(draft);
        }
    } else if (picked.failed() && current) {
        safeDebugLog("voice-bubble-audio-metadata", picked.error());
        _message = failureMessage(picked, "无法读取音频文件，请重新选择。");
    }
    // Unlocks the row only for its own pick; a newer token belongs to a flow that is still
    // running.
    if (_pickToken == token)
        _pickToken.reset();
    sync();
}

QCoro::Task<void> VoiceBubblesPanel::createFromSelectedAudio()
{
    if (_frozen)
        co_return;
    QPointer<VoiceBubblesPanel> self(this);
    const std::optional<QString> account = _account;
    // The id and the draft are copied before the upload, so the clean-up afterwards concerns the
    // note that was published even if the panel has moved on.
    const std::optional<QString> recordingId = _recordingId;
    const VoiceBubbleAudioFileDraftPtr draft = _selected;
    if (!draft) {
        setMessage(QStringLiteral("请先选择音频文件。"));
        co_return;
    }
    const QString typed = _caption->text().trimmed();
    // A caption of nothing but spaces is trimmed to empty and sent as none.
    const std::optional<QString> caption = typed.isEmpty() ? std::nullopt : std::optional<QString>(typed);
    const auto controller = _deps.controller;
    const bool published = co_await controller->createFromAudioFile(caption, draft);
    if (!self || !sameContext(account))
        co_return;
    // After an unsuccessful publish there is no clean-up to wait for, so a settled future makes
    // the list read again at once.
    refreshRecoveriesAfter(published ? controller->uploadCleanup() : async::SharedFuture<void>::ready());
    bool clearFailed = false;
    if (published && account && recordingId) {
        const auto drafts = _deps.drafts;
        const auto cleared = co_await async::attempt(drafts->clear(*account, _deps.islandId, *recordingId));
        if (!self)
            co_return;
        if (cleared.failed()) {
            safeDebugLog("voice-bubble-recording-clear", cleared.error());
            // Remembers the failure so that the reset below does not wipe its message. The publish
            // itself stands, and the selection is still emptied.
            clearFailed = true;
            _message = QStringLiteral("提交已成功，本地录音清理待确认。");
        }
    }
    // Compares the pointers: a note selected during the upload is another draft and stays, with
    // its caption. An unpublished note stays too and can be tried again.
    if (published && _selected == draft) {
        _selected.reset();
        _caption->setText(QString());
        if (!clearFailed)
            _message.reset();
    }
    sync();
}

QCoro::Task<void> VoiceBubblesPanel::resumeAudio(MediaUploadRecovery recovery)
{
    if (!*_shown || _recordingOwner || _pickToken)
        co_return;
    QPointer<VoiceBubblesPanel> self(this);
    const std::optional<QString> account = _account;
    const TokenPtr token = beginPick();
    // `self` is tested first, so after the panel's deletion no member is read. Both helpers are
    // used after each wait for that reason.
    const auto current = [&] { return self && _pickToken == token && sameContext(account) && !_recordingOwner; };
    const auto done = [&] {
        if (self && _pickToken == token) {
            _pickToken.reset();
            sync();
        }
    };
    const std::shared_ptr<MediaUploadSource> reopened = co_await mediaRecoveredSource(recovery);
    if (!current()) {
        done();
        co_return;
    }
    // Only these two phases still have bytes to send. A prepared upload whose file cannot be
    // reopened leads to the picker, while one in a later phase goes on with an empty in-memory
    // source.
    const bool needsBytes = recovery.phase == MediaUploadPhase::prepared || recovery.phase == MediaUploadPhase::transferring;
    if (!recovery.durationMs) {
        // The token is released before the throw, or the row would stay locked.
        done();
        throw StateError("Unfinished voice upload without a duration.");
    }
    VoiceBubbleAudioFileDraftPtr draft;
    if (!needsBytes || reopened) {
        auto resumed = std::make_shared<VoiceBubbleAudioFileDraft>();
        resumed->uploadSource = needsBytes ? reopened : std::make_shared<MemoryMediaUploadSource>(QByteArray());
        resumed->fileName = recovery.fileName;
        resumed->mimeType = recovery.mimeType;
        resumed->sizeBytes = recovery.sizeBytes;
        resumed->durationMs = *recovery.durationMs;
        // Carries the key of the earlier upload, so the draft continues that intent.
        resumed->resumeIntentKey = recovery.intentKey;
        draft = std::move(resumed);
    } else {
        // The file is gone from where the upload began: the user picks it again.
        const VoiceBubbleAudioFileDraftPtr picked = co_await picker().pickAudioFile();
        // A dismissed dialog ends the resume quietly, and nothing is sent to the controller.
        if (!picked || !current()) {
            done();
            co_return;
        }
        draft = picked;
    }
    const auto controller = _deps.controller;
    const QString caption = _caption->text();
    const auto published = co_await async::attempt(
        controller->createFromAudioFile(caption.isEmpty() ? std::nullopt : std::optional<QString>(caption), draft, recovery));
    done();
    if (self && !published.failed() && published.value()) {
        refreshRecoveriesAfter(controller->uploadCleanup());
    }
    // The error is held back until the row is unlocked, then passed to whoever awaits the resume;
    // no message is set here.
    published.rethrowIfFailed();
}

// The unfinished uploads are read again once `cleanup` ended: a published upload's record is
// forgotten in the background, and reading before that would offer it still.
void VoiceBubblesPanel::refreshRecoveriesAfter(async::SharedFuture<void> cleanup)
{
    // The clean-up can end after the panel is gone or the account has changed; the list is then
    // left alone.
    QPointer<VoiceBubblesPanel> self(this);
    const std::optional<QString> account = _account;
    cleanup.onSettled([self, account] {
        if (self && self->sameContext(account) && self->_recoveryList)
            self->_recoveryList->refresh();
    });
}

void VoiceBubblesPanel::clearSelection()
{
    // A QCoro task runs at once up to its first wait, so the account and id are taken before
    // anything below changes. The panel empties without waiting for the store, and a failed clear
    // shows its message later.
    async::spawn(clearSavedRecording());
    retireDevice();
    _pickToken.reset();
    _selected.reset();
    _message.reset();
    // Takes the note from the controller as well, which was given it on selection or told of the
    // recording when it began.
    _deps.controller->discardRepresentedRecording();
    sync();
}
