#include "features/island_scene_model/game/layers/scene_layer_raster.h"

#include "features/island_scene_model/game/layers/scene_raster_probe.h"
#include "features/island_scene_model/game/systems/scene_blit_queue.h"

#include <QPainter>
#include <QThreadPool>
#include <QTransform>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace {

// Strokes and anti-aliasing reach a little past the bounds a picture reports.
constexpr int margin = 3;
// Beyond this many device pixels a side, replay instead of allocating.
constexpr double largestSide = 8192;
// Behind Qt's own fill stripes (priority 1): the GUI thread waits on those while it paints.
constexpr int taskPriority = 0;

// The longest run of opaque pixels in row `y` of a premultiplied image: [first, end) columns.
std::pair<int, int> longestOpaqueRun(const QImage &image, int y)
{
    const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
    std::pair<int, int> longest{0, 0};
    int start = -1;
    for (int x = 0; x <= image.width(); ++x) {
        const bool solid = x < image.width() && (line[x] >> 24) == 0xFF;
        if (solid && start < 0) {
            start = x;
        } else if (!solid && start >= 0) {
            if (x - start > longest.second - longest.first) {
                longest = {start, x};
            }
            start = -1;
        }
    }
    return longest;
}

} // namespace

// One raster being made: the picture, where its pixels go, and the pixels once made. A large
// raster is made in horizontal bands side by side, each band replaying the picture clipped to its
// rows straight into the shared pixels (a picture replays through state of its own, so each band
// but the first replays a copy rebuilt from the recorded data). Each band runs on a worker of the
// global pool, or on the GUI thread when that pool is too busy to start it.
class SceneLayerRaster::Task final {
public:
    Task(ScenePictureCache::PicturePtr picture, double scale, QPointF origin, QSize pixels, QColor backdrop,
         bool opaqueRows)
        : _picture(std::move(picture))
        , _scale(scale)
        , _origin(origin)
        , _backdrop(backdrop.isValid() && backdrop.alpha() == 255 ? backdrop : QColor(Qt::transparent))
        , _image(pixels, QImage::Format_ARGB32_Premultiplied)
    {
        if (_image.isNull()) {
            return;
        }
        if (opaqueRows) {
            _opaqueRows = std::make_shared<SceneBlitQueue::OpaqueRows>(std::size_t(pixels.height()));
        }
        QThreadPool *pool = QThreadPool::globalInstance();
        const int workers = pool ? pool->maxThreadCount() : 1;
        const qint64 area = qint64(pixels.width()) * pixels.height();
        const int count = int(std::clamp<qint64>(std::min<qint64>(area / bandArea, pixels.height() / minimumBandRows),
                                                 1, std::clamp(workers, 1, mostBands)));
        _bands = std::vector<Band>(std::size_t(count));
        uchar *bits = _image.bits();
        for (int i = 0; i < count; ++i) {
            Band &band = _bands[std::size_t(i)];
            band.top = pixels.height() * i / count;
            band.rows = pixels.height() * (i + 1) / count - band.top;
            band.bits = bits + qsizetype(band.top) * _image.bytesPerLine();
            if (i > 0) {
                band.copy.setData(_picture->data(), _picture->size());
            }
        }
    }

