/*
 * Supplies the layers between the island scene and its HUD: a gradient wash, a shadow layer and a
 * layer that closes an open menu when pressed. That last layer takes the mouse input itself, yet
 * keeps hover working below: each move looks up the widget underneath and sends it enter and leave
 * events. Leaving or hiding the layer ends the hover through the same function.
 */
#include "features/island_home/presentation/island_hud_backdrop.h"

#include "design/hud/vantrel_hud_shadow_layer.h"
#include "design/theme/vantrel_colors.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr QRgb kVignetteTop = 0x14173A5E;    // deep blue at 8 %
constexpr QRgb kVignetteBottom = 0x0FBFE6FF; // pale sky blue at 6 %
constexpr double kClearAt = 0.48;
constexpr QRgb kCompactTint = 0x1F000000; // black at 12 %

} // namespace

SceneViewWash islandSceneVignette()
{
    // The middle stop drops only the alpha: 0x14173A5E becomes 0x00173A5E, so the upper part fades
    // out without changing its hue.
    return SceneViewWash{{{0, SceneColor(kVignetteTop)},
                          {kClearAt, SceneColor(kVignetteTop & 0x00FFFFFF)},
                          {1, SceneColor(kVignetteBottom)}}};
}

VantrelHudShadowLayer *islandHudBackdrop(QWidget *parent)
{
    auto *layer = new VantrelHudShadowLayer(parent);
    layer->setObjectName(QStringLiteral("island-hud-backdrop"));
    return layer;
}

IslandHudDismissLayer::IslandHudDismissLayer(std::function<void()> dismiss, QWidget *parent)
    : QWidget(parent), _dismiss(std::move(dismiss))
{
    setObjectName(QStringLiteral("island-hud-outside-dismiss"));
    setAccessibleName(QStringLiteral("收起菜单"));
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, Qt reports moves only while a button is held, and the hover look-up needs
    // those without one.
    setMouseTracking(true);
}

void IslandHudDismissLayer::setTinted(bool tinted)
{
    if (tinted != _tinted) {
        _tinted = tinted;
        update();
    }
}

void IslandHudDismissLayer::paintEvent(QPaintEvent *)
{
    if (_tinted) {
        QPainter painter(this);
        painter.fillRect(rect(), argb(kCompactTint));
    }
}

void IslandHudDismissLayer::mousePressEvent(QMouseEvent *event)
{
    // Every tap is taken here: none reaches the scene underneath.
    event->accept();
    // Calls a copy, so the callable stays valid even if dismissing destroys this layer; nothing
    // after the call touches the layer.
    if (const auto dismiss = _dismiss) {
        dismiss();
    }
}

void IslandHudDismissLayer::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    // While a button is held the position is withheld, which ends the hover below for the length
    // of a drag.
    hoverThrough(event->buttons() == Qt::NoButton ? std::optional(event->globalPosition()) : std::nullopt);
}

void IslandHudDismissLayer::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    hoverThrough(std::nullopt);
}

void IslandHudDismissLayer::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A hidden layer gets no more moves, so without this the widget below would keep its hover
    // look.
    hoverThrough(std::nullopt);
}

void IslandHudDismissLayer::hoverThrough(std::optional<QPointF> global)
{
    QWidget *under = nullptr;
    if (global && isVisible()) {
        // The HUD (this layer's parent) and the layer step aside for the look-up only.
        QWidget *hud = parentWidget() ? parentWidget() : this;
        // widgetAt() skips widgets with this attribute. The HUD may already have it for its own
        // reasons, so its old value is saved and put back.
        const bool hudWasTransparent = hud->testAttribute(Qt::WA_TransparentForMouseEvents);
        hud->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
        under = QApplication::widgetAt(global->toPoint());
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        hud->setAttribute(Qt::WA_TransparentForMouseEvents, hudWasTransparent);
        // A hit on the HUD itself or inside it is dropped, so only widgets outside it get these
        // events.
        if (under && (under == hud || hud->isAncestorOf(under))) {
            under = nullptr;
        }
    }
    if (under == _hovered) {
        return;
    }
    // Cleared before the event is sent, so a handler that leads back here does not cause a second
    // leave.
    if (QWidget *left = _hovered) {
        _hovered = nullptr;
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(left, &leave);
    }
    _hovered = under;
    if (under) {
        // A widget is found only when a position was given, so global holds a value here.
        const QPointF local = under->mapFromGlobal(*global);
        QEnterEvent enter(local, under->window()->mapFromGlobal(*global), *global);
        QApplication::sendEvent(under, &enter);
        // This layer lies on top and its cursor is the one shown, so it borrows that of the widget
        // below.
        setCursor(under->cursor());
    } else {
        unsetCursor();
    }
}

void IslandHudDismissLayer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) {
        if (const auto dismiss = _dismiss) {
            dismiss();
        }
        event->accept();
        return;
    }
    // Other keys go to the base class, which leaves them unaccepted for the parent to handle.
    QWidget::keyPressEvent(event);
}
