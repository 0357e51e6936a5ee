#pragma once

#include "shared/json/json_fwd.h"

#include <QByteArray>
#include <QString>

// What the renderer manifest says of the shipped renderer and catalog: the renderer script's size
// and digest and the digest of the catalog text (line ends made "\n" first).
struct SceneWorldBundleIdentity {
    QString rendererSha256;
    qint64 rendererBytes = 0;
    QString catalogSha256;

    static constexpr const char *kThreeVersion = "0.185.1";
    static constexpr const char *kCatalogFile = "assets/scene_world_v2/generated/catalog.v2.json";
    static constexpr const char *kRendererOutput = "vantrel-scene-world-renderer.js";
    static constexpr qint64 kMaxRendererBytes = 16'777'216;

    // FormatError "SCENE_WORLD_BUNDLE_MANIFEST_INVALID" unless every manifest rule holds.
    [[nodiscard]] static SceneWorldBundleIdentity fromJson(const Json &manifest);

    // FormatError "SCENE_WORLD_BUNDLE_HASH_INVALID" unless size and digest match.
    void verifyRenderer(const QByteArray &bytes) const;
    // FormatError "SCENE_WORLD_CATALOG_HASH_INVALID" unless the digest matches.
    void verifyCatalog(const QString &text) const;
};
