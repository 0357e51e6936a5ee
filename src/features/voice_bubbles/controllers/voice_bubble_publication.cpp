// The creation of the bubble of an uploaded asset, exactly once: the receipt is asked for before
// every create, and only the stored request is sent again, with its key.

#include "features/voice_bubbles/controllers/voice_bubbles_controller.h"

#include "base/async/outcome.h"
#include "base/async/shared_future.h"
#include "features/media/domain/media_assets_repository.h"
#include "features/voice_bubbles/domain/voice_bubble_creation_intents.h"
#include "features/voice_bubbles/domain/voice_bubble_failures.h"
#include "features/voice_bubbles/domain/voice_bubbles_repository.h"

#include <QPointer>

// _operation is raised by each new upload and each cancel. A workflow started as 7 therefore
// throws here once the counter is 8, and its caller unwinds without publishing.
void VoiceBubblesController::ensureOperationCurrent(quint64 operation) const
{
    if (_disposed || operation != _operation)
        throw voiceBubbleFailure(VoiceBubbleFailure::operationCancelled);
}

// An absent account callback or a signed-out user counts as a changed account, so nothing is
// published without a matching account.
void VoiceBubblesController::ensurePublicationCurrent(const QString &account, quint64 operation) const
{
    ensureOperationCurrent(operation);
    const std::optional<QString> now = _deps.account ? _deps.account() : std::nullopt;
    if (!now || *now != account)
        throw voiceBubbleFailure(VoiceBubbleFailure::accountChanged);
}

ApiFailure VoiceBubblesController::publicationFailure(const ApiFailure &failure) const
{
    // These kinds are passed on unchanged even while a publication is pending, as is status 409
    // below. Other failures are replaced by publicationPending once an asset is waiting to be
    // published.
    switch (failure.kind()) {
    case ApiFailureKind::unauthenticated:
    case ApiFailureKind::forbidden:
    case ApiFailureKind::validation:
    case ApiFailureKind::invalidResponse:
        return failure;
    default:
        break;
    }
    if (failure.status() == 409)
        return failure;
    // Whether the create arrived is not known: the user is told so, and a retry asks first.
    if (_pendingAssetId)
        return voiceBubbleFailure(VoiceBubbleFailure::publicationPending);
    return failure;
}

