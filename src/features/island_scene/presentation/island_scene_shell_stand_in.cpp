/*
 * Paints a static picture of the scene from the inputs copied at construction: a vertical sea
 * gradient, then three nested ellipses for the island, and the island's name when there is a
 * bundle.
 */
#include "features/island_scene/presentation/island_scene_shell_stand_in.h"

#include "features/island_scene_model/domain/scene_bundle.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// The day palette's sea, shallows, grass, sand and roof colours.
constexpr QRgb deepSea = 0xFF5EAAA6;
constexpr QRgb sea = 0xFF77BFBA;
constexpr QRgb shallows = 0xFFA3D4C8;
constexpr QRgb grass = 0xFF8EB777;
constexpr QRgb sand = 0xFFE8D29B;
constexpr QRgb roof = 0xFF315A5A;
constexpr double islandWidthShare = 0.62;
constexpr double islandHeightFactor = 0.52;

} // namespace

IslandSceneShellStandIn::IslandSceneShellStandIn(const IslandSceneShellInputs &inputs, QWidget *parent)
    : QWidget(parent), _inputs(inputs)
{
    // The background is not cleared for this widget, so paintEvent must cover every pixel; its
    // gradient fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void IslandSceneShellStandIn::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient water(rect().topLeft(), rect().bottomLeft());
    water.setColorAt(0, QColor::fromRgba(sea));
    water.setColorAt(1, QColor::fromRgba(deepSea));
    painter.fillRect(rect(), water);

    // The size follows the width alone: a 1000 by 600 widget gives an island 620 wide and 322.4
    // high, with its top left corner at (190, 138.8).
    const double islandWidth = width() * islandWidthShare;
    const QRectF island(QPointF((width() - islandWidth) / 2, height() / 2.0 - islandWidth * islandHeightFactor / 2),
                        QSizeF(islandWidth, islandWidth * islandHeightFactor));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(shallows));
    // Back to front: each later ellipse is smaller and leaves a rim of the one before it showing.
    painter.drawEllipse(island.adjusted(-18, -12, 18, 12));
    painter.setBrush(QColor::fromRgba(sand));
    painter.drawEllipse(island);
    painter.setBrush(QColor::fromRgba(grass));
    painter.drawEllipse(island.adjusted(14, 10, -14, -10));

    if (_inputs.bundle) {
        painter.setPen(QColor::fromRgba(roof));
        QFont font = painter.font();
        font.setPixelSize(18);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.drawText(island, Qt::AlignCenter, _inputs.bundle->island.name);
    }
}
