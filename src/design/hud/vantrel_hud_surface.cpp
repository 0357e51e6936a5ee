/*
 * Draws the glass of a HUD surface and gives its content a theme derived for the surface's style.
 * The theme is installed on the inner holder, which contains the content. At rest, paintEvent()
 * draws a pixmap kept by VantrelHudGlass; during a style change it paints each frame directly,
 * blending from _fromStyle to _style by _progress. Widgets inside find the style by climbing to
 * the nearest surface.
 */
#include "design/hud/vantrel_hud_surface.h"

#include "design/hud/hud_facet_light.h"
#include "design/hud/hud_theme_cache.h"
#include "design/motion/vantrel_curves.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr QRgb kSurfaceWhite = 0xFFFFFFFF;
constexpr QRgb kSurfaceMist = 0xFFC9E8FF;
constexpr double kTopLighten = 0.42;
constexpr double kMiddleStop = 0.58;
constexpr double kBottomMist = 0.13;
constexpr double kHighlightInset = 8;
constexpr double kHighlightEndOpacity = 0.35;

// The glass: the fill's three stops from the top left, the facet light, the highlight along the
// top and the hairline border.
void paintSurface(QPainter &painter, QSize size, const std::array<QColor, 3> &stops, const QColor &highlight,
                  const QColor &border)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, the 1 px border covers whole pixels and stays within the
    // widget.
    const QRectF box = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, VantrelHudSurface::cornerRadius, VantrelHudSurface::cornerRadius);
    // The clip keeps fill, facets and highlight inside the rounding. It is lifted before the
    // border, whose stroke is centred on the same path and would lose its outer half.
    painter.save();
    painter.setClipPath(shape);
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, stops[0]);
    fill.setColorAt(kMiddleStop, stops[1]);
    fill.setColorAt(1, stops[2]);
    painter.fillPath(shape, fill);
    HudFacetLight::paint(painter, size);
    // For a width of 200 the line runs from 8 to 192, with its full colour at 100. setAlphaF()
    // replaces the alpha, so the right end has 0.35 whatever the highlight's own alpha is.
    QLinearGradient line(QPointF(kHighlightInset, 0), QPointF(size.width() - kHighlightInset, 0));
    QColor start = highlight;
    start.setAlphaF(0);
    QColor end = highlight;
    end.setAlphaF(float(kHighlightEndOpacity));
    line.setColorAt(0, start);
    line.setColorAt(0.5, highlight);
    line.setColorAt(1, end);
    painter.fillRect(QRectF(kHighlightInset, 0, size.width() - 2 * kHighlightInset, 1), line);
    painter.restore();
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

std::array<QColor, 3> stopsOf(const QColor &surface)
{
    return {lerpColor(surface, argb(kSurfaceWhite), kTopLighten), surface, lerpColor(surface, argb(kSurfaceMist), kBottomMist)};
}

} // namespace

VantrelHudSurface::VantrelHudSurface(QWidget *content, VantrelHudSurfaceStyle style, QMargins padding, QWidget *parent)
    : QWidget(parent)
    , _style(style)
    , _fromStyle(style)
    , _holder(new QWidget(this))
    , _content(content)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_holder);
    auto *inner = new QVBoxLayout(_holder);
    inner->setContentsMargins(padding);
    if (content != nullptr) {
        inner->addWidget(content);
    }
    setCastsShadow(true);

    _change.setStartValue(0.0);
    _change.setEndValue(1.0);
    _change.setEasingCurve(VantrelCurves::hudEntrance());
    connect(&_change, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _progress = v.toDouble();
        update();
    });
    applyTheme();
}

void VantrelHudSurface::setCastsShadow(bool casts)
{
    if (!casts) {
        // Gone rather than disabled: children with effects of their own (press feedback) then
        // paint as anywhere else.
        setGraphicsEffect(nullptr);
        return;
    }
    // A widget holds one effect at a time, so a repeated call keeps the present one, and just the
    // first shadow of the set is used.
    if (graphicsEffect()) {
        return;
    }
    const HudShadow &shadow = HudSurfaceVisuals::resolve(_style).shadows[0];
    auto *effect = new QGraphicsDropShadowEffect(this);
    effect->setColor(argb(shadow.color));
    effect->setOffset(shadow.offset);
    effect->setBlurRadius(shadow.blurRadius);
    setGraphicsEffect(effect);
}

