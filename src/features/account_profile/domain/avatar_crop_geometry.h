#pragma once

#include "features/account_profile/domain/avatar_crop.h"

#include <QPointF>

#include <optional>

// What the crop editor shows: a square of side shortEdge / zoom around a centre in oriented
// source pixels, never leaving the source. Viewport coordinates have their origin at the
// viewport's top left; the viewport is a square of side V showing the crop square.
class AvatarCropGeometry final {
public:
    static constexpr double minZoom = 1;
    static constexpr double maxZoom = 4;

    AvatarCropGeometry(double sourceWidth, double sourceHeight, const AvatarCropSpec &spec);

    // Takes the zoom (clamped to 1..4) and the centre of a spec; the square's side always
    // follows from the zoom.
    void applySpec(const AvatarCropSpec &spec);

    [[nodiscard]] double zoom() const { return _zoom; }
    [[nodiscard]] QPointF center() const { return _center; }
    [[nodiscard]] double sourceWidth() const { return _width; }
    [[nodiscard]] double sourceHeight() const { return _height; }
    [[nodiscard]] double shortEdge() const;
    [[nodiscard]] double cropEdge() const { return shortEdge() / _zoom; }
    // Viewport pixels per source pixel.
    [[nodiscard]] double scale(double viewportSide) const { return viewportSide / cropEdge(); }
    [[nodiscard]] AvatarCropSpec cropSpec() const;

    // The slider zooms about the centre; a pointer or a pinch about its focal point, so that the
    // source point under it stays put unless clamping forbids it.
    void setZoom(double target, std::optional<QPointF> focal = std::nullopt, double viewportSide = 0);

    // A drag or pinch: the picture follows the focal point, then the zoom becomes the zoom at the
    // gesture's start times the gesture's scale.
    void beginGesture() { _gestureStartZoom = _zoom; }
    void updateGesture(QPointF focalDelta, double gestureScale, QPointF focal, double viewportSide);

    // A wheel notch: downward (positive delta, as scrolling down) zooms out by 0.9, upward in by
    // 1.1; horizontal scrolling does nothing.
    void wheel(double verticalDelta, QPointF pointer, double viewportSide);

private:
    [[nodiscard]] QPointF clamped(QPointF center, double edge) const;

    double _width;
    double _height;
    double _zoom = 1;
    QPointF _center;
    double _gestureStartZoom = 1;
};
