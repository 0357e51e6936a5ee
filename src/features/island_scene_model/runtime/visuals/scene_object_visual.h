#pragma once

// SceneObjectVisualSpec: how one kind of scene object is drawn: its size at scale 1, the clamps
// of its scaled size, the anchor that sits on its scene position, and its painter.
//
// A caller translates the canvas to the object's position, rotates it by the object's rotation
// and calls the painter with the local bounds of the resolved size:
//
//   const SceneObjectVisualSpec spec = SceneObjectVisualRegistry::forBuilding(building);
//   const QSizeF size = SceneObjectVisualRegistry::buildingSize(building);
//   canvas.save();
//   canvas.translate(position);
//   canvas.rotate(building.rotation);
//   spec.painter(canvas, spec.localBounds(size), context);
//   canvas.restore();
//
// A painter draws inside and slightly around its rectangle (shadows and outlines reach a few
// pixels past it), reads only its three arguments, keeps no state, and leaves the canvas as it
// found it. An empty, non-finite or absurdly large (beyond 100 000 units) rectangle draws nothing.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

class QPainter;
struct SceneObjectPaintContext;

using SceneObjectPainter = void (*)(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context);

struct SceneObjectVisualSpec final {
    static constexpr QPointF standingAnchor{0.5, 0.72};

    QSizeF baseSize;
    QSizeF minSize;
    QSizeF maxSize;
    QPointF anchor = standingAnchor;
    SceneObjectPainter painter = nullptr;

    // Each axis on its own: clamp(base x factor, min, max). A NaN factor counts as 1.
    [[nodiscard]] QSizeF resolveSize(double widthFactor, double heightFactor) const;
    // The rectangle with the anchor at the origin: left -0.5 w, top -0.72 h. A negative or
    // non-finite dimension becomes 0, so painters draw nothing for it.
    [[nodiscard]] QRectF localBounds(const QSizeF &size) const;
};
