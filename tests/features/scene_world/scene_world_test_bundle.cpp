/*
 * Copies the packaged scene-world assets into a temporary folder, where a test can damage single
 * files and then load the result. The constructor copies once; edits go straight to disk, and
 * source() points a reader at that same folder, so edit before loading. File errors are not
 * reported: valid() covers only the two folders, and an unreadable file reads as empty bytes.
 */
#include "scene_world_test_bundle.h"

#include "shared/crypto/sha256.h"
#include "shared/json/json_parse.h"
#include "support/async_wait.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

SceneWorldTestBundle::SceneWorldTestBundle() : _root(locateSceneWorldAssetRoot())
{
    if (_root.isEmpty() || !_dir.isValid()) {
        return;
    }
    QDirIterator files(_root, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString from = files.next();
        const QString to = _dir.path() + u'/' + QDir(_root).relativeFilePath(from);
        // QFile::copy does not create folders, so each file's parent is made first.
        QDir().mkpath(QFileInfo(to).path());
        QFile::copy(from, to);
    }
}

std::shared_ptr<const SceneWorldAssetSource> SceneWorldTestBundle::source() const
{
    // The source is given only the path. The folder is deleted with the bundle, so the bundle must
    // outlive any loading.
    return std::make_shared<DirectorySceneWorldAssetSource>(_dir.path());
}

QByteArray SceneWorldTestBundle::read(const QString &relative) const
{
    QFile file(path(relative));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void SceneWorldTestBundle::write(const QString &relative, const QByteArray &bytes) const
{
    QFile file(path(relative));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(bytes);
    }
}

void SceneWorldTestBundle::remove(const QString &relative) const
{
    QFile::remove(path(relative));
}

Json SceneWorldTestBundle::readJson(const QString &relative) const
{
    const QByteArray bytes = read(relative);
    return parseJson(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

void SceneWorldTestBundle::writeJson(const QString &relative, const Json &value) const
{
    write(relative, QByteArray::fromStdString(dumpJson(value, 2) + "\n"));
}

void SceneWorldTestBundle::editCatalog(const std::function<void(Json &)> &edit) const
{
    Json catalog = readJson(QString::fromLatin1(kCatalog));
    edit(catalog);
    const QByteArray text = QByteArray::fromStdString(dumpJson(catalog, 2) + "\n");
    write(QString::fromLatin1(kCatalog), text);
    Json manifest = readJson(QString::fromLatin1(kManifest));
    // The digest covers exactly the bytes written, including indentation and the final newline;
    // hashing a differently formatted dump would not match.
    manifest["assetCatalog"]["sha256"] = sha256::hexOf(text).toStdString();
    writeJson(QString::fromLatin1(kManifest), manifest);
}

SceneWorldNativeAssets loadSceneWorldAssets(std::shared_ptr<const SceneWorldAssetSource> source)
{
    return vantrel::test::awaitResult(SceneWorldNativeAssets::load(std::move(source)));
}
