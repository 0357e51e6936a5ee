// The upload of the user's note as a media asset, and the choice of what to publish.

#include "features/voice_bubbles/controllers/voice_bubbles_controller.h"

#include "base/async/outcome.h"
#include "features/media/domain/media_assets_repository.h"
#include "features/media/domain/media_upload_cancellation.h"
#include "features/media/domain/media_upload_payload.h"
#include "features/media/domain/media_upload_progress.h"
#include "features/voice_bubbles/domain/voice_bubble_audio_files.h"
#include "features/voice_bubbles/domain/voice_bubble_failures.h"
#include "shared/json/json.h"

#include <QPointer>

namespace {

// An absent recovery is in no phase, so callers need no separate null test.
bool inPhase(const std::optional<MediaUploadRecovery> &recovery, std::initializer_list<MediaUploadPhase> phases)
{
    return recovery && std::find(phases.begin(), phases.end(), recovery->phase) != phases.end();
}

// In these phases the recovery's asset id is published directly, with no transfer or verification
// before it.
constexpr auto verifiedOrLater = {MediaUploadPhase::verified, MediaUploadPhase::bindingPending, MediaUploadPhase::bound};

} // namespace

QCoro::Task<bool> VoiceBubblesController::createFromAudioFile(std::optional<QString> caption,
                                                              VoiceBubbleAudioFileDraftPtr draft,
                                                              std::optional<MediaUploadRecovery> recovery)
{
    return uploadAudio(std::move(caption), std::move(draft), std::move(recovery));
}

// Compares duration, size and type, but not the file name or the bytes. A renamed file of 4200 ms
// and 51000 bytes still counts as the pending audio, while one of 4201 ms does not. Without a
// pending draft the answer is false.
bool VoiceBubblesController::ownsPendingPublication(const VoiceBubbleAudioFileDraft &draft) const
{
    return _pendingDraft && _pendingDraft->durationMs == draft.durationMs && _pendingDraft->sizeBytes == draft.sizeBytes
           && _pendingDraft->mimeType == draft.mimeType;
}

// Checks the draft, starts a new operation and waits for uploadThenPublish. Returns true only when
// the bubble was published; refusals and failures return false, with the reason in the state
// unless the call was ignored or superseded.
QCoro::Task<bool> VoiceBubblesController::uploadAudio(std::optional<QString> caption, VoiceBubbleAudioFileDraftPtr draft,
                                                      std::optional<MediaUploadRecovery> recovery)
{
    QPointer<VoiceBubblesController> self(this);
    const VoiceBubblesState started = _state;
    // Busy by the controller's own flags too: a playback or a reload may have changed what the
    // state shows while an upload runs.
    if (!draft || !started.isActive() || started.showsWriteInProgress() || isWriting())
        co_return false;
    // Kept from here on even if a check below refuses the draft. cancelActiveWriteWorkflow uses it
    // to choose between ready and idle.
    _represented = draft;
    const VoiceBubblesState::Changes shown{.representedDurationMs = draft->durationMs,
                                           .selectedAudioFileName = draft->fileName,
                                           .selectedAudioSizeBytes = draft->sizeBytes};
    // Both limits are allowed values: a note exactly as long as the minimum or the maximum passes.
    if (draft->durationMs < kVoiceBubbleMinDurationMs || draft->durationMs > kVoiceBubbleMaxDurationMs) {
        VoiceBubblesState::Changes refused = shown;
        refused.actionFailure = voiceBubbleFailure(VoiceBubbleFailure::durationInvalid);
        setState(started.withRecording(VoiceBubbleRecordingStatus::error, refused));
        co_return false;
    }
    // The asset of an unresolved publication is published with its own duration and caption;
    // other audio waits until that publication is resolved.
    if (_pendingAssetId && !recovery && !ownsPendingPublication(*draft)) {
        VoiceBubblesState::Changes refused = shown;
        refused.actionFailure = voiceBubbleFailure(VoiceBubbleFailure::publicationPending);
        setState(started.withRecording(VoiceBubbleRecordingStatus::error, refused));
        co_return false;
    }
    auto cancellation = MediaUploadCancellation::create();
    _activeCancellation = cancellation;
    // Raising the counter makes every older workflow fail its next operation check. The number is
    // passed along by value so later steps can compare it.
    const quint64 operation = ++_operation;
    setState(started.withRecording(VoiceBubbleRecordingStatus::uploading, shown)
                 .asCreating(VoiceBubbleRecordingStatus::uploading));

    auto outcome = co_await async::attempt<ApiFailure>(uploadThenPublish(caption, draft, recovery, operation, cancellation));
    if (!self)
        co_return false;
    _publishing = false;
    // The field may already be empty or hold the token of a newer upload, so only this upload's
    // own token is removed.
    if (_activeCancellation == cancellation)
        _activeCancellation.reset();
    if (outcome.succeeded())
        co_return true;
    if (_disposed || operation != _operation)
        co_return false; // superseded: the newer operation owns the state
    VoiceBubblesState::Changes failed{.selectedAudioFileName = draft->fileName, .selectedAudioSizeBytes = draft->sizeBytes};
    if (const ApiFailure *failure = outcome.failure()) {
        // Failures before publishVoiceAsset pass through unchanged when no asset is pending; later
        // ones may become publicationPending.
        failed.actionFailure = publicationFailure(*failure);
    } else {
        // A store that could not be written or read, or malformed data of our own.
        failed.actionFailure = voiceBubbleFailure(_createMayHaveBeenSent ? VoiceBubbleFailure::publicationPending
                                                                         : VoiceBubbleFailure::publicationNotDispatched);
    }
    setState(started.withRecording(VoiceBubbleRecordingStatus::error, failed));
    co_return false;
}

