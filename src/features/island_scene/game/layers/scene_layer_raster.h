#pragma once

// SceneLayerRaster: a recorded picture turned into pixels once, at the device scale it is shown
// at. Replaying a picture re-rasterises every path on every frame, which in software costs tens
// of milliseconds for an island; blitting its raster costs a copy. A raster is made anew when the
// picture changes, or the device scale changes and holds for a second frame (during a zoom the
// picture is replayed); under a rotated or sheared transform the picture is replayed as it is.
//
//   raster.paint(canvas, cache.resolve(key, draw));

#include "features/island_scene/game/systems/scene_picture_cache.h"

#include <QImage>
#include <QPointF>

#include <memory>

class QPainter;

class SceneLayerRaster final {
public:
    void paint(QPainter &canvas, const ScenePictureCache::PicturePtr &picture);
    void clear();

    [[nodiscard]] bool isEmpty() const { return _image.isNull(); }
    [[nodiscard]] qsizetype approximateBytes() const { return _image.sizeInBytes(); }

private:
    // The picture the raster was made from, without keeping it alive past its cache.
    std::weak_ptr<const QPicture> _picture;
    const QPicture *_pictureIdentity = nullptr;
    double _scale = 0;
    double _settlingScale = 0;
    QPointF _origin;
    QImage _image;
};
