#pragma once

// SceneRasterProbe: a paint device that draws nothing. The game renders a frame onto it just
// before a frame that will need many new layer rasters (the first one, or after a resize or a
// palette change): each SceneLayerRaster it reaches starts making its raster on a worker thread
// and draws nothing, so that the real frame right after finds them made side by side rather than
// one after another.
//
//   SceneRasterProbe probe(canvasSize);
//   QPainter painter(&probe);
//   painter.setTransform(canvas.deviceTransform());
//   renderLayers(painter);                              // rasters start, nothing is drawn
//   renderLayers(canvas);                               // rasters are blitted

#include <QPaintDevice>
#include <QSize>

#include <memory>

class QPainter;

class SceneRasterProbe final : public QPaintDevice {
public:
    explicit SceneRasterProbe(QSize size);
    ~SceneRasterProbe() override;
    SceneRasterProbe(const SceneRasterProbe &) = delete;
    SceneRasterProbe &operator=(const SceneRasterProbe &) = delete;

    [[nodiscard]] QPaintEngine *paintEngine() const override;
    [[nodiscard]] static bool isProbing(const QPainter &canvas);

protected:
    [[nodiscard]] int metric(PaintDeviceMetric metric) const override;

private:
    QSize _size;
    std::unique_ptr<QPaintEngine> _engine;
};
