/*
 * Computes the facet's four corners from the surface's size and fills them with a gradient that
 * fades away from the top right.
 */
#include "design/hud/hud_facet_light.h"

#include "design/theme/vantrel_colors.h"

#include <QLinearGradient>
#include <QPainter>

namespace {

constexpr double kHeightShare = 0.45;
constexpr double kMaxHeight = 84;
constexpr QRgb kLit = 0x68FFFFFF;
constexpr QRgb kFade = 0x0064B5ED;

} // namespace

QPolygonF HudFacetLight::facet(QSizeF size)
{
    const double w = size.width();
    // The depth is 45 % of the height up to 84: a height of 100 gives 45, while 200 would give 90
    // and is capped.
    const double f = std::clamp(kHeightShare * size.height(), 0.0, kMaxHeight);
    return QPolygonF{QPointF(0.54 * w, 0), QPointF(w, 0), QPointF(w, f), QPointF(0.79 * w, 0.64 * f)};
}

void HudFacetLight::paint(QPainter &painter, QSizeF size)
{
    const double f = std::clamp(kHeightShare * size.height(), 0.0, kMaxHeight);
    QLinearGradient light(QPointF(size.width(), 0), QPointF(0, f));
    light.setColorAt(0, argb(kLit));
    light.setColorAt(1, argb(kFade));
    light.setSpread(QGradient::PadSpread);
    // The caller's pen, brush and hints come back with restore().
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(light);
    painter.drawPolygon(facet(size));
    painter.restore();
}
