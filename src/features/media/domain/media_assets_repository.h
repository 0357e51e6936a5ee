#pragma once

#include "features/media/domain/media_asset.h"
#include "features/media/domain/media_upload_cancellation.h"
#include "features/media/domain/media_upload_payload.h"
#include "features/media/domain/media_upload_progress.h"
#include "features/media/domain/media_upload_recovery.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// How every other feature reaches media assets: reads, and the resumable upload workflow.
// Failures are thrown as ApiFailure.
//
// Callers upload with uploadDraft (with resumeIntentKey for a record from pendingUploads that is
// still prepared or transferring, or resumeVerification for one whose bytes were sent); media
// that is bound in a second request calls beginPublication before and acknowledgePublication
// after its own binding request, then forgetUploadAfterCommit.
class MediaAssetsRepository {
public:
    using OnProgress = std::function<void(const MediaUploadProgress &)>;
    using CheckCurrent = std::function<void()>;
    using Cancellation = std::shared_ptr<MediaUploadCancellation>;

    virtual ~MediaAssetsRepository() = default;

    [[nodiscard]] virtual QCoro::Task<MediaAsset> fetchAsset(QString assetId, std::optional<QString> islandId = std::nullopt) = 0;
    [[nodiscard]] virtual QCoro::Task<PreparedMediaAsset> prepareAsset(PrepareMediaAssetRequest request) = 0;
    [[nodiscard]] virtual QCoro::Task<PreparedMediaAsset> prepareAssetReceipt(PrepareMediaAssetRequest request) = 0;
    [[nodiscard]] virtual QCoro::Task<void> uploadPreparedAsset(Cancellation cancellation, OnProgress onProgress,
                                                                MediaUploadPayload payload, PreparedMediaAsset prepared) = 0;
    [[nodiscard]] virtual QCoro::Task<MediaAsset> completeAsset(QString assetId) = 0;
    [[nodiscard]] virtual QCoro::Task<MediaAsset> verifyAsset(QString assetId, CheckCurrent checkCurrent) = 0;
    // The verified asset of the payload (a new upload, or the recorded one of the same intent).
    [[nodiscard]] virtual QCoro::Task<MediaAsset> uploadDraft(Cancellation cancellation, OnProgress onProgress,
                                                              MediaUploadPayload payload,
                                                              std::optional<QString> resumeIntentKey,
                                                              PrepareMediaAssetRequest request, QString scope) = 0;

    // --- The upload workflow.
    [[nodiscard]] virtual QCoro::Task<MediaAsset> resumeVerification(MediaUploadRecovery recovery,
                                                                     Cancellation cancellation) = 0;
    // The signed-in account's records of one upload scope, in store order.
    [[nodiscard]] virtual QCoro::Task<QList<MediaUploadRecovery>> pendingUploads(QString scope) = 0;
    [[nodiscard]] virtual QCoro::Task<void> cancelUpload(MediaUploadRecovery recovery) = 0;
    [[nodiscard]] virtual QCoro::Task<void> forgetUpload(QString assetId) = 0;
    // forgetUpload with every failure swallowed: the caller has committed the asset already.
    [[nodiscard]] virtual QCoro::Task<void> forgetUploadAfterCommit(QString assetId) = 0;
    // True when the caller may bind the asset now; false when a binding was started or finished.
    [[nodiscard]] virtual QCoro::Task<bool> beginPublication(QString assetId) = 0;
    [[nodiscard]] virtual QCoro::Task<void> acknowledgePublication(QString assetId) = 0;
};
