/*
 * Answers how long and along which curve a widget's animations run, looking up the reduced-motion
 * choice on each call. A source is held in a dynamic property of a widget, and the lookup climbs
 * the parent chain until it meets one. The style builders use the same lookup, so a reduced
 * context gives zero durations whose curves are still set.
 */
#include "design/motion/vantrel_motion.h"

#include "design/motion/vantrel_curves.h"

#include <QMetaType>
#include <QVariant>
#include <QWidget>

Q_DECLARE_METATYPE(std::shared_ptr<const ReducedMotionSource>)

namespace {

constexpr char kSourceProperty[] = "vantrelReducedMotionSource";

} // namespace

QEasingCurve VantrelCurves::cubic(double x1, double y1, double x2, double y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

bool VantrelMotion::isReduced(const QWidget *context)
{
    if (context == nullptr) {
        return false;
    }
    for (const QWidget *w = context; w != nullptr; w = w->parentWidget()) {
        const QVariant value = w->property(kSourceProperty);
        // The nearest attached value decides, even one holding a null pointer: that counts as not
        // reduced and asks neither the ancestors nor the system.
        if (value.isValid()) {
            const auto source = value.value<std::shared_ptr<const ReducedMotionSource>>();
            return source && source->reducesMotion();
        }
    }
    return SystemReducedMotionSource().reducesMotion();
}

int VantrelMotion::duration(const QWidget *context, int durationMs)
{
    return isReduced(context) ? 0 : durationMs;
}

VantrelAnimationStyle VantrelMotion::menuAnimationStyle(const QWidget *context)
{
    return {{duration(context, openDurationMs), VantrelCurves::emphasisedEntrance()},
            {duration(context, closeDurationMs), VantrelCurves::accelerateExit()}};
}

VantrelAnimationStyle VantrelMotion::hudMenuAnimationStyle(const QWidget *context)
{
    VantrelAnimationStyle style = menuAnimationStyle(context);
    style.open.curve = VantrelCurves::hudEntrance();
    return style;
}

VantrelAnimationStyle VantrelMotion::routeTransitionStyle(const QWidget *context)
{
    return menuAnimationStyle(context);
}

void VantrelMotion::attachSource(QWidget *widget, std::shared_ptr<const ReducedMotionSource> source)
{
    widget->setProperty(kSourceProperty, QVariant::fromValue(std::move(source)));
}

void VantrelMotion::detachSource(QWidget *widget)
{
    // Setting an invalid QVariant removes a dynamic property, so isReduced() climbs past this
    // widget again.
    widget->setProperty(kSourceProperty, QVariant());
}
