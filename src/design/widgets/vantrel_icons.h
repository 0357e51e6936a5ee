#pragma once

// The client's icon glyphs, drawn as simple strokes in the colour asked for.

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

enum class VantrelIcon {
    back,
    refresh,
    help,
    cloudSync,
    cloudDone,
    cloudOff,
    errorOutline,
    soundWave,
    sensors,
    park,
    more,
    travel,
};

namespace VantrelIcons {

void paint(QPainter &painter, VantrelIcon icon, const QRectF &box, const QColor &color);
[[nodiscard]] QIcon icon(VantrelIcon icon, const QColor &color, int size = 24);

} // namespace VantrelIcons