// Settles which asset to publish. With a known asset id the transfer is skipped and only
// publishVoiceAsset runs; otherwise the file is uploaded, or an earlier upload is verified, and
// the resulting asset is published.
QCoro::Task<void> VoiceBubblesController::uploadThenPublish(std::optional<QString> caption,
                                                            VoiceBubbleAudioFileDraftPtr draft,
                                                            std::optional<MediaUploadRecovery> recovery, quint64 operation,
                                                            std::shared_ptr<MediaUploadCancellation> cancellation)
{
    QPointer<VoiceBubblesController> self(this);
    std::optional<QString> assetId = inPhase(recovery, verifiedOrLater) ? std::optional<QString>(recovery->assetId)
                                                                        : _pendingAssetId;
    if (!assetId) {
        const auto media = _deps.mediaAssets;
        MediaAsset asset;
        // The file is needed when nothing was uploaded yet or the transfer had not finished. In
        // the remaining phases the bytes are not sent again and only the verification is resumed.
        if (!recovery || inPhase(recovery, {MediaUploadPhase::prepared, MediaUploadPhase::transferring})) {
            MediaUploadPayload payload(std::nullopt, draft->sourceForUpload(), draft->mimeType, draft->sizeBytes,
                                       draft->fileName);
            PrepareMediaAssetRequest prepare{.kind = MediaAssetKind::voiceBubble,
                                             .mimeType = draft->mimeType,
                                             .sizeBytes = draft->sizeBytes,
                                             .durationMs = draft->durationMs,
                                             .islandId = _islandId};
            Json metadata = Json::object();
            metadata["source"] = "file-picker";
            metadata["fileName"] = draft->fileName.toStdString();
            prepare = prepare.withClientMetadata(metadata);
            // The key of an interrupted upload takes precedence over the one the draft carries. A
            // fresh draft without a key passes none.
            const std::optional<QString> resumeKey = recovery ? std::optional<QString>(recovery->intentKey)
                                                              : draft->resumeIntentKey;
            // Progress may arrive after the controller is gone or after a cancel. self covers the
            // first case, and the operation number, tested in onUploadProgress, the second.
            MediaAssetsRepository::OnProgress onProgress = [self, operation](const MediaUploadProgress &progress) {
                if (self)
                    self->onUploadProgress(operation, progress);
            };
            asset = co_await media->uploadDraft(cancellation, onProgress, std::move(payload), resumeKey, std::move(prepare),
                                                mediaUploadScope(MediaAssetKind::voiceBubble, _islandId));
        } else {
            asset = co_await media->resumeVerification(*recovery, cancellation);
        }
        if (!self)
            throw voiceBubbleFailure(VoiceBubbleFailure::operationCancelled);
        // Only the operation is checked here. The account is tested in publishVoiceAsset, against
        // the owner recorded in the uploaded asset.
        ensureOperationCurrent(operation);
        _pendingDraft = draft;
        _pendingCaption = caption;
        // A new request is allowed because this asset has just come out of the upload or its
        // verification.
        co_await publishVoiceAsset(asset.ownerUserId, asset.id, caption, draft, true, operation);
        co_return;
    }
    // Publishing is bound to the account that started the upload, not to whoever is signed in now;
    // publishVoiceAsset compares the two.
    std::optional<QString> account = recovery ? std::optional<QString>(recovery->accountId) : _pendingAccount;
    if (!account || account->isEmpty())
        throw voiceBubbleFailure(VoiceBubbleFailure::publicationPending);
    // In these phases a create may have been sent by an earlier run, so a later failure must be
    // reported as pending, not as never dispatched.
    if (inPhase(recovery, {MediaUploadPhase::bindingPending, MediaUploadPhase::bound}))
        _createMayHaveBeenSent = true;
    // Example: if the receipt lookup failed before any create, a retry without recovery may still
    // build a request. After a create was attempted, or with a recovery, only a stored request is
    // accepted.
    const bool newIntentAllowed = !recovery && !_createMayHaveBeenSent;
    if (recovery) {
        _pendingDraft = draft;
        _pendingCaption = caption;
    }
    // A retry without recovery uses the remembered caption and draft, so text typed for the retry
    // does not alter the pending publication.
    co_await publishVoiceAsset(*account, *assetId, _pendingCaption, _pendingDraft ? _pendingDraft : draft,
                               newIntentAllowed, operation);
}

