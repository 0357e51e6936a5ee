/*
 * Fills its whole rect with one colour, draws the travel visual over it while one is held that is
 * not disposed, and then calls onPainted, from which the map page resolves its paint waiters.
 */
#include "features/island_map/presentation/island_map_detached_surface.h"

#include "features/island_map/painting/island_map_painters.h"
#include "features/island_map/travel/island_travel_controller.h"

#include <QPainter>

IslandMapDetachedSurface::IslandMapDetachedSurface(SceneColor sea, QWidget *parent) : QWidget(parent), _sea(sea)
{
    setObjectName(QStringLiteral("island-map-render-surface-detached"));
    // Qt no longer erases the background first, so paintEvent has to fill the whole rect itself.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void IslandMapDetachedSurface::setVisual(std::shared_ptr<IslandTravelVisual> visual)
{
    _visual = std::move(visual);
    update();
}

void IslandMapDetachedSurface::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A disposed visual counts as none: neither its backdrop colour nor its picture is read.
    const bool held = _visual && !_visual->disposed();
    painter.fillRect(rect(), islandMapColor(held ? _visual->backdropColor() : _sea));
    if (held) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        paintIslandTravelVisual(painter, *_visual, QSizeF(size()), 1.0);
    }
    painter.end();
    if (onPainted) {
        onPainted();
    }
}
