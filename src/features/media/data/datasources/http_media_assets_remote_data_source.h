/*
 * Declares the remote source that prepares, reads and completes media assets, together with the
 * time limits its requests and polls use. Each request takes the supplier that gives it access.
 * The calls that complete or resume return a response only after verification has stopped running,
 * and fail otherwise. They use shared_from_this, so the object must be owned by a shared_ptr.
 */
#pragma once

#include "base/async/scheduler.h"
#include "features/media/data/datasources/media_assets_remote_data_source.h"

#include <functional>
#include <memory>
#include <optional>

class MediaVerificationPollGate;
class VantrelApiClient;

// Media assets over the API client. Undecodable answers become INVALID_MEDIA_ASSET_DATA;
// verification polls start 2 s apart, double up to 20 s, book slots of the shared poll gate and
// give up after 300 s with MEDIA_VERIFICATION_PENDING.
class HttpMediaAssetsRemoteDataSource final
    : public MediaAssetsRemoteDataSource,
      public std::enable_shared_from_this<HttpMediaAssetsRemoteDataSource> {
public:
    static constexpr async::Millis firstPollDelay{2000};
    static constexpr async::Millis maxPollDelay{20000};
    // Counted from the start of a complete or resume call, so requests and gate waits use it up as
    // well.
    static constexpr async::Millis verificationDeadline{300000};
    // Set for the complete request alone; the other requests pass no receive timeout of their own.
    static constexpr async::Millis completeReceiveTimeout{30000};
    // Covers both obtaining the capability and creating the asset with it.
    static constexpr async::Millis receiptLifetime{30000};

    // `currentUserId` gives the signed-in user id, or nothing without an active identity.
    HttpMediaAssetsRemoteDataSource(std::shared_ptr<VantrelApiClient> api, std::shared_ptr<async::Scheduler> scheduler,
                                    std::shared_ptr<MediaVerificationPollGate> gate,
                                    std::function<std::optional<QString>()> currentUserId);

    QCoro::Task<PreparedMediaAssetDto> prepareAsset(Supplier supplier, PrepareMediaAssetRequestDto request) override;
    QCoro::Task<PreparedMediaAssetDto> prepareAssetReceipt(Supplier supplier, PrepareMediaAssetRequestDto request) override;
    QCoro::Task<MediaAssetResponseDto> getAsset(Supplier supplier, std::optional<QString> islandId,
                                                QString assetId) override;
    QCoro::Task<MediaAssetResponseDto> getVerificationStatus(Supplier supplier, QString assetId) override;
    QCoro::Task<MediaAssetResponseDto> completeAssetWhileCurrent(Supplier supplier, QString assetId) override;
    // `checkCurrent` may be empty; one that throws ends the run with its exception.
    QCoro::Task<MediaAssetResponseDto> resumeVerificationWhileCurrent(Supplier supplier, CheckCurrent checkCurrent,
                                                                      QString assetId) override;

    [[nodiscard]] static QString assetPath(const QString &assetId);

private:
    QCoro::Task<MediaAssetResponseDto> complete(Supplier supplier, QString assetId);
    QCoro::Task<MediaAssetResponseDto> poll(MediaAssetResponseDto response, Supplier supplier, QString assetId,
                                            async::Millis deadline, CheckCurrent checkCurrent);
    [[nodiscard]] QString gateKey() const;

    std::shared_ptr<VantrelApiClient> _api;
    std::shared_ptr<async::Scheduler> _scheduler;
    std::shared_ptr<MediaVerificationPollGate> _gate;
    // May be empty; gateKey then uses its fallback key.
    std::function<std::optional<QString>()> _currentUserId;
};