void VoiceBubblesController::onUploadProgress(quint64 operation, const MediaUploadProgress &progress)
{
    if (_disposed || operation != _operation)
        return;
    // Reports with an unchanged percentage are dropped: several in a row at 42 percent cause one
    // state change, not one each.
    const int percent = progress.percent();
    if (_state.uploadProgressPercent != percent)
        setState(_state.withRecording(VoiceBubbleRecordingStatus::uploading, {.uploadProgressPercent = percent}));
}

void VoiceBubblesController::cancelActiveWriteWorkflow()
{
    // A publication under way is left to finish, because its create may already be on its way.
    if (_publishing || _disposed)
        return;
    if (_state.action != VoiceBubbleAction::create && _state.recordingStatus != VoiceBubbleRecordingStatus::uploading
        && _state.recordingStatus != VoiceBubbleRecordingStatus::creating && !_activeCancellation) {
        return;
    }
    ++_operation; // the running upload drops its result and shows no later failure
    // The field is emptied before cancel is called, and the counter was raised before that. The
    // failure caused by the cancel thus belongs to an old operation, and uploadAudio does not show
    // it.
    if (auto cancellation = std::exchange(_activeCancellation, {}))
        cancellation->cancel();
    // Audio that was already chosen stays ready for another attempt; without any, the state
    // returns to idle.
    setState(_state.withRecording(_represented ? VoiceBubbleRecordingStatus::ready : VoiceBubbleRecordingStatus::idle,
                                  {.clearUploadProgress = true}));
}

void VoiceBubblesController::abortActiveUpload()
{
    if (_publishing)
        return;
    // The abort comes first because cancelActiveWriteWorkflow takes the token out of the field. It
    // also reaches the upload of a disposed controller, for which that method returns early.
    if (_activeCancellation)
        _activeCancellation->abort();
    cancelActiveWriteWorkflow();
}
