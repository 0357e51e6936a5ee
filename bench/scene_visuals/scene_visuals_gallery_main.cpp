// Writes the gallery sheet of every procedural painter in every state, the same sheet the gallery
// test checks: scene_visuals_gallery [output.png]

#include "scene_visual_gallery.h"

#include <QGuiApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("scene_visuals_gallery.png");
    const QList<SceneVisualGalleryTile> tiles = renderSceneVisualGallery();
    if (!composeSceneVisualGallerySheet(tiles).save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return 1;
    }
    std::printf("%lld tiles written to %s\n", static_cast<long long>(tiles.size()), qPrintable(path));
    return 0;
}
