// The map page's view of its chart: the fitted matrix, the entry from the island's own view,
// the animated changes between them, and the zoom, pan and fit of the panels and keys.

#include "features/island_map/presentation/island_map_page.h"

#include "base/async/outcome.h"
#include "design/motion/vantrel_motion.h"
#include "features/island_map/painting/island_map_painters.h"
#include "features/island_map/presentation/island_map_canvas.h"

#include <algorithm>
#include <cmath>

namespace {

// Blends the six affine entries one by one: t = 0 gives from, t = 1 gives to, and a scale going
// from 0.5 to 1.0 stands at 0.75 halfway. Between two matrices of uniform scale and shift the
// result is again of that kind.
QTransform interpolate(const QTransform &from, const QTransform &to, double t)
{
    const auto mix = [t](double a, double b) { return a + (b - a) * t; };
    return QTransform(mix(from.m11(), to.m11()), mix(from.m12(), to.m12()), mix(from.m21(), to.m21()),
                      mix(from.m22(), to.m22()), mix(from.dx(), to.dx()), mix(from.dy(), to.dy()));
}

} // namespace

// Shrinks the whole chart into the viewport, never enlarging it past 1, and centres what is left.
// An 800 by 600 viewport over a 1600 by 1000 chart gives min(0.5, 0.6) = 0.5 and a shift of (0,
// 50), as long as minimumScale is no higher; when that floor wins, the chart overhangs both sides
// equally. Identity until a layout exists.
QTransform IslandMapPage::fitMatrix() const
{
    if (!_ready || !_layout) {
        return {};
    }
    const QSizeF v = _ready->size();
    const QSizeF c = _layout->canvasSize;
    const double s = std::clamp(std::min(v.width() / c.width(), v.height() / c.height()), minimumScale, 1.0);
    return QTransform(s, 0, 0, s, (v.width() - c.width() * s) / 2, (v.height() - c.height() * s) / 2);
}

// Finds the matrix under which the chart's miniature takes over from the island view the user
// left. No value means there is nothing to fly from, and prepareTransformForLayout then goes
// straight to the fitted view.
std::optional<QTransform> IslandMapPage::entrySourceMatrix() const
{
    if (!_entryIntent || !_layout || !_ready) {
        return std::nullopt;
    }
    const IslandMapNode *source = node(_entryIntent->sourceIslandId);
    const auto centre = _layout->centerOf(_entryIntent->sourceIslandId);
    if (!source || !centre) {
        return std::nullopt;
    }
    const QSizeF v = _ready->size();
    const QPointF topLeft = islandMapNode::topLeft(*centre);
    if (source->visual && source->visual->status == IslandMapVisualStatus::ready && _dependencies.islandMetrics) {
        const IslandMapTravelFrame frame = islandMapTravelFrame(*source, v, thumbnailDimensions());
        const auto [metricsCentre, metricsWidth] = _dependencies.islandMetrics(v);
        const double entryWidth = _entryIntent->entryScale.value_or(metricsWidth);
        // Here entryScale is a width, compared with the island's normal one: a frame scale of 2
        // with 300 over 400 gives 1.5. A zero normal width would divide by zero, so it leaves the
        // frame's scale alone.
        const double scale = metricsWidth > 0 ? frame.scale * entryWidth / metricsWidth : frame.scale;
        QPointF point(v.width() / 2, v.height() / 2);
        if (_entryIntent->focalPoint) {
            // The focal point is a fraction of the viewport; its distance from the island's usual
            // centre moves the target away from the viewport's middle.
            point = point + QPointF(_entryIntent->focalPoint->x() * v.width(), _entryIntent->focalPoint->y() * v.height())
                    - metricsCentre;
        }
        // Subtracting the scaled anchor makes the matrix carry the miniature's frame centre
        // exactly onto point.
        const QPointF anchor = topLeft + frame.frame.center();
        return QTransform(scale, 0, 0, scale, point.x() - anchor.x() * scale, point.y() - anchor.y() * scale);
    }
    // Without a ready picture the node's card is the reference: the entry width over the card
    // width gives the scale, held between the fitted and the maximum scale, and the focal point is
    // kept inside the viewport.
    const double fitScale = islandMapMatrixScale(fitMatrix());
    const double scale = _entryIntent->entryScale
                             ? std::clamp(*_entryIntent->entryScale / islandMapNode::width, fitScale, maximumScale)
                             : std::max(fitScale, 0.72);
    const QPointF focal = _entryIntent->focalPoint
                              ? QPointF(std::clamp(_entryIntent->focalPoint->x(), 0.0, 1.0),
                                        std::clamp(_entryIntent->focalPoint->y(), 0.0, 1.0))
                              : QPointF(0.5, 0.5);
    return QTransform(scale, 0, 0, scale, focal.x() * v.width() - centre->x() * scale,
                      focal.y() * v.height() - centre->y() * scale);
}