    // Queues the bands on the pool; without one, take() makes them.
    static void start(const std::shared_ptr<Task> &task)
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        if (pool && pool->maxThreadCount() > 0) {
            for (std::size_t i = 0; i < task->_bands.size(); ++i) {
                pool->start([task, i] { task->runOnce(task->_bands[i], i); }, taskPriority);
            }
        }
    }

    [[nodiscard]] bool isFor(const ScenePictureCache::PicturePtr &picture, double scale) const
    {
        return picture == _picture && scale == _scale;
    }
    [[nodiscard]] QPointF origin() const { return _origin; }
    // Once taken: the opaque run of each row, when asked for.
    [[nodiscard]] std::shared_ptr<const SceneBlitQueue::OpaqueRows> opaqueRows() const { return _opaqueRows; }

    // The pixels, once made; bands no worker has started are made here when none will soon.
    QImage take()
    {
        for (std::size_t i = 0; i < _bands.size(); ++i) {
            Band &band = _bands[i];
            State state = band.state.load(std::memory_order_acquire);
            if (state == State::queued && poolIsSaturated()) {
                runOnce(band, i);
            }
            while ((state = band.state.load(std::memory_order_acquire)) != State::done) {
                band.state.wait(state, std::memory_order_acquire);
            }
        }
        _bands.clear();
        _picture.reset();
        if (_backdrop.alpha() == 255) {
            // Every pixel is opaque: the same bytes read as RGB32 blit as a copy.
            _image.reinterpretAsFormat(QImage::Format_RGB32);
        }
        return std::move(_image);
    }

private:
    enum class State { queued, running, done };

    struct Band {
        int top = 0;
        int rows = 0;
        uchar *bits = nullptr;
        QPicture copy;
        std::atomic<State> state{State::queued};
    };

    // A band is worth its own task from this many pixels; below this many rows it is not split.
    static constexpr qint64 bandArea = 256 * 1024;
    static constexpr int mostBands = 4;
    static constexpr int minimumBandRows = 48;

    static bool poolIsSaturated()
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        return !pool || pool->maxThreadCount() <= 0 || pool->activeThreadCount() >= pool->maxThreadCount();
    }

    void runOnce(Band &band, std::size_t index)
    {
        State expected = State::queued;
        if (!band.state.compare_exchange_strong(expected, State::running, std::memory_order_acq_rel)) {
            return;
        }
        QImage rows(band.bits, _image.width(), band.rows, _image.bytesPerLine(), _image.format());
        rows.fill(_backdrop);
        {
            QPainter painter(&rows);
            painter.translate(0, -band.top);
            painter.scale(_scale, _scale);
            painter.translate(-_origin);
            painter.drawPicture(0, 0, index == 0 ? *_picture : band.copy);
        }
        if (_opaqueRows) {
            for (int y = band.top; y < band.top + band.rows; ++y) {
                (*_opaqueRows)[std::size_t(y)] = longestOpaqueRun(_image, y);
            }
        }
        band.state.store(State::done, std::memory_order_release);
        band.state.notify_all();
    }

    ScenePictureCache::PicturePtr _picture;
    const double _scale;
    const QPointF _origin;
    const QColor _backdrop;
    QImage _image;
    std::shared_ptr<SceneBlitQueue::OpaqueRows> _opaqueRows;
    std::vector<Band> _bands;
};

SceneLayerRaster::SceneLayerRaster(ScenePictureRegistry *registry, SceneBlitQueue *blits)
    : _registry(registry)
    , _blits(blits)
{
    if (_registry) {
        _registryLifetime = _registry->lifetime();
        _registry->registerRaster(this, [this] { clear(); });
    }
}

SceneLayerRaster::~SceneLayerRaster()
{
    // Not left painting in the background: the layer may go with the application.
    finishMaking();
    setImage(QImage());
    if (_registry && !_registryLifetime.expired()) {
        _registry->unregisterRaster(this);
    }
}

void SceneLayerRaster::setImage(QImage image)
{
    const std::int64_t before = _image.sizeInBytes();
    _image = std::move(image);
    _opaqueRows.reset();
    const std::int64_t after = _image.sizeInBytes();
    if (_registry && before != after && !_registryLifetime.expired()) {
        _registry->rasterBytesChanged(after - before);
    }
}

