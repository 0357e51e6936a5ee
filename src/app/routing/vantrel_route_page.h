#pragma once

#include "core/routing/vantrel_router.h"

#include <QEasingCurve>
#include <QPointF>

class QWidget;

// How a routed page comes and goes: 260 ms in, 160 ms out (fading in on the emphasised entrance
// curve and out on the accelerate curve; `forward` also slides in from 1.8 % / 1.2 % of its own
// size), and no transition at all when the system asks to reduce motion.
struct RouteTransitionSpec {
    int inMs = 0;
    int outMs = 0;
    QEasingCurve inCurve;
    QEasingCurve outCurve;
    // Offset the page starts at, as a fraction of its own size.
    QPointF slideFrom;

    [[nodiscard]] bool animated() const { return inMs > 0 || outMs > 0; }
};

[[nodiscard]] RouteTransitionSpec vantrelRouteTransition(VantrelRouteMotion motion, const QWidget *context);