// Acts only when the viewport or chart size changed, so repeated layouts keep the user's zoom and
// pan. The first layout may fly in from the entry matrix; later ones jump to the fit.
void IslandMapPage::prepareTransformForLayout()
{
    if (!_ready || !_layout) {
        return;
    }
    const QSizeF viewport = _ready->size();
    const QSizeF canvas = _layout->canvasSize;
    if (_lastViewport == viewport && _lastCanvas == canvas) {
        return;
    }
    const bool first = !_lastViewport;
    _lastViewport = viewport;
    _lastCanvas = canvas;
    const QTransform fitted = fitMatrix();
    const bool reduced = VantrelMotion::isReduced(this);
    if (!first) {
        _animation.stop();
        // Dropping the callback breaks its promise, so an animateTransformation still waiting
        // returns false.
        _animationEnded = {};
        setTransformation(fitted);
        return;
    }
    const std::optional<QTransform> source = entrySourceMatrix();
    if (source && !reduced) {
        setTransformation(*source);
        async::spawn([](QCoro::Task<bool> animation) -> QCoro::Task<void> { (void)co_await std::move(animation); }(
            animateTransformation(*source, fitted, entryAnimationMs, QEasingCurve::OutCubic)));
    } else {
        setTransformation(fitted);
    }
}

void IslandMapPage::setTransformation(const QTransform &transform)
{
    _transform = transform;
    if (_canvas) {
        _canvas->setTransform(transform);
    }
}

// Gives true only when the flight ran to its end with the page still alive; a newer flight, a stop
// or a dropped callback gives false.
QCoro::Task<bool> IslandMapPage::animateTransformation(QTransform from, QTransform to, int durationMs, QEasingCurve curve)
{
    stopEntryAnimation();
    // The promise lives only in _animationEnded: when the page goes or the animation is dropped
    // unfinished, it breaks and this frame ends instead of waiting for ever.
    async::SharedFuture<bool> ended;
    {
        async::SharedPromise<bool> done;
        ended = done.future();
        _animationEnded = [done](bool completed) mutable { done.resolve(completed); };
    }
    // The old connections hold the previous from and to and would go on writing them beside the
    // new ones.
    _animation.disconnect(this);
    connect(&_animation, &QVariantAnimation::finished, this, [this] {
        if (auto ended = std::exchange(_animationEnded, {})) {
            ended(true);
        }
    });
    connect(&_animation, &QVariantAnimation::valueChanged, this, [this, from, to](const QVariant &value) {
        setTransformation(interpolate(from, to, value.toDouble()));
    });
    _animation.setDuration(durationMs);
    _animation.setEasingCurve(curve);
    _animation.start();
    // The page may be destroyed during the wait, so what follows reads only this copy and the
    // awaited result.
    const auto alive = _alive;
    const auto completed = co_await async::attempt(ended);
    co_return completed.succeeded() && completed.value() && *alive;
}

// Stopping a Qt animation emits no finished signal, so the waiter is told here. The callback is
// taken out first and can run only once.
void IslandMapPage::stopEntryAnimation()
{
    _animation.stop();
    if (auto ended = std::exchange(_animationEnded, {})) {
        ended(false);
    }
}

void IslandMapPage::zoom(double factor)
{
    if (_visiting || _departing || !_ready || !_canvas) {
        return;
    }
    const double current = islandMapMatrixScale(_transform);
    const double next = std::clamp(current * factor, minimumScale, maximumScale);
    if (std::abs(next - current) < 0.001) {
        return;
    }
    const QPointF centre(_ready->width() / 2.0, _ready->height() / 2.0);
    const QPointF chart = _transform.inverted().map(centre);
    _animation.stop();
    setTransformation(QTransform(next, 0, 0, next, centre.x() - chart.x() * next, centre.y() - chart.y() * next));
}

// The delta is added to the shift unscaled, so the chart moves the same distance on screen at any
// zoom.
void IslandMapPage::pan(QPointF delta)
{
    if (_visiting || _departing) {
        return;
    }
    const double s = islandMapMatrixScale(_transform);
    setTransformation(QTransform(s, 0, 0, s, _transform.dx() + delta.x(), _transform.dy() + delta.y()));
}

void IslandMapPage::fit()
{
    if (_visiting || _departing || !_layout || !_ready) {
        return;
    }
    _animation.stop();
    _animationEnded = {};
    setTransformation(fitMatrix());
}
