#pragma once

// The console's glyphs, drawn as simple outlined strokes in the colour asked for.

#include "features/ops/admin_ui/ops_navigation.h"

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

void paintOpsIcon(QPainter &painter, OpsIconName icon, const QRectF &box, const QColor &color);
[[nodiscard]] QIcon opsIcon(OpsIconName icon, const QColor &color, int size = 20);