// Publishes one stored asset. A receipt means the bubble exists and is simply accepted; otherwise
// the saved request is sent, or a new one is saved and sent if newIntentAllowed. Failures are
// thrown to uploadAudio, which turns them into state.
QCoro::Task<void> VoiceBubblesController::publishVoiceAsset(QString account, QString assetId,
                                                            std::optional<QString> caption,
                                                            VoiceBubbleAudioFileDraftPtr draft, bool newIntentAllowed,
                                                            quint64 operation)
{
    QPointer<VoiceBubblesController> self(this);
    // Run after the awaits below, because the account, the operation or the controller itself may
    // have changed meanwhile. self is tested before any member is read.
    const auto check = [&] {
        if (!self)
            throw voiceBubbleFailure(VoiceBubbleFailure::operationCancelled);
        ensurePublicationCurrent(account, operation);
    };
    check();
    // Remembered before the first await, so that after a failure the next attempt finds this asset
    // in uploadThenPublish and does not upload the bytes again.
    _pendingAssetId = assetId;
    _pendingAccount = account;
    _activeCancellation.reset(); // the bytes are stored: nothing to cancel any more
    // From here cancelActiveWriteWorkflow and abortActiveUpload do nothing, because a create that
    // is under way cannot be taken back.
    _publishing = true;
    setState(_state.withRecording(VoiceBubbleRecordingStatus::creating,
                                  {.preparedMediaAssetId = assetId, .clearUploadProgress = true})
                 .asCreating(VoiceBubbleRecordingStatus::creating));

    // Built from the asset id, so a retry for the same asset looks up the same receipt and the
    // same stored request.
    const QString key = voiceBubbleUploadIntentKey(assetId);
    const QString islandId = _islandId;
    const auto receipts = _deps.receipts;
    const auto intents = _deps.intents;
    const auto repository = _deps.repository;
    const auto media = _deps.mediaAssets;
    const std::int64_t durationMs = draft->durationMs;

    std::optional<VoiceBubbleCreationResult> found = co_await receipts->fetchCreationReceipt(islandId, key);
    check();
    VoiceBubble bubble;
    if (found) {
        // The receipt must describe this very upload. If the draft lasts 4200 ms and the bubble
        // found under the key lasts 3900 ms, it is refused, even if the asset id matches.
        if (found->receipt.mediaAssetId != assetId || found->voiceBubble.durationMs != durationMs)
            throw voiceBubbleFailure(VoiceBubbleFailure::receiptOfOtherUpload);
        bubble = found->voiceBubble;
    } else {
        // A stored request is used as it was saved, including its caption. The caption argument
        // only matters when a new request is built.
        std::optional<CreateVoiceBubbleRequest> request = co_await intents->read(account, islandId, key);
        check();
        if (!request) {
            // Without a stored request, a create that may already have been sent cannot be
            // repeated identically, so the attempt stops instead of making up a new one.
            if (!newIntentAllowed)
                throw voiceBubbleFailure(VoiceBubbleFailure::intentMissing);
            request = CreateVoiceBubbleRequest{.mediaAssetId = assetId,
                                               .durationMs = durationMs,
                                               .caption = caption,
                                               .position = VoiceBubblePosition{0.5, 0.5},
                                               .uploadIntentKey = key};
            // Saved before it is sent: if the process ends in between, the next attempt can read
            // back the same request.
            co_await intents->save(account, islandId, *request);
            check();
        }
        // A request built just above passes by construction; the test is for one read from the
        // store.
        if (request->mediaAssetId != assetId || request->uploadIntentKey != key || request->durationMs != durationMs)
            throw voiceBubbleFailure(VoiceBubbleFailure::intentMismatch);
        // The recovery record says the create may be on its way before it is sent.
        (void)co_await media->beginPublication(assetId);
        check();
        // Set before the call, not after it, so an exception from the create itself is already
        // reported as pending. acceptPublication clears it.
        _createMayHaveBeenSent = true;
        bubble = co_await repository->createVoiceBubble(islandId, *request);
        check();
    }
    co_await acceptKeyedPublication(std::move(bubble), operation, account, key);
}

QCoro::Task<void> VoiceBubblesController::acceptKeyedPublication(VoiceBubble bubble, quint64 operation, QString account,
                                                                 QString key)
{
    QPointer<VoiceBubblesController> self(this);
    if (!self)
        throw voiceBubbleFailure(VoiceBubbleFailure::operationCancelled);
    ensurePublicationCurrent(account, operation);
    const auto intents = _deps.intents;
    const QString islandId = _islandId;
    // The stored request is removed only after the bubble was accepted. A failed removal is
    // ignored, since the bubble already exists.
    co_await acceptPublication(std::move(bubble), operation);
    (void)co_await async::attempt(intents->remove(account, islandId, key));
}

QCoro::Task<void> VoiceBubblesController::acceptPublication(VoiceBubble bubble, quint64 operation)
{
    // The pending fields are cleared whichever operation is current, because the asset now has its
    // bubble. Only the visible list depends on the operation.
    _pendingAssetId.reset();
    _pendingAccount.reset();
    _pendingDraft.reset();
    _pendingCaption.reset();
    _createMayHaveBeenSent = false;
    _represented.reset();
    _publishing = false;
    if (!_disposed && operation == _operation) {
        // The bubble goes first and an entry with the same id is dropped, so accepting it twice
        // adds no duplicate. With a, b, c shown, accepting b gives b, a, c; if b is archived, the
        // result is a, c.
        QList<VoiceBubble> bubbles;
        if (bubble.status != VoiceBubbleStatus::archived)
            bubbles.append(bubble);
        for (const VoiceBubble &shown : _state.bubbles) {
            if (shown.id != bubble.id)
                bubbles.append(shown);
        }
        setState(VoiceBubblesState::fromList(std::move(bubbles), std::nullopt, nullptr));
    }
    const auto media = _deps.mediaAssets;
    const QString assetId = bubble.mediaAssetId;
    (void)co_await async::attempt(media->acknowledgePublication(assetId));
    // The record of the finished upload is dropped in the background; the panel reads the
    // unfinished uploads again once it is gone.
    _uploadCleanup = async::SharedFuture<void>::fromTask(media->forgetUploadAfterCommit(assetId));
}
