#pragma once

#include "features/media/domain/media_asset.h"
#include "features/media/domain/media_upload_cancellation.h"
#include "features/media/domain/media_upload_payload.h"
#include "features/media/domain/media_upload_progress.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

// Sends the bytes of a payload (or of one part of it) to the object store.
class MediaUploadDataSource {
public:
    using OnProgress = std::function<void(const MediaUploadProgress &)>;
    virtual ~MediaUploadDataSource() = default;

    [[nodiscard]] virtual QCoro::Task<void> uploadObject(std::shared_ptr<MediaUploadCancellation> cancellation,
                                                         MediaAssetUploadInstructions instructions,
                                                         OnProgress onProgress, MediaUploadPayload payload) = 0;
};
