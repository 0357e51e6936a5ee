#pragma once

#include "features/media/domain/media_assets_repository.h"

#include <functional>
#include <memory>
#include <optional>

class ApiAccessTokenSupplier;
class AuthTokenStorage;
class MediaAssetsRemoteDataSource;
class MediaUploadCoordinator;
class MediaUploadDataSource;

// Media assets over the service, for the signed-in account: every operation re-checks at the end
// that the account it started under is still the current one (MEDIA_UPLOAD_ACCOUNT_CHANGED), a
// payload is checked against the upload instructions before any byte moves, and the upload
// workflow goes through the coordinator. Without a coordinator, uploads take the direct prepare,
// upload and complete path, of which nothing is recorded.
class ApiMediaAssetsRepository final : public MediaAssetsRepository,
                                       public std::enable_shared_from_this<ApiMediaAssetsRepository> {
public:
    using AccountReader = std::function<std::optional<QString>()>;

    ApiMediaAssetsRepository(std::shared_ptr<MediaAssetsRemoteDataSource> remote, std::shared_ptr<AuthTokenStorage> tokens,
                             std::shared_ptr<MediaUploadDataSource> uploads, AccountReader currentAccountId = {});

    void setCoordinator(std::shared_ptr<MediaUploadCoordinator> coordinator) { _coordinator = std::move(coordinator); }
    [[nodiscard]] const std::shared_ptr<MediaUploadCoordinator> &coordinator() const { return _coordinator; }

    QCoro::Task<MediaAsset> fetchAsset(QString assetId, std::optional<QString> islandId = std::nullopt) override;
    QCoro::Task<PreparedMediaAsset> prepareAsset(PrepareMediaAssetRequest request) override;
    QCoro::Task<PreparedMediaAsset> prepareAssetReceipt(PrepareMediaAssetRequest request) override;
    QCoro::Task<void> uploadPreparedAsset(Cancellation cancellation, OnProgress onProgress, MediaUploadPayload payload,
                                          PreparedMediaAsset prepared) override;
    QCoro::Task<MediaAsset> completeAsset(QString assetId) override;
    QCoro::Task<MediaAsset> verifyAsset(QString assetId, CheckCurrent checkCurrent) override;
    QCoro::Task<MediaAsset> uploadDraft(Cancellation cancellation, OnProgress onProgress, MediaUploadPayload payload,
                                        std::optional<QString> resumeIntentKey, PrepareMediaAssetRequest request,
                                        QString scope) override;

    QCoro::Task<MediaAsset> resumeVerification(MediaUploadRecovery recovery, Cancellation cancellation) override;
    QCoro::Task<QList<MediaUploadRecovery>> pendingUploads(QString scope) override;
    QCoro::Task<void> cancelUpload(MediaUploadRecovery recovery) override;
    QCoro::Task<void> forgetUpload(QString assetId) override;
    QCoro::Task<void> forgetUploadAfterCommit(QString assetId) override;
    QCoro::Task<bool> beginPublication(QString assetId) override;
    QCoro::Task<void> acknowledgePublication(QString assetId) override;

private:
    [[nodiscard]] std::shared_ptr<ApiAccessTokenSupplier> supplier(CheckCurrent hook = {});
    QCoro::Task<MediaAsset> legacyMediaUpload(PrepareMediaAssetRequest request, MediaUploadPayload payload,
                                              Cancellation cancellation, OnProgress onProgress);

    std::shared_ptr<MediaAssetsRemoteDataSource> _remote;
    std::shared_ptr<AuthTokenStorage> _tokens;
    std::shared_ptr<MediaUploadDataSource> _uploads;
    AccountReader _currentAccountId;
    std::shared_ptr<MediaUploadCoordinator> _coordinator;
};
