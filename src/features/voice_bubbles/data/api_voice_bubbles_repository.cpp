/*
 * Carries out the voice bubble calls against the remote data sources and converts their DTOs to
 * domain values. Each call builds a token supplier from the stored tokens and hands the same
 * supplier to the request and to whilePrincipalCurrent around it. Creations with an intent key and
 * receipt lookups also pass through receiptOf, which rejects an answer whose parts do not agree.
 * The coroutines hold their own pointer to the data source, so it stays alive while they wait.
 */
#include "features/voice_bubbles/data/api_voice_bubbles_repository.h"

#include "core/network/stored_principal_call.h"
#include "features/voice_bubbles/data/voice_bubbles_remote_data_source.h"
#include "features/voice_bubbles/domain/voice_bubble_failures.h"

ApiVoiceBubblesRepository::ApiVoiceBubblesRepository(std::shared_ptr<VoiceBubblesRemoteDataSource> remote,
                                                     std::shared_ptr<VoiceBubbleCreationReceiptsRemoteDataSource> receipts,
                                                     std::shared_ptr<AuthTokenStorage> tokens)
    : _remote(std::move(remote)), _receipts(std::move(receipts)), _tokens(std::move(tokens))
{
}

// Turns a response into a creation result only if the receipt, the bubble, the island and the
// asked key all match; otherwise it throws receiptInconsistent.
VoiceBubbleCreationResult ApiVoiceBubblesRepository::receiptOf(const VoiceBubbleResponseDto &response,
                                                               const QString &islandId, const QString &uploadIntentKey)
{
    const auto &receipt = response.creationReceipt;
    const VoiceBubbleDto &bubble = response.voiceBubble;
    // The test on replayed is for its presence, not its value: false passes, a missing one fails.
    // The dereference in the return below depends on that.
    if (!receipt || !response.replayed || receipt->uploadIntentKey != uploadIntentKey || receipt->islandId != islandId
        || bubble.islandId != islandId || receipt->mediaAssetId != bubble.mediaAssetId
        || receipt->voiceBubbleId != bubble.id) {
        throw voiceBubbleFailure(VoiceBubbleFailure::receiptInconsistent);
    }
    return {VoiceBubbleCreationReceipt{receipt->islandId, receipt->mediaAssetId}, bubble.toDomain(), *response.replayed};
}

QCoro::Task<VoiceBubbleList> ApiVoiceBubblesRepository::fetchVoiceBubbles(QString islandId)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    // Loads a single page of pageSize bubbles; no further page is followed here.
    const VoiceBubbleListDto dto =
        co_await whilePrincipalCurrent(supplier, remote->getVoiceBubbles(supplier, std::move(islandId), pageSize));
    co_return dto.toDomain();
}

QCoro::Task<VoiceBubble> ApiVoiceBubblesRepository::createVoiceBubble(QString islandId, CreateVoiceBubbleRequest request)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    // islandId and request are passed without a move because the receipt checks below still read
    // them.
    const VoiceBubbleResponseDto response =
        co_await whilePrincipalCurrent(supplier, remote->createVoiceBubble(supplier, islandId, request));
    // Without a key there is no receipt to compare, so the bubble is returned as answered.
    if (!request.uploadIntentKey)
        co_return response.voiceBubble.toDomain();
    // A replay answers the bubble created the first time; both are accepted.
    const VoiceBubbleCreationResult created = receiptOf(response, islandId, *request.uploadIntentKey);
    // receiptOf does not know the request, so the file is compared here. If the key was used
    // before for a note of 5000 ms and this request says 4200, the replayed bubble is refused
    // instead of being passed off as the new one.
    if (created.receipt.mediaAssetId != request.mediaAssetId || created.voiceBubble.durationMs != request.durationMs)
        throw voiceBubbleFailure(VoiceBubbleFailure::receiptOfOtherFile);
    co_return created.voiceBubble;
}

QCoro::Task<VoiceBubble> ApiVoiceBubblesRepository::archiveVoiceBubble(QString bubbleId, QString islandId)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const VoiceBubbleResponseDto response = co_await whilePrincipalCurrent(
        supplier, remote->archiveVoiceBubble(supplier, std::move(bubbleId), std::move(islandId)));
    // VoiceBubblesController uses only the success of this call and of lightVoiceBubble; it
    // reloads the list rather than merging the returned bubble.
    co_return response.voiceBubble.toDomain();
}

QCoro::Task<VoiceBubble> ApiVoiceBubblesRepository::lightVoiceBubble(QString bubbleId, QString islandId)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const VoiceBubbleResponseDto response = co_await whilePrincipalCurrent(
        supplier, remote->lightVoiceBubble(supplier, std::move(bubbleId), std::move(islandId)));
    co_return response.voiceBubble.toDomain();
}

QCoro::Task<std::optional<VoiceBubbleCreationResult>> ApiVoiceBubblesRepository::fetchCreationReceipt(
    QString islandId, QString uploadIntentKey)
{
    const auto receipts = _receipts;
    const auto supplier = storedTokenSupplier(_tokens);
    auto outcome = co_await async::attempt<ApiFailure>(
        whilePrincipalCurrent(supplier, receipts->getCreationReceipt(supplier, islandId, uploadIntentKey)));
    // Both the status and the code must match. A 404 with another code does not prove that nothing
    // was created, and reading it as nullopt could lead a caller to create the bubble a second
    // time.
    if (const ApiFailure *failure = outcome.failure();
        failure && failure->status() == 404 && failure->code() == u"VOICE_BUBBLE_CREATION_RECEIPT_NOT_FOUND") {
        co_return std::nullopt; // nothing was created under this key
    }
    const VoiceBubbleResponseDto response = std::move(outcome).value();
    VoiceBubbleCreationResult found = receiptOf(response, islandId, uploadIntentKey);
    // A lookup creates nothing, so a receipt it finds must be marked as replayed;
    // createVoiceBubble, in contrast, accepts either value.
    if (!found.replayed)
        throw voiceBubbleFailure(VoiceBubbleFailure::lookupInconsistent);
    co_return found;
}
