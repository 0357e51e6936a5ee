#pragma once

// The client's own mark: an island in a sea-blue tile (a sand shore, a green hill with a tree
// and a wave below), drawn with QPainter at any size. The window carries it (icon()), and the
// Windows build compiles it into the executable's resources (icoFile(), written at build time by
// vantrel_make_app_icon).

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QRectF>

class QPainter;

namespace VantrelAppIcon {

// The sizes an icon file and the window icon carry.
[[nodiscard]] QList<int> standardSizes();

void paint(QPainter &painter, const QRectF &box);
// The mark on a transparent square of `size` pixels.
[[nodiscard]] QImage image(int size);
[[nodiscard]] QIcon icon();
// A Windows icon file holding one PNG image per size.
[[nodiscard]] QByteArray icoFile(const QList<int> &sizes = standardSizes());

} // namespace VantrelAppIcon
