/*
 * Gives painting code a device it can paint on without anything being drawn. A QPainter opened on
 * the probe gets an engine whose every drawing call is empty, so only the side effects of the
 * painting code remain. That code finds out through isProbing(), which looks at the painter's
 * device. metric() describes a 96 dpi surface of the given size, with one device pixel per logical
 * pixel.
 */
#include "features/island_scene_model/game/layers/scene_raster_probe.h"

#include <QPaintEngine>
#include <QPainter>

#include <climits>

namespace {

// Claims every feature, so that QPainter hands each call over as it is instead of emulating it
// through images, and then ignores it.
class DiscardingPaintEngine final : public QPaintEngine {
public:
    DiscardingPaintEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    Type type() const override { return QPaintEngine::User; }

    using QPaintEngine::drawEllipse;
    using QPaintEngine::drawLines;
    using QPaintEngine::drawPoints;
    using QPaintEngine::drawPolygon;
    using QPaintEngine::drawRects;
    void drawRects(const QRectF *, int) override {}
    void drawLines(const QLineF *, int) override {}
    void drawEllipse(const QRectF &) override {}
    void drawPath(const QPainterPath &) override {}
    void drawPoints(const QPointF *, int) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawTextItem(const QPointF &, const QTextItem &) override {}
    void drawTiledPixmap(const QRectF &, const QPixmap &, const QPointF &) override {}
    void drawImage(const QRectF &, const QImage &, const QRectF &, Qt::ImageConversionFlags) override {}
};

} // namespace

// An empty or negative size is raised to at least one pixel each way, so 0 x 300 becomes 1 x 300
// and the metrics never report a zero side.
SceneRasterProbe::SceneRasterProbe(QSize size)
    : _size(size.expandedTo(QSize(1, 1)))
    , _engine(std::make_unique<DiscardingPaintEngine>())
{
}

// Defined here because deleting the engine needs the full QPaintEngine type, which the header does
// not include.
SceneRasterProbe::~SceneRasterProbe() = default;

QPaintEngine *SceneRasterProbe::paintEngine() const { return _engine.get(); }

bool SceneRasterProbe::isProbing(const QPainter &canvas)
{
    return dynamic_cast<const SceneRasterProbe *>(canvas.device()) != nullptr;
}

int SceneRasterProbe::metric(PaintDeviceMetric metric) const
{
    switch (metric) {
    case PdmWidth: return _size.width();
    case PdmHeight: return _size.height();
    // At 96 dpi, 960 px are ten inches or 254 mm. Multiplying before dividing keeps the integer
    // result from dropping to zero for sizes below 960.
    case PdmWidthMM: return _size.width() * 254 / 960;
    case PdmHeightMM: return _size.height() * 254 / 960;
    case PdmNumColors: return INT_MAX;
    case PdmDepth: return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY: return 96;
    case PdmDevicePixelRatio: return 1;
    // Qt reads this as a fixed-point ratio, so the bare scale factor stands for 1.0 and agrees
    // with PdmDevicePixelRatio.
    case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
    }
    return 0;
}
