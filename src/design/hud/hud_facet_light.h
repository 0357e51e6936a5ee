#pragma once

// The light facet in the top right corner of every HUD surface: a quadrilateral lit by a
// gradient from the top right, depending only on the surface's size.

#include <QPolygonF>
#include <QSizeF>

class QPainter;

namespace HudFacetLight {

[[nodiscard]] QPolygonF facet(QSizeF size);
void paint(QPainter &painter, QSizeF size);

} // namespace HudFacetLight
