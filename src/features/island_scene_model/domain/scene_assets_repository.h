#pragma once

#include "features/island_scene_model/domain/scene_asset_manifest_item.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ApiAccessTokenSupplier;
struct SceneAssetsEnvelopeDto;

// Every item of the scene asset catalogue for the asked types, page after page, in the order
// received.
struct SceneAssetsResult final {
    QList<SceneAssetManifestItem> assets;
};

// The scene asset catalogue of the signed-in account. Failures are ApiFailure; a failure ends the
// whole listing.
class SceneAssetsRepository {
public:
    virtual ~SceneAssetsRepository() = default;
    [[nodiscard]] virtual QCoro::Task<SceneAssetsResult> listSceneAssets(QStringList types) = 0;
};

// One page of GET /scene-assets.
class SceneAssetsRemoteDataSource {
public:
    virtual ~SceneAssetsRemoteDataSource() = default;
    [[nodiscard]] virtual QCoro::Task<SceneAssetsEnvelopeDto> listSceneAssets(
        std::shared_ptr<ApiAccessTokenSupplier> accessTokenSupplier, std::optional<QString> cursor,
        QStringList types) = 0;
};
