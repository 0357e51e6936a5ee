#include "features/island_scene/game/layers/scene_layer_raster.h"

#include <QPainter>
#include <QTransform>

#include <cmath>

namespace {

// Strokes and anti-aliasing reach a little past the bounds a picture reports.
constexpr int margin = 3;
// Beyond this many device pixels a side, replay instead of allocating.
constexpr double largestSide = 8192;

} // namespace

void SceneLayerRaster::paint(QPainter &canvas, const ScenePictureCache::PicturePtr &picture)
{
    if (!picture) {
        clear();
        return;
    }
    const QTransform device = canvas.deviceTransform();
    const bool uniform = device.type() <= QTransform::TxScale && device.m11() == device.m22() && device.m11() > 0;
    const QRect bounds = picture->boundingRect();
    if (!uniform || bounds.isEmpty()) {
        clear();
        canvas.drawPicture(0, 0, *picture);
        return;
    }
    const double scale = device.m11();
    const QRectF area = QRectF(bounds).adjusted(-margin, -margin, margin, margin);
    if (area.width() * scale > largestSide || area.height() * scale > largestSide) {
        clear();
        canvas.drawPicture(0, 0, *picture);
        return;
    }
    const bool samePicture = picture.get() == _pictureIdentity && !_picture.expired();
    if (samePicture && scale != _scale && !_image.isNull() && scale != _settlingScale) {
        // A zoom in progress: replay until the scale holds for a second frame, rather than
        // rasterising anew on every frame of the animation.
        _settlingScale = scale;
        canvas.drawPicture(0, 0, *picture);
        return;
    }
    if (!samePicture || scale != _scale) {
        _picture = picture;
        _pictureIdentity = picture.get();
        _scale = scale;
        // The raster's corner on whole device pixels, so that a blit at a whole-pixel offset
        // lands exactly where the replay would draw.
        const QPoint corner(int(std::floor(area.left() * scale)), int(std::floor(area.top() * scale)));
        const QPoint end(int(std::ceil(area.right() * scale)), int(std::ceil(area.bottom() * scale)));
        _origin = QPointF(corner) / scale;
        _image = QImage(end.x() - corner.x(), end.y() - corner.y(), QImage::Format_ARGB32_Premultiplied);
        _image.fill(Qt::transparent);
        QPainter painter(&_image);
        painter.scale(scale, scale);
        painter.translate(-_origin);
        painter.drawPicture(0, 0, *picture);
    }
    canvas.save();
    canvas.translate(_origin);
    canvas.scale(1 / scale, 1 / scale);
    canvas.drawImage(QPointF(0, 0), _image);
    canvas.restore();
}

void SceneLayerRaster::clear()
{
    _picture.reset();
    _pictureIdentity = nullptr;
    _scale = 0;
    _settlingScale = 0;
    _image = QImage();
}