void SceneLayerRaster::paint(QPainter &canvas, const ScenePictureCache::PicturePtr &picture)
{
    const bool probing = SceneRasterProbe::isProbing(canvas);
    const QTransform device = canvas.deviceTransform();
    const bool uniform = device.type() <= QTransform::TxScale && device.m11() == device.m22() && device.m11() > 0;
    const double scale = device.m11();
    if (!probing) {
        _blitted = false;
    }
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
        setImage(made->take());
        _opaqueRows = made->opaqueRows();
        _picture = picture;
        _pictureIdentity = picture.get();
        _scale = scale;
        _origin = made->origin();
    }
    if (wasMaking && probing) {
        return;
    }
    const QRect bounds = picture->boundingRect();
    if (!bounds.isValid()) {
        // Nothing drawn was recorded (an island without scenery): nothing queued need be laid
        // before it.
        if (!probing) {
            clear();
        }
        return;
    }
    if (!uniform || bounds.isEmpty()) {
        if (!probing) {
            clear();
            replay(canvas, *picture);
        }
        return;
    }
    const QRectF area = QRectF(bounds).adjusted(-margin, -margin, margin, margin);
    if (area.width() * scale > largestSide || area.height() * scale > largestSide) {
        if (!probing) {
            clear();
            replay(canvas, *picture);
        }
        return;
    }
    const bool samePicture = picture.get() == _pictureIdentity && !_picture.expired();
    if (samePicture && scale != _scale && !_image.isNull() && scale != _settlingScale) {
        // A zoom in progress: replay until the scale holds for a second frame, rather than
        // rasterising anew on every frame of the animation.
        if (!probing) {
            _settlingScale = scale;
            replay(canvas, *picture);
        }
        return;
    }
    if (!samePicture || scale != _scale) {
        // The raster's corner on whole device pixels, so that a blit at a whole-pixel offset
        // lands exactly where the replay would draw.
        const QPoint corner(int(std::floor(area.left() * scale)), int(std::floor(area.top() * scale)));
        const QPoint end(int(std::ceil(area.right() * scale)), int(std::ceil(area.bottom() * scale)));
        const QPointF origin = QPointF(corner) / scale;
        auto task = std::make_shared<Task>(picture, scale, origin, QSize(end.x() - corner.x(), end.y() - corner.y()),
                                           _backdrop, _hidesBelow);
        Task::start(task);
        if (_registry && !_registryLifetime.expired()) {
            _registry->rasterMade();
        }
        if (probing) {
            _making = std::move(task);
            return;
        }
        setImage(task->take());
        _opaqueRows = task->opaqueRows();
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
    if (!_blits || !_blits->addImage(canvas, _image, _opaqueRows)) {
        if (_blits) {
            _blits->flush(canvas);
        }
        canvas.drawImage(QPointF(0, 0), _image);
    }
    canvas.restore();
    _blitted = true;
}

void SceneLayerRaster::replay(QPainter &canvas, const QPicture &picture)
{
    if (_blits) {
        _blits->flush(canvas);
    }
    canvas.drawPicture(0, 0, picture);
}

void SceneLayerRaster::setOpaqueBackdrop(const QColor &colour)
{
    if (colour != _backdrop) {
        clear();
        _backdrop = colour;
    }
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
    setImage(QImage());
    _blitted = false;
}

void SceneRasterPlacement::record(const QTransform &device, QPointF offset, const SceneLayerRaster &raster)
{
    _recorded = raster.lastPaintBlitted() && device.type() <= QTransform::TxScale;
    if (!_recorded) {
        return;
    }
    _device = device;
    _origin = raster.origin();
    const QPointF exact = position(offset);
    _landed = QPoint(qRound(exact.x()), qRound(exact.y()));
}

bool SceneRasterPlacement::staysWithinAPixel(QPointF offset) const
{
    if (!_recorded) {
        return false;
    }
    const QPointF exact = position(offset);
    return std::abs(exact.x() - _landed.x()) < 1 && std::abs(exact.y() - _landed.y()) < 1;
}

QPointF SceneRasterPlacement::position(QPointF offset) const
{
    // As the blit computes it: the drift, then the raster's corner, in device pixels.
    QTransform t = _device;
    t.translate(offset.x(), offset.y());
    t.translate(_origin.x(), _origin.y());
    return QPointF(t.dx(), t.dy());
}
