/*
 * Shows the top of the router's stack and keeps one built page per page key. Each change of the
 * router runs sync, which builds the top page if needed, starts the transition, and then hides or
 * removes the others. The transition works on snapshots painted by an overlay above the real page,
 * which is already in place underneath.
 */
#include "app/routing/vantrel_router_view.h"

#include "app/routing/vantrel_route_page.h"

#include <QPainter>
#include <QResizeEvent>
#include <QVariantAnimation>

#include <QSet>

#include <algorithm>

VantrelRouterView::VantrelRouterView(VantrelRouter &router, QWidget *parent) : QWidget(parent), _router(&router)
{
    connect(&router, &VantrelRouter::changed, this, &VantrelRouterView::sync);
    sync();
}

QWidget *VantrelRouterView::currentPage() const
{
    return _pages.value(_topKey).data();
}

bool VantrelRouterView::isTransitioning() const
{
    return !_overlay.isNull();
}

void VantrelRouterView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_overlay) {
        _overlay->setGeometry(rect());
    }
    // Hidden pages are resized too, so they fit at once when they return to the top.
    for (const auto &page : std::as_const(_pages)) {
        if (page) {
            page->setGeometry(rect());
        }
    }
}

void VantrelRouterView::sync()
{
    if (!_router) {
        return;
    }
    const QList<RouteMatch> &stack = _router->stack();
    if (stack.isEmpty()) {
        return;
    }
    QSet<QString> keys;
    for (const RouteMatch &match : stack) {
        keys.insert(match.pageKey);
    }

    const QString previousTop = _topKey;
    QPointer<QWidget> previousPage = _pages.value(previousTop);
    const RouteMatch &top = stack.last();
    const RouteDefinition *route = _router->routeOf(top);

    _topKey = top.pageKey;
    QWidget *page = _pages.value(_topKey);
    // A page already built for this key is reused with its state; only a missing one is built.
    if (!page && route && route->build) {
        page = route->build(RoutePageContext{top, *_router, _router->frame(), this});
        if (page) {
            page->setParent(this);
            page->setGeometry(rect());
            _pages.insert(_topKey, page);
        }
    }
    // Must run before the loop below, which hides or removes the previous page: its snapshot is
    // taken only while it is visible.
    if (previousTop != _topKey && page) {
        const VantrelRouteMotion motion = route && route->motion ? route->motion(top) : VantrelRouteMotion::none;
        transition(previousPage, page, motion);
    }

    // Pages that left the stack go; the others below the top stay built but hidden.
    for (auto it = _pages.begin(); it != _pages.end();) {
        if (keys.contains(it.key())) {
            if (it.value() && it.key() != _topKey) {
                it.value()->hide();
            }
            ++it;
            continue;
        }
        if (QWidget *gone = it.value()) {
            gone->hide();
            // Deferred deletion keeps the page alive until control returns to the event loop, in
            // case its own handler caused this change.
            gone->deleteLater();
        }
        it = _pages.erase(it);
    }
    if (page) {
        page->show();
        if (_overlay) {
            _overlay->raise();
        }
    }
    if (previousTop != _topKey) {
        emit pageChanged();
    }
}

namespace {

// Paints the outgoing page fading out and the incoming one fading (and sliding) in, from
// snapshots: the pages themselves carry shadow effects that cannot be nested in an opacity effect.
class RouteTransitionOverlay final : public QWidget {
public:
    RouteTransitionOverlay(QWidget *parent, QPixmap from, QPixmap to, RouteTransitionSpec spec)
        : QWidget(parent), _from(std::move(from)), _to(std::move(to)), _spec(std::move(spec))
    {
        // Clicks pass through to the new page while the transition runs.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    void setElapsed(int ms)
    {
        _elapsed = ms;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The widget is declared opaque, so it must fill its whole area itself before drawing the
        // translucent snapshots.
        painter.fillRect(rect(), palette().window());
        // Each direction has its own progress on the shared clock: with 160 ms out and 260 ms in,
        // 80 ms gives 0.5 out and about 0.31 in. A zero duration counts as finished.
        const double out = _spec.outMs > 0 ? std::min(1.0, double(_elapsed) / _spec.outMs) : 1.0;
        const double in = _spec.inMs > 0 ? std::min(1.0, double(_elapsed) / _spec.inMs) : 1.0;
        if (!_from.isNull() && out < 1.0) {
            painter.setOpacity(1.0 - _spec.outCurve.valueForProgress(out));
            painter.drawPixmap(0, 0, _from);
        }
        const double shown = _spec.inCurve.valueForProgress(in);
        painter.setOpacity(std::clamp(shown, 0.0, 1.0));
        // The offset shrinks as the page appears: at a width of 1000, a start of 0.018 and half
        // shown, 9 pixels remain.
        const QPointF offset(_spec.slideFrom.x() * width() * (1.0 - shown), _spec.slideFrom.y() * height() * (1.0 - shown));
        painter.drawPixmap(offset, _to);
    }

private:
    QPixmap _from;
    QPixmap _to;
    RouteTransitionSpec _spec;
    int _elapsed = 0;
};

} // namespace

void VantrelRouterView::transition(QWidget *from, QWidget *to, VantrelRouteMotion motion)
{
    if (_overlay) {
        _overlay->deleteLater();
        // The old overlay is only deleted later, so the pointer is cleared now; otherwise
        // isTransitioning would still report it if no new overlay follows.
        _overlay.clear();
    }
    const RouteTransitionSpec spec = vantrelRouteTransition(motion, this);
    _inMs = spec.inMs;
    _outMs = spec.outMs;
    to->setGeometry(rect());
    to->raise();
    // The new page is already placed and raised, so returning here simply shows it without
    // animation. This also covers the sync from the constructor, before the view is visible.
    if (!spec.animated() || !isVisible() || width() <= 0 || height() <= 0) {
        return;
    }
    const QPixmap fromSnapshot = from && from->isVisible() ? from->grab() : QPixmap();
    const QPixmap toSnapshot = to->grab();
    auto *overlay = new RouteTransitionOverlay(this, fromSnapshot, toSnapshot, spec);
    overlay->setGeometry(rect());
    overlay->show();
    overlay->raise();
    _overlay = overlay;

    auto *animation = new QVariantAnimation(overlay);
    animation->setDuration(std::max(spec.inMs, spec.outMs));
    animation->setStartValue(0);
    // The value runs from 0 to the longer duration, so it equals the elapsed milliseconds; the
    // easing is applied in the overlay's paintEvent.
    animation->setEndValue(animation->duration());
    connect(animation, &QVariantAnimation::valueChanged, overlay,
            [overlay](const QVariant &value) { overlay->setElapsed(value.toInt()); });
    // The animation is a child of the overlay, so replacing the overlay midway also ends its
    // animation.
    connect(animation, &QVariantAnimation::finished, overlay, &QWidget::deleteLater);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
