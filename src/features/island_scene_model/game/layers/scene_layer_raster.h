#pragma once

// SceneLayerRaster: a recorded picture turned into pixels once, at the device scale it is shown
// at. Replaying a picture re-rasterises every path on every frame, which in software costs tens
// of milliseconds for an island; blitting its raster costs a copy. A raster is made anew when the
// picture changes, or the device scale changes and holds for a second frame (during a zoom the
// picture is replayed); under a rotated or sheared transform the picture is replayed as it is.
//
// Rasters are made on Qt's global thread pool, a large one in a few horizontal bands side by side.
// Made on the GUI thread, every large fill would be split into stripes for that pool, and the
// hand-offs cost more than the fills; a pool thread fills without splitting. Painted onto a
// SceneRasterProbe, a raster that needs making queues its bands and draws nothing; the real frame
// then waits for them. A picture replays through state of its own, so while its raster is being
// made nothing else may replay or inspect it: give each raster pictures of its own, as each
// layer's cache does. (The other bands replay copies rebuilt with setData(); a QPicture copied and
// detached misreads some recorded commands.)
//
//   raster.paint(canvas, cache.resolve(key, draw));

#include "features/island_scene_model/game/systems/scene_picture_cache.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QTransform>

#include <memory>
#include <utility>
#include <vector>

class QPainter;
class SceneBlitQueue;

class SceneLayerRaster final {
public:
    // The raster's pixels count against `registry`'s retained bytes (which must outlive the
    // raster) and are released when the registry disposes of its pictures; none: not counted. With
    // `blits` (which must outlive the raster too), the blit is queued there while it accepts.
    explicit SceneLayerRaster(ScenePictureRegistry *registry = nullptr, SceneBlitQueue *blits = nullptr);
    // Waits for a raster still being made.
    ~SceneLayerRaster();
    SceneLayerRaster(const SceneLayerRaster &) = delete;
    SceneLayerRaster &operator=(const SceneLayerRaster &) = delete;

    void paint(QPainter &canvas, const ScenePictureCache::PicturePtr &picture);
    void clear();
    // For the bottom layer of a frame, over an opaque colour it always lies on: the raster is made
    // over that colour and kept opaque, so that a blit copies its rows instead of blending them.
    // A change of colour makes it anew; an invalid or translucent colour makes an ordinary one.
    void setOpaqueBackdrop(const QColor &colour);
    // Its opaque pixels hide what lies below on the blit queue (the island's land): its rasters
    // are made with the opaque run of each row, and queued with them.
    void setHidesBelow(bool hides) { _hidesBelow = hides; }

    [[nodiscard]] bool isEmpty() const { return _image.isNull(); }
    [[nodiscard]] qsizetype approximateBytes() const { return _image.sizeInBytes(); }
    // A raster task was started and its result not yet taken.
    [[nodiscard]] bool isMaking() const { return _making != nullptr; }
    // The last paint blitted the raster (rather than replaying the picture or drawing nothing):
    // drawn again at an offset that rounds to the same device pixels, it shows the same pixels.
    [[nodiscard]] bool lastPaintBlitted() const { return _blitted; }
    // Where the raster's top left corner sits in the layer's coordinates.
    [[nodiscard]] QPointF origin() const { return _origin; }

private:
    class Task;

    // Waits for a raster being made and drops it.
    void finishMaking();
    // Draws the picture itself, after what the blit queue holds.
    void replay(QPainter &canvas, const QPicture &picture);
    // Every change of the pixels goes through here, so that the registry's count stays true.
    void setImage(QImage image);

    // The picture the raster was made from, without keeping it alive past its cache.
    std::weak_ptr<const QPicture> _picture;
    const QPicture *_pictureIdentity = nullptr;
    double _scale = 0;
    double _settlingScale = 0;
    QPointF _origin;
    QImage _image;
    std::shared_ptr<const std::vector<std::pair<int, int>>> _opaqueRows;
    QColor _backdrop;
    ScenePictureRegistry *_registry = nullptr;
    SceneBlitQueue *_blits = nullptr;
    std::weak_ptr<const bool> _registryLifetime;
    std::shared_ptr<Task> _making;
    bool _blitted = false;
    bool _hidesBelow = false;
};

// Where a raster drawn at a moving offset (a drift or a sway) landed in device pixels, so that a
// later frame can tell whether the raster has moved far enough to be drawn again. A blit under a
// translation lands on whole device pixels (the raster engine rounds its position). A slow drift
// is drawn again only once it lies a whole device pixel from where it was drawn, not as soon as
// its rounding flips: several drifting rasters then move on the same frames, each by a pixel,
// and a frame drawn for one of them brings the others up to date.
//
//   raster.paint(canvas, picture);                 // with the drift already translated
//   placement.record(canvasTransformBeforeDrift, drift, raster);
//   placement.staysWithinAPixel(driftAtNextTime);  // false until recorded after a blit
class SceneRasterPlacement final {
public:
    void record(const QTransform &device, QPointF offset, const SceneLayerRaster &raster);
    void reset() { _recorded = false; }
    // Drawn at `offset`, the raster would lie less than a device pixel from where it landed.
    [[nodiscard]] bool staysWithinAPixel(QPointF offset) const;

private:
    // The raster's corner in device pixels, before the blit rounds it.
    [[nodiscard]] QPointF position(QPointF offset) const;

    bool _recorded = false;
    QTransform _device;
    QPointF _origin;
    QPoint _landed;
};
