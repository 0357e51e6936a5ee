#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <stdexcept>
#include <string>

// The asset bundle's own failure: a packaged file that is not there or cannot be read.
class SceneWorldAssetMissing : public std::runtime_error {
public:
    explicit SceneWorldAssetMissing(const QString &path)
        : std::runtime_error("Packaged asset unavailable: " + path.toStdString())
    {
    }
};

// The client's packaged assets, read by their bundle path ("assets/scene_host/index.html").
class SceneWorldAssetSource {
public:
    virtual ~SceneWorldAssetSource() = default;
    // The file's bytes; SceneWorldAssetMissing when it is not there.
    [[nodiscard]] virtual QCoro::Task<QByteArray> read(QString path) const = 0;
};

// Packaged assets in a folder (the build's "scene_world_assets", shipped beside the client).
// Paths are relative and may not leave the folder.
class DirectorySceneWorldAssetSource final : public SceneWorldAssetSource {
public:
    explicit DirectorySceneWorldAssetSource(QString root) : _root(std::move(root)) {}

    [[nodiscard]] QCoro::Task<QByteArray> read(QString path) const override;
    [[nodiscard]] const QString &root() const { return _root; }

private:
    QString _root;
};

// Where the packaged scene-world assets are: the "scene_world_assets" folder beside the
// executable when it holds the renderer manifest. A development build (the local environment)
// first honours $VANTREL_SCENE_WORLD_ASSETS and then falls back to its build tree's assets.
// Empty when none.
[[nodiscard]] QString locateSceneWorldAssetRoot();
