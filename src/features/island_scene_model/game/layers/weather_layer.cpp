/*
 * Derives rain lines and a fog veil from the view model on each render and keeps no state of its
 * own. Rain goes straight onto the canvas, while the veil joins the game's queued washes; scene
 * time moves only the rain, and only when motion is allowed.
 */
#include "features/island_scene_model/game/layers/weather_layer.h"

#include "features/island_scene_model/game/layers/scene_layer_paint.h"
#include "features/island_scene_model/game/vantrel_island_game.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

using namespace scene_paint;

bool WeatherLayer::hasRain(const QString &weather) { return weather.contains(u"rain", Qt::CaseInsensitive); }

double WeatherLayer::fogAlpha(const QString &weather, int fogBasisPoints)
{
    const double base = weather.contains(u"fog", Qt::CaseInsensitive) ? 0.18 : 0.0;
    // Foggy text with 5000 basis points gives 0.18 + 0.11 = 0.29, cut to 0.28.
    return std::clamp(base + std::clamp(fogBasisPoints, 0, 10000) / 10000.0 * 0.22, 0.0, 0.28);
}

QPointF WeatherLayer::rainDrop(int i, const QSizeF &size, double t, bool motionAllowed)
{
    const double w = size.width();
    const double h = size.height();
    const double fall = motionAllowed ? std::fmod(48 * t, h + 60) : 0.0;
    // The extra 60 units hide the wrap: a top at -30 ends its line at -8, still above the canvas.
    // With h = 300, drop 0 at t = 10 has fallen 480, wraps at 360 to 120 and starts at y = 90.
    return QPointF(std::fmod(47.0 * i, w + 60) - 30, std::fmod(29.0 * i + fall, h + 60) - 30);
}

bool WeatherLayer::drawsAlikeAt(double) const
{
    return !hasRain(game().viewModel()->weather) || !game().motionPolicy().allowsAnimation();
}

void WeatherLayer::render(QPainter &canvas)
{
    VantrelIslandGame &g = game();
    const IslandSceneViewModel &model = *g.viewModel();
    const QSizeF size = g.sceneCanvasSize();
    const SceneVisualPalette &palette = g.visualPalette();
    if (hasRain(model.weather)) {
        // Washes queued so far belong under the rain, so they are laid before the first line.
        g.washes().flush(canvas);
        canvas.setRenderHint(QPainter::Antialiasing);
        canvas.setPen(pen(withAlpha(palette.highlight, 0.22), 1.2));
        const bool motion = g.motionPolicy().allowsAnimation();
        for (int i = 0; i < rainDrops; ++i) {
            const QPointF top = rainDrop(i, size, g.sceneClock(), motion);
            canvas.drawLine(top, top + QPointF(-10, 22));
        }
    }
    if (const double alpha = fogAlpha(model.weather, model.fogBasisPoints); alpha > 0) {
        const SceneColor fog = withAlpha(palette.sky, alpha);
        g.washes().add(canvas, QRectF(QPointF(0, 0), size), std::span(&fog, 1));
    }
}
