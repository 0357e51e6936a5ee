/*
 * Holds the crop square as a centre and a zoom, from which its side follows. Each change ends by
 * passing the centre through clamped, so cropSpec yields fractions that stay inside the source. A
 * gesture needs beginGesture first, since updateGesture multiplies the zoom stored there.
 */
#include "features/account_profile/domain/avatar_crop_geometry.h"

#include <algorithm>
#include <cmath>

AvatarCropGeometry::AvatarCropGeometry(double sourceWidth, double sourceHeight, const AvatarCropSpec &spec)
    : _width(std::max(1.0, sourceWidth)), _height(std::max(1.0, sourceHeight))
{
    applySpec(spec);
}

double AvatarCropGeometry::shortEdge() const
{
    return std::min(_width, _height);
}

void AvatarCropGeometry::applySpec(const AvatarCropSpec &spec)
{
    _zoom = std::isfinite(spec.zoom) ? std::clamp(spec.zoom, minZoom, maxZoom) : minZoom;
    QPointF center((spec.left + spec.width / 2) * _width, (spec.top + spec.height / 2) * _height);
    if (!std::isfinite(center.x()) || !std::isfinite(center.y())) {
        center = QPointF(_width / 2, _height / 2);
    }
    _center = clamped(center, cropEdge());
}

QPointF AvatarCropGeometry::clamped(QPointF center, double edge) const
{
    const double half = edge / 2;
    // A 1000 x 600 source at zoom 1 gives half = 300: x may run from 300 to 700, y stays at 300.
    // The inner max keeps the upper bound from dropping below the lower, which std::clamp forbids.
    return {std::clamp(center.x(), half, std::max(half, _width - half)),
            std::clamp(center.y(), half, std::max(half, _height - half))};
}

AvatarCropSpec AvatarCropGeometry::cropSpec() const
{
    const double edge = cropEdge();
    return {(_center.x() - edge / 2) / _width, (_center.y() - edge / 2) / _height, edge / _width, edge / _height, _zoom};
}

void AvatarCropGeometry::setZoom(double target, std::optional<QPointF> focal, double viewportSide)
{
    const double z = std::clamp(target, minZoom, maxZoom);
    if (!std::isfinite(z) || z == _zoom) {
        return;
    }
    if (!focal || viewportSide <= 0) {
        _zoom = z;
        _center = clamped(_center, cropEdge());
        return;
    }
    const QPointF offset = *focal - QPointF(viewportSide / 2, viewportSide / 2);
    // Must be read before _zoom changes, because scale depends on it. With a 1000 px square
    // source, a 500 px viewport and zoom 1 to 2 at (375, 250), offset is 125, under is 750 and the
    // new centre is 625.
    const QPointF under = _center + offset / scale(viewportSide);
    _zoom = z;
    _center = clamped(under - offset / scale(viewportSide), cropEdge());
}

void AvatarCropGeometry::updateGesture(QPointF focalDelta, double gestureScale, QPointF focal, double viewportSide)
{
    if (viewportSide <= 0) {
        return;
    }
    _center = clamped(_center - focalDelta / scale(viewportSide), cropEdge());
    setZoom(std::clamp(_gestureStartZoom * gestureScale, minZoom, maxZoom), focal, viewportSide);
}

void AvatarCropGeometry::wheel(double verticalDelta, QPointF pointer, double viewportSide)
{
    if (verticalDelta > 0) {
        setZoom(_zoom * 0.9, pointer, viewportSide);
    } else if (verticalDelta < 0) {
        setZoom(_zoom * 1.1, pointer, viewportSide);
    }
}
