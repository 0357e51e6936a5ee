#pragma once

#include "features/content_rooms/media/content_media_draft.h"
#include "features/media/domain/media_asset.h"
#include "features/media/domain/media_assets_repository.h"
#include "features/media/domain/media_upload_recovery.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class MediaUploadCancellation;
class MediaUploadSource;

// The draft that goes on with a recorded upload: past the transfer only the record is needed (the
// bytes are at the service already), before it the reopened file. None when the transfer still
// needs the file and it is gone: the user picks it again (then `forRecovery(record.intentKey)`).
[[nodiscard]] std::optional<ContentMediaDraft> contentMediaDraftOfRecovery(const MediaUploadRecovery &record,
                                                                           std::shared_ptr<MediaUploadSource> reopened);

// The upload of a content room's media file, shared by the chat and the music room: the bytes go
// to the service (or, for a recovered upload whose bytes are already there, its verification is
// finished), scoped to the room, continuing the upload of the recovery record or the draft's
// intent. The asset must come back completed and of `kind`, else ApiFailure `invalidCode`.
[[nodiscard]] QCoro::Task<MediaAsset> uploadContentMedia(std::shared_ptr<MediaAssetsRepository> media,
                                                         std::shared_ptr<MediaUploadCancellation> cancellation,
                                                         MediaAssetsRepository::OnProgress onProgress,
                                                         ContentMediaDraft draft, MediaAssetKind kind, QString islandId,
                                                         QString buildingId, std::optional<MediaUploadRecovery> recovery,
                                                         QString invalidCode, QString invalidMessage);
