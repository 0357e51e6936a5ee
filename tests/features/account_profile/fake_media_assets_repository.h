/*
 * Stands in for the media pipeline so that tests can stop an upload halfway and inspect what was
 * asked of it. uploadDraft puts a record of the call in uploads and passes it to finish, a
 * coroutine that waits on the record's promise. With holdUploads set, the test has to resolve that
 * promise itself; otherwise it is resolved before the wait begins.
 */
#pragma once

// A media assets repository whose uploads the test drives: an upload reports progress when told,
// runs the caller's checkCurrent at its checkpoints (before it starts and when it finishes), and
// finishes with the asset the test gives.

#include "base/async/shared_future.h"
#include "features/media/domain/media_assets_repository.h"

#include <QStringList>

class FakeMediaAssetsRepository final : public MediaAssetsRepository {
public:
    // Held by shared_ptr, so the test and the waiting coroutine work on the same record: resolving
    // result through uploads wakes finish().
    struct Upload {
        Cancellation cancellation;
        OnProgress onProgress;
        std::optional<QByteArray> bytes;
        std::optional<QString> resumeIntentKey;
        PrepareMediaAssetRequest request;
        QString scope;
        async::SharedPromise<MediaAsset> result;
    };

    QList<std::shared_ptr<Upload>> uploads;
    QList<MediaUploadRecovery> verifications;
    QStringList forgotten;
    bool holdUploads = false; // else every upload finishes at once with completedAvatar()

    // Static, so a test can also build the asset with which it resolves a held upload. Fields
    // other than these three keep their defaults.
    [[nodiscard]] static MediaAsset completedAvatar(const QString &id)
    {
        MediaAsset asset;
        asset.id = id;
        asset.kind = MediaAssetKind::avatar;
        asset.status = MediaAssetStatus::completed;
        return asset;
    }

    QCoro::Task<MediaAsset> uploadDraft(Cancellation cancellation, OnProgress onProgress, MediaUploadPayload payload,
                                        std::optional<QString> resumeIntentKey, PrepareMediaAssetRequest request,
                                        QString scope) override
    {
        auto upload = std::make_shared<Upload>();
        upload->cancellation = cancellation;
        upload->onProgress = std::move(onProgress);
        upload->bytes = payload.bytes();
        upload->resumeIntentKey = std::move(resumeIntentKey);
        upload->request = std::move(request);
        upload->scope = std::move(scope);
        uploads.append(upload);
        if (!holdUploads) {
            // The record is already in the list, so the count starts at 1 and the first upload
            // gets the id avatar-1.
            upload->result.resolve(completedAvatar(QStringLiteral("avatar-%1").arg(uploads.size())));
        }
        return finish(upload);
    }

    QCoro::Task<MediaAsset> resumeVerification(MediaUploadRecovery recovery, Cancellation cancellation) override
    {
        verifications.append(recovery);
        // The call is noted first, so it shows in verifications even if this check throws.
        // checkCurrent() gives a callable, and the second pair of parentheses runs it.
        cancellation->checkCurrent()();
        co_return completedAvatar(recovery.assetId);
    }

    QCoro::Task<void> forgetUploadAfterCommit(QString assetId) override
    {
        forgotten.append(assetId);
        co_return;
    }

    // Unused by the account profile.
    QCoro::Task<MediaAsset> fetchAsset(QString, std::optional<QString>) override { co_return MediaAsset{}; }
    QCoro::Task<PreparedMediaAsset> prepareAsset(PrepareMediaAssetRequest) override { co_return PreparedMediaAsset{}; }
    QCoro::Task<PreparedMediaAsset> prepareAssetReceipt(PrepareMediaAssetRequest) override { co_return PreparedMediaAsset{}; }
    QCoro::Task<void> uploadPreparedAsset(Cancellation, OnProgress, MediaUploadPayload, PreparedMediaAsset) override { co_return; }
    QCoro::Task<MediaAsset> completeAsset(QString) override { co_return MediaAsset{}; }
    QCoro::Task<MediaAsset> verifyAsset(QString, CheckCurrent) override { co_return MediaAsset{}; }
    QCoro::Task<QList<MediaUploadRecovery>> pendingUploads(QString) override { co_return QList<MediaUploadRecovery>{}; }
    QCoro::Task<void> cancelUpload(MediaUploadRecovery) override { co_return; }
    QCoro::Task<void> forgetUpload(QString) override { co_return; }
    QCoro::Task<bool> beginPublication(QString) override { co_return true; }
    QCoro::Task<void> acknowledgePublication(QString) override { co_return; }

private:
    // Takes the shared_ptr by value, so the coroutine frame keeps the record alive while it is
    // suspended. A QCoro task starts at once, so the first check runs within the uploadDraft call
    // itself.
    static QCoro::Task<MediaAsset> finish(std::shared_ptr<Upload> upload)
    {
        upload->cancellation->checkCurrent()();
        auto asset = co_await upload->result.future();
        // Looked at after the wait, so an upload cancelled in the meantime throws even though the
        // test resolved it with a finished asset.
        if (upload->cancellation->isCancelled()) {
            throw std::runtime_error("upload cancelled");
        }
        upload->cancellation->checkCurrent()();
        co_return asset;
    }
};
