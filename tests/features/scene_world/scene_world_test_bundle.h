#pragma once

#include "features/island_scene_model/runtime/assets/scene_world_asset_source.h"
#include "features/island_scene/scene_world/assets/scene_world_native_assets.h"
#include "shared/json/json.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// A copy of the build's packaged scene-world assets that a test may break, file by file.
class SceneWorldTestBundle {
public:
    SceneWorldTestBundle();

    [[nodiscard]] bool valid() const { return _dir.isValid() && !_root.isEmpty(); }
    [[nodiscard]] QString path(const QString &relative) const { return _dir.path() + u'/' + relative; }
    [[nodiscard]] std::shared_ptr<const SceneWorldAssetSource> source() const;

    [[nodiscard]] QByteArray read(const QString &relative) const;
    void write(const QString &relative, const QByteArray &bytes) const;
    void remove(const QString &relative) const;
    [[nodiscard]] Json readJson(const QString &relative) const;
    void writeJson(const QString &relative, const Json &value) const;

    // Edits the catalog and writes the manifest's catalog digest for the new text, so that the
    // load gets past the digest to the rule the edit breaks.
    void editCatalog(const std::function<void(Json &)> &edit) const;

    static constexpr const char *kManifest = "web/scene_world_renderer/dist/manifest.v1.json";
    static constexpr const char *kRenderer = "web/scene_world_renderer/dist/vantrel-scene-world-renderer.js";
    static constexpr const char *kCatalog = "assets/scene_world_v2/generated/catalog.v2.json";
    static constexpr const char *kLandmarks = "assets/scene_world_visuals/toy_landmarks_v2/manifest.json";
    static constexpr const char *kScreening = "assets/scene_world_visuals/screening_room_v1/manifest.json";

private:
    QTemporaryDir _dir;
    QString _root;
};

// Loads the assets; rethrows what the load threw.
[[nodiscard]] SceneWorldNativeAssets loadSceneWorldAssets(std::shared_ptr<const SceneWorldAssetSource> source);
