#pragma once

#include "features/media/data/dto/media_asset_dto.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class ApiAccessTokenSupplier;

// The service calls on media assets: create, read, complete, and wait for verification.
class MediaAssetsRemoteDataSource {
public:
    using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;
    using CheckCurrent = std::function<void()>;

    virtual ~MediaAssetsRemoteDataSource() = default;

    [[nodiscard]] virtual QCoro::Task<PreparedMediaAssetDto> prepareAsset(Supplier supplier,
                                                                          PrepareMediaAssetRequestDto request) = 0;
    // Creates through a bounded create capability: at most one create, within 30 s.
    [[nodiscard]] virtual QCoro::Task<PreparedMediaAssetDto> prepareAssetReceipt(Supplier supplier,
                                                                                 PrepareMediaAssetRequestDto request) = 0;
    [[nodiscard]] virtual QCoro::Task<MediaAssetResponseDto> getAsset(Supplier supplier, std::optional<QString> islandId,
                                                                      QString assetId) = 0;
    [[nodiscard]] virtual QCoro::Task<MediaAssetResponseDto> getVerificationStatus(Supplier supplier, QString assetId) = 0;
    // Completes the upload and polls until the verification has finished.
    [[nodiscard]] virtual QCoro::Task<MediaAssetResponseDto> completeAssetWhileCurrent(Supplier supplier,
                                                                                       QString assetId) = 0;
    // Reads the verification, completes once when it never started, and polls.
    [[nodiscard]] virtual QCoro::Task<MediaAssetResponseDto> resumeVerificationWhileCurrent(Supplier supplier,
                                                                                            CheckCurrent checkCurrent,
                                                                                            QString assetId) = 0;
};
