#pragma once

#include "shared/json/json.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The build identity of the packaged scene-world host assets: either the validated identity
// {"status": "available", "evidence", "sourceCommit", "platform", "common", "nativeBridgeSourceCount",
// "nativeBridgeSourceMapSHA"} or an unavailable marker {"status", "evidence": "bundled_metadata_only"}.
using BundledSceneIdentity = Json;

// Reads a packaged asset by path; none when it cannot be loaded.
using DiagnosticsAssetLoader = std::function<std::optional<QByteArray>(const QString &path)>;

inline constexpr const char *kSceneVisualIdentityAsset = "assets/scene_host/scene-visual-identity.json";
inline constexpr qsizetype kSceneVisualIdentityMaxBytes = 262'144;
// The web-view plug-in whose native sources the identity lists, under "vendor/<name>_<platform>/".
inline constexpr const char *kSceneWebViewPluginName = "vantrel_scene_webview";

[[nodiscard]] BundledSceneIdentity unavailableSceneIdentity(const QString &status);
// Validates the file's bytes strictly; any failure gives the "invalid" marker. Never throws.
[[nodiscard]] BundledSceneIdentity decodeBundledSceneIdentity(const QByteArray &bytes);
// Loads and decodes the packaged file; never fails.
[[nodiscard]] QCoro::Task<BundledSceneIdentity> loadBundledSceneIdentity(DiagnosticsAssetLoader assets);
// A format error unless `value` is an object whose keys are exactly `keys`.
void requireKeys(const Json &value, std::initializer_list<const char *> keys);
