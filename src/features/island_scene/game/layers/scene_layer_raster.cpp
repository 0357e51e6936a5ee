#include "features/island_scene/game/layers/scene_layer_raster.h"

#include "features/island_scene/game/layers/scene_raster_probe.h"

#include <QPainter>
#include <QThreadPool>
#include <QTransform>

#include <atomic>
#include <cmath>

namespace {

// Strokes and anti-aliasing reach a little past the bounds a picture reports.
constexpr int margin = 3;
// Beyond this many device pixels a side, replay instead of allocating.
constexpr double largestSide = 8192;
// Ahead of Qt's own fill stripes, which run at priority 1.
constexpr int taskPriority = 2;

} // namespace

// One raster being made: the picture, where its pixels go, and the pixels once made. Runs on a
// worker of the global pool, or on the GUI thread when that pool is too busy to start it.
class SceneLayerRaster::Task final {
public:
    Task(ScenePictureCache::PicturePtr picture, double scale, QPointF origin, QSize pixels)
        : _picture(std::move(picture))
        , _scale(scale)
        , _origin(origin)
        , _pixels(pixels)
    {
    }

    static std::shared_ptr<Task> start(ScenePictureCache::PicturePtr picture, double scale, QPointF origin,
                                       QSize pixels)
    {
        auto task = std::make_shared<Task>(std::move(picture), scale, origin, pixels);
        QThreadPool *pool = QThreadPool::globalInstance();
        if (pool && pool->maxThreadCount() > 0) {
            pool->start([task] { task->runOnce(); }, taskPriority);
        }
        return task;
    }

    [[nodiscard]] bool isFor(const ScenePictureCache::PicturePtr &picture, double scale) const
    {
        return picture == _picture && scale == _scale;
    }
    [[nodiscard]] QPointF origin() const { return _origin; }

    // The pixels, once made; made here when no worker has started them and none will soon.
    QImage take()
    {
        State state = _state.load(std::memory_order_acquire);
        if (state == State::queued && poolIsSaturated()) {
            runOnce();
        }
        while ((state = _state.load(std::memory_order_acquire)) != State::done) {
            _state.wait(state, std::memory_order_acquire);
        }
        _picture.reset();
        return std::move(_image);
    }

    void runOnce()
    {
        State expected = State::queued;
        if (!_state.compare_exchange_strong(expected, State::running, std::memory_order_acq_rel)) {
            return;
        }
        _image = QImage(_pixels, QImage::Format_ARGB32_Premultiplied);
        if (!_image.isNull()) {
            _image.fill(Qt::transparent);
            QPainter painter(&_image);
            painter.scale(_scale, _scale);
            painter.translate(-_origin);
            painter.drawPicture(0, 0, *_picture);
        }
        _state.store(State::done, std::memory_order_release);
        _state.notify_all();
    }

private:
    enum class State { queued, running, done };

    static bool poolIsSaturated()
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        return !pool || pool->maxThreadCount() <= 0 || pool->activeThreadCount() >= pool->maxThreadCount();
    }

    ScenePictureCache::PicturePtr _picture;
    const double _scale;
    const QPointF _origin;
    const QSize _pixels;
    QImage _image;
    std::atomic<State> _state{State::queued};
};

SceneLayerRaster::SceneLayerRaster() = default;

SceneLayerRaster::~SceneLayerRaster() = default;

void SceneLayerRaster::paint(QPainter &canvas, const ScenePictureCache::PicturePtr &picture)
{
    const bool probing = SceneRasterProbe::isProbing(canvas);
    const QTransform device = canvas.deviceTransform();
    const bool uniform = device.type() <= QTransform::TxScale && device.m11() == device.m22() && device.m11() > 0;
    const double scale = device.m11();
    if (_making && !_making->isFor(picture, scale)) {
        // Started for a picture or scale no longer shown; its picture may be replayed below.
        finishMaking();
    }
    if (!picture) {
        if (!probing) {
            clear();
        }
        return;
    }
    const bool wasMaking = _making != nullptr;
    if (_making && !probing) {
        // Made for this very picture and scale by the frame just probed.
        const std::shared_ptr<Task> made = std::exchange(_making, nullptr);
        _image = made->take();
        _picture = picture;
        _pictureIdentity = picture.get();
        _scale = scale;
        _origin = made->origin();
    }
    if (wasMaking && probing) {
        return;
    }
    const QRect bounds = picture->boundingRect();
    if (!uniform || bounds.isEmpty()) {
        if (!probing) {
            clear();
            canvas.drawPicture(0, 0, *picture);
        }
        return;
    }
    const QRectF area = QRectF(bounds).adjusted(-margin, -margin, margin, margin);
    if (area.width() * scale > largestSide || area.height() * scale > largestSide) {
        if (!probing) {
            clear();
            canvas.drawPicture(0, 0, *picture);
        }
        return;
    }
    const bool samePicture = picture.get() == _pictureIdentity && !_picture.expired();
    if (samePicture && scale != _scale && !_image.isNull() && scale != _settlingScale) {
        // A zoom in progress: replay until the scale holds for a second frame, rather than
        // rasterising anew on every frame of the animation.
        if (!probing) {
            _settlingScale = scale;
            canvas.drawPicture(0, 0, *picture);
        }
        return;
    }
    if (!samePicture || scale != _scale) {
        // The raster's corner on whole device pixels, so that a blit at a whole-pixel offset
        // lands exactly where the replay would draw.
        const QPoint corner(int(std::floor(area.left() * scale)), int(std::floor(area.top() * scale)));
        const QPoint end(int(std::ceil(area.right() * scale)), int(std::ceil(area.bottom() * scale)));
        const QPointF origin = QPointF(corner) / scale;
        auto task = Task::start(picture, scale, origin, QSize(end.x() - corner.x(), end.y() - corner.y()));
        if (probing) {
            _making = std::move(task);
            return;
        }
        _image = task->take();
        _picture = picture;
        _pictureIdentity = picture.get();
        _scale = scale;
        _origin = origin;
    }
    if (probing) {
        return;
    }
    canvas.save();
    canvas.translate(_origin);
    canvas.scale(1 / scale, 1 / scale);
    canvas.drawImage(QPointF(0, 0), _image);
    canvas.restore();
}

void SceneLayerRaster::finishMaking()
{
    if (const std::shared_ptr<Task> task = std::exchange(_making, nullptr)) {
        task->take();
    }
}

void SceneLayerRaster::clear()
{
    finishMaking();
    _picture.reset();
    _pictureIdentity = nullptr;
    _scale = 0;
    _settlingScale = 0;
    _image = QImage();
}
