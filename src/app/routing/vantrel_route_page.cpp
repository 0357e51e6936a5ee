/*
 * Turns a route's motion into durations, curves and a starting offset.
 */
#include "app/routing/vantrel_route_page.h"

#include "design/motion/vantrel_curves.h"
#include "design/motion/vantrel_motion.h"

RouteTransitionSpec vantrelRouteTransition(VantrelRouteMotion motion, const QWidget *context)
{
    if (motion == VantrelRouteMotion::none || VantrelMotion::isReduced(context)) {
        // The default spec has zero durations, so animated() is false.
        return {};
    }
    const VantrelAnimationStyle style = VantrelMotion::routeTransitionStyle(context);
    RouteTransitionSpec spec;
    spec.inMs = style.open.durationMs;
    spec.outMs = style.close.durationMs;
    spec.inCurve = VantrelCurves::emphasisedEntrance();
    spec.outCurve = VantrelCurves::accelerateExit();
    if (motion == VantrelRouteMotion::forward) {
        // On a page of 1000 by 500 this starts 18 pixels right and 6 down.
        spec.slideFrom = QPointF(0.018, 0.012);
    }
    return spec;
}
