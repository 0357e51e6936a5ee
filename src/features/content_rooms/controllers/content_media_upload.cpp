/*
 * Brings a room's media file to a completed asset, either by a new transfer or by finishing one
 * that a recovery record describes. Both functions split on the record's phase in the same way:
 * prepared and transferring still need the bytes, any other phase needs only the record. A caller
 * with a record first rebuilds a draft from it, then passes draft and record together to the
 * upload, which ends in one check shared by both ways.
 */
#include "features/content_rooms/controllers/content_media_upload.h"

#include "core/network/api_failure.h"
#include "features/media/domain/media_upload_cancellation.h"
#include "features/media/domain/media_upload_source.h"
#include "shared/json/json.h"

std::optional<ContentMediaDraft> contentMediaDraftOfRecovery(const MediaUploadRecovery &record,
                                                             std::shared_ptr<MediaUploadSource> reopened)
{
    const bool transfer = record.phase == MediaUploadPhase::prepared || record.phase == MediaUploadPhase::transferring;
    if (transfer && !reopened) {
        return std::nullopt;
    }
    ContentMediaDraft draft;
    // Past the transfer an empty in-memory source is enough: uploadContentMedia() takes its
    // verification branch for such a record and doesn't read the draft there. sizeBytes still
    // carries the recorded size, not this source's zero.
    draft.source = transfer ? std::move(reopened) : std::make_shared<MemoryMediaUploadSource>(QByteArray());
    draft.intentKey = record.intentKey;
    draft.fileName = record.fileName;
    draft.mimeType = record.mimeType;
    draft.sizeBytes = record.sizeBytes;
    draft.fileIdentity = record.fileIdentity;
    draft.durationMs = record.durationMs;
    return draft;
}

QCoro::Task<MediaAsset> uploadContentMedia(std::shared_ptr<MediaAssetsRepository> media,
                                           std::shared_ptr<MediaUploadCancellation> cancellation,
                                           MediaAssetsRepository::OnProgress onProgress, ContentMediaDraft draft,
                                           MediaAssetKind kind, QString islandId, QString buildingId,
                                           std::optional<MediaUploadRecovery> recovery, QString invalidCode,
                                           QString invalidMessage)
{
    // Without a record the upload is new, so it has to transfer.
    const bool transfer = !recovery || recovery->phase == MediaUploadPhase::prepared ||
                          recovery->phase == MediaUploadPhase::transferring;
    MediaAsset asset;
    if (!transfer) {
        QCoro::Task<MediaAsset> verifying = media->resumeVerification(*recovery, cancellation);
        asset = co_await std::move(verifying);
    } else {
        MediaUploadPayload payload(std::nullopt, draft.source, draft.mimeType, draft.sizeBytes, draft.fileName);
        PrepareMediaAssetRequest request;
        request.kind = kind;
        request.mimeType = draft.mimeType;
        request.sizeBytes = draft.sizeBytes;
        request.durationMs = draft.durationMs;
        request.islandId = islandId;
        Json metadata = Json::object();
        metadata["fileName"] = draft.fileName.toStdString();
        request = request.withClientMetadata(metadata);
        // Built outside the await: temporaries inside a co_await expression are not safe with GCC 12.
        const std::optional<QString> intentKey = recovery ? std::optional<QString>(recovery->intentKey) : draft.intentKey;
        // The building reaches the upload only through this scope; the request itself names just
        // the island.
        const QString scope = mediaUploadScope(kind, islandId, buildingId);
        QCoro::Task<MediaAsset> uploading =
            media->uploadDraft(cancellation, std::move(onProgress), std::move(payload), intentKey, std::move(request), scope);
        asset = co_await std::move(uploading);
    }
    // Checked after both branches, so a resumed verification that comes back unfinished or as
    // another kind is refused like a fresh upload.
    if (asset.status != MediaAssetStatus::completed || asset.kind != kind) {
        throw ApiFailure(ApiFailureKind::invalidResponse, invalidCode, invalidMessage);
    }
    co_return asset;
}