void VantrelHudSurface::applyTheme()
{
    // Both lookups start at the parent, so the base is the theme around this surface. With a
    // cache, surfaces of equal base and style share one theme object.
    const std::shared_ptr<const VantrelTheme> base = VantrelTheme::of(parentWidget());
    if (const std::shared_ptr<HudThemeCache> cache = HudThemeCache::of(parentWidget())) {
        _hudTheme = cache->themeFor(base, _style);
    } else {
        _hudTheme = std::make_shared<const VantrelTheme>(
            HudThemeCache::createTheme(*base, HudSurfaceVisuals::resolve(_style)));
    }
    VantrelTheme::install(_holder, _hudTheme);
}

void VantrelHudSurface::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ParentChange) {
        applyTheme();
    }
    QWidget::changeEvent(event);
}

void VantrelHudSurface::setSurfaceStyle(VantrelHudSurfaceStyle style)
{
    if (style == _style) {
        return;
    }
    // The old style must be saved as the start of the blend before it is overwritten, and
    // applyTheme() needs the new one.
    _fromStyle = _style;
    _style = style;
    applyTheme();
    const int ms = VantrelMotion::duration(this, styleChangeMs);
    _change.stop();
    if (ms == 0) {
        _progress = 1;
    } else {
        _progress = 0;
        _change.setDuration(ms);
        _change.start();
    }
    // Children such as dividers read the style while painting, so they need a repaint to show the
    // new one.
    for (QWidget *child : findChildren<QWidget *>()) {
        child->update();
    }
    update();
    emit styleChanged(style);
}

// The member pointer lets one blend serve different colour fields. Before the first change both
// styles are equal, so the progress makes no difference.
QColor VantrelHudSurface::shown(QRgb HudSurfaceVisuals::*member) const
{
    return lerpColor(argb(HudSurfaceVisuals::resolve(_fromStyle).*member),
                     argb(HudSurfaceVisuals::resolve(_style).*member), _progress);
}

std::array<QColor, 3> VantrelHudSurface::fillStops() const
{
    return stopsOf(shown(&HudSurfaceVisuals::surface));
}


void VantrelHudSurface::paintGlass(QPainter &painter, QSize size, VantrelHudSurfaceStyle style)
{
    const HudSurfaceVisuals &visuals = HudSurfaceVisuals::resolve(style);
    paintSurface(painter, size, stopsOf(argb(visuals.surface)), argb(visuals.highlight), argb(visuals.border));
}

void VantrelHudSurface::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The colours differ from frame to frame here, so a kept pixmap would not help. The repaint
    // asked for by the last value comes after the animation has stopped and uses the pixmap again.
    if (_change.state() == QAbstractAnimation::Running) {
        paintSurface(painter, size(), fillStops(), shown(&HudSurfaceVisuals::highlight),
                     shown(&HudSurfaceVisuals::border));
        return;
    }
    _glass.paint(painter, *this, _style);
}

void VantrelHudGlass::paint(QPainter &painter, const QWidget &widget, VantrelHudSurfaceStyle style)
{
    const qreal ratio = widget.devicePixelRatioF();
    const QSize size = widget.size();
    // Sizes are compared in rounded logical pixels because a fractional ratio does not convert
    // back exactly: a width of 101 at 1.25 becomes 126 device pixels, which is 100.8 and rounds to
    // 101.
    if (_pixmap.isNull() || _style != style || _pixmap.devicePixelRatio() != ratio ||
        _pixmap.deviceIndependentSize().toSize() != size) {
        _pixmap = QPixmap(size * ratio);
        _pixmap.setDevicePixelRatio(ratio);
        // A new pixmap's content is undefined, and the corners outside the rounding must stay
        // see-through.
        _pixmap.fill(Qt::transparent);
        QPainter glass(&_pixmap);
        VantrelHudSurface::paintGlass(glass, size, style);
        _style = style;
    }
    painter.drawPixmap(0, 0, _pixmap);
}

std::optional<VantrelHudSurfaceStyle> VantrelHudSurfaceStyleScope::maybeOf(const QWidget *context)
{
    // Starts at the context itself, so a surface yields its own style, and among nested surfaces
    // the innermost wins.
    for (const QWidget *w = context; w != nullptr; w = w->parentWidget()) {
        if (const auto *surface = qobject_cast<const VantrelHudSurface *>(w)) {
            return surface->surfaceStyle();
        }
    }
    return std::nullopt;
}
