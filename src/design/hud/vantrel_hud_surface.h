#pragma once

// VantrelHudSurface: the translucent glass card of everything that floats over a scene or the
// map (identity chip, top actions, rail, side panels, menus, notices, legend). Its look comes
// from one of seven styles; its content gets the HUD theme of the base theme and style (from
// the window's HudThemeCache) and the default ink colour. Changing the style animates colours
// over 130 ms (zero under reduced motion) and emits styleChanged; setting the same style does
// nothing.
//
//   auto *chip = new VantrelHudSurface(row, VantrelHudSurfaceStyle::identity, QMargins(12, 8, 12, 8));
//   VantrelHudSurfaceStyleScope::maybeOf(someChildOfRow);   // identity

#include "design/hud/hud_surface_visuals.h"
#include "design/hud/vantrel_hud_surface_style.h"

#include <QPixmap>
#include <QVariantAnimation>
#include <QWidget>

#include <memory>
#include <optional>

class QPainter;
struct VantrelTheme;

// The glass of a style at rest over one widget, painted once per size, pixel ratio and style:
// what floats over a scene is repainted with every frame of the scene under it.
class VantrelHudGlass final {
public:
    void paint(QPainter &painter, const QWidget &widget, VantrelHudSurfaceStyle style);

private:
    QPixmap _pixmap;
    VantrelHudSurfaceStyle _style{};
};

class VantrelHudSurface final : public QWidget {
    Q_OBJECT

public:
    static constexpr double cornerRadius = 24;
    static constexpr int styleChangeMs = 130;

    VantrelHudSurface(QWidget *content, VantrelHudSurfaceStyle style, QMargins padding = {}, QWidget *parent = nullptr);

    // The glass of `style` at rest over a widget of `size`: what a surface paints, for widgets that
    // lay their own content out on it (a dialog card, a notice card).
    static void paintGlass(QPainter &painter, QSize size, VantrelHudSurfaceStyle style);

    void setSurfaceStyle(VantrelHudSurfaceStyle style);
    // Off: the surface draws no shadow of its own (a VantrelHudShadowLayer below paints it).
    void setCastsShadow(bool casts);
    [[nodiscard]] VantrelHudSurfaceStyle surfaceStyle() const { return _style; }
    [[nodiscard]] std::shared_ptr<const VantrelTheme> hudTheme() const { return _hudTheme; }
    [[nodiscard]] QWidget *content() const { return _content; }
    // The fill gradient's three stops of the shown (possibly animating) surface colour.
    [[nodiscard]] std::array<QColor, 3> fillStops() const;
    // The duration of the running style change, 0 when none runs.
    [[nodiscard]] int runningChangeMs() const
    {
        return _change.state() == QAbstractAnimation::Running ? _change.duration() : 0;
    }

signals:
    void styleChanged(VantrelHudSurfaceStyle style);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyTheme();
    [[nodiscard]] QColor shown(QRgb HudSurfaceVisuals::*member) const;

    VantrelHudSurfaceStyle _style;
    VantrelHudSurfaceStyle _fromStyle;
    QWidget *_holder;
    QWidget *_content;
    std::shared_ptr<const VantrelTheme> _hudTheme;
    QVariantAnimation _change;
    double _progress = 1;
    VantrelHudGlass _glass;
};

class VantrelHudSurfaceStyleScope final {
public:
    // The style of the nearest enclosing HUD surface; none outside any.
    [[nodiscard]] static std::optional<VantrelHudSurfaceStyle> maybeOf(const QWidget *context);
};
