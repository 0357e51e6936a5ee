/*
 * Finds the asset folder and reads files from it by relative path. A refused path, a file that
 * will not open, an oversized file and a failed read all end in SceneWorldAssetMissing, which
 * reaches the caller when it awaits the task.
 */
#include "features/island_scene_model/runtime/assets/scene_world_asset_source.h"

#include "platform/modules/development_build_folder.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr qint64 kMaxAssetBytes = 64 * 1024 * 1024;
constexpr const char *kManifest = "web/scene_world_renderer/dist/manifest.v1.json";

// Checks the text alone, without touching the disk. "assets/scene_host/index.html" passes; "a//b",
// "a/../b" and a trailing slash fail, as does any colon, which rules out drive letters and Qt
// resource paths.
bool safeRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(u'/') || path.contains(u'\\') || path.contains(u':')) {
        return false;
    }
    for (const QStringView part : QStringView(path).split(u'/')) {
        if (part.isEmpty() || part == u"." || part == u"..") {
            return false;
        }
    }
    return true;
}

} // namespace

QCoro::Task<QByteArray> DirectorySceneWorldAssetSource::read(QString path) const
{
    // The files are small (the renderer, the largest, is under a megabyte): read in place.
    if (!safeRelativePath(path)) {
        throw SceneWorldAssetMissing(path);
    }
    QFile file(_root + u'/' + path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxAssetBytes) {
        throw SceneWorldAssetMissing(path);
    }
    QByteArray bytes = file.readAll();
    // readAll has no failure result of its own, so a broken read shows only in the file's error
    // state.
    if (file.error() != QFileDevice::NoError) {
        throw SceneWorldAssetMissing(path);
    }
    co_return bytes;
}

QString locateSceneWorldAssetRoot()
{
    const QString developmentBuild = developmentBuildFolder();
    if (!developmentBuild.isEmpty()) {
        const QString configured = qEnvironmentVariable("VANTREL_SCENE_WORLD_ASSETS");
        if (!configured.isEmpty()) {
            // The configured folder is returned without looking for the manifest, unlike the two
            // candidates below.
            return configured;
        }
    }
    const auto holdsManifest = [](const QString &folder) {
        return QFileInfo::exists(folder + u'/' + QString::fromLatin1(kManifest));
    };
    // applicationDirPath needs an existing application object, so this candidate is skipped
    // without one.
    if (QCoreApplication::instance() != nullptr) {
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/scene_world_assets");
        if (holdsManifest(beside)) {
            return beside;
        }
    }
    // A development build also reads the assets its own build tree holds.
    if (!developmentBuild.isEmpty() && holdsManifest(developmentBuild + QStringLiteral("/scene_world_assets"))) {
        return developmentBuild + QStringLiteral("/scene_world_assets");
    }
    return {};
}
