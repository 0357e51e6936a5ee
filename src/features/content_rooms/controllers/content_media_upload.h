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
