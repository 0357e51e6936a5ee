#pragma once

#include "shared/json/json_fwd.h"

#include <QList>
#include <QPair>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class SceneWorldAssetSource;
class SceneWorldNativeResourcePolicy;

// The verified scene-world page: what the web view is served (the resource policy), the model
// catalog the page is loaded with, and each catalog asset key's served path.
//
//   auto source = std::make_shared<DirectorySceneWorldAssetSource>(locateSceneWorldAssetRoot());
//   const SceneWorldNativeAssets assets = co_await SceneWorldNativeAssets::load(source);
//   // FormatError with a code as its message ("SCENE_WORLD_BUNDLE_HASH_INVALID", ...), or the
//   // source's SceneWorldAssetMissing for a missing host file, catalog or script.
class SceneWorldNativeAssets final {
public:
    // Reads the packaged files, checks them against the renderer manifest and the digests built
    // into the client, and builds the inventory. Optional packs that fail their rules are left out.
    [[nodiscard]] static QCoro::Task<SceneWorldNativeAssets> load(std::shared_ptr<const SceneWorldAssetSource> source);
    // The same, made on the application's thread pool where the source's reads complete at once
    // (the packaged folder: the UI thread need not wait for the hashing of the page's scripts) and
    // answered on the UI thread; a source whose reads would wait is read on the caller's thread.
    [[nodiscard]] static QCoro::Task<SceneWorldNativeAssets> loadOnPool(std::shared_ptr<const SceneWorldAssetSource> source);

    [[nodiscard]] const std::shared_ptr<SceneWorldNativeResourcePolicy> &policy() const { return _policy; }
    [[nodiscard]] const Json &catalog() const { return *_catalog; }
    [[nodiscard]] const QList<QPair<QString, QString>> &assetUrls() const { return _assetUrls; }
    // The asset URL map as the page's load command carries it: asset key -> served path.
    [[nodiscard]] Json assetUrlsJson() const;
    [[nodiscard]] int landmarkModels() const { return _landmarkModels; }
    [[nodiscard]] bool screeningModel() const { return _screeningModel; }

private:
    std::shared_ptr<SceneWorldNativeResourcePolicy> _policy;
    std::shared_ptr<const Json> _catalog;
    QList<QPair<QString, QString>> _assetUrls;
    int _landmarkModels = 0;
    bool _screeningModel = false;
};
