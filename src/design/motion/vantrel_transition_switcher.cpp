/*
 * Stacks the incoming child over the outgoing one and animates both at once, each with its own
 * effect and animation. A replaced child stays a direct child of the widget, marked by a property,
 * until its exit ends and deletes it. Quick changes of key can therefore leave several fading,
 * while _current refers to the newest.
 */
#include "design/motion/vantrel_transition_switcher.h"

#include "design/motion/scale_opacity_effect.h"
#include "design/motion/vantrel_curves.h"

#include <QResizeEvent>
#include <QVariantAnimation>

namespace {

constexpr QPointF kVerticalSlide{0, 0.025};
constexpr QPointF kHorizontalSlide{0.035, 0};
constexpr char kOutgoingProperty[] = "vantrelSwitcherOutgoing";
constexpr char kAnimationName[] = "vantrel-switcher-animation";

} // namespace

VantrelTransitionSwitcher::VantrelTransitionSwitcher(Options options, QWidget *parent)
    : QWidget(parent)
    , _options(options)
{
}

QPointF VantrelTransitionSwitcher::slideOffset(VantrelMotionAxis axis)
{
    switch (axis) {
    case VantrelMotionAxis::vertical: return kVerticalSlide;
    case VantrelMotionAxis::horizontal: return kHorizontalSlide;
    case VantrelMotionAxis::none: break;
    }
    return {};
}

int VantrelTransitionSwitcher::outgoingCount() const
{
    int count = 0;
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        count += child->property(kOutgoingProperty).toBool() ? 1 : 0;
    }
    return count;
}

void VantrelTransitionSwitcher::setChild(QWidget *child, const QString &key, bool animated)
{
    // _current is a QPointer, so if the shown child was deleted elsewhere, the same key is
    // accepted again and its child appears without a transition. Past this check `child` must not
    // be null.
    if (_current && key == _key) {
        delete child;
        return;
    }
    QWidget *previous = _current;
    _current = child;
    _key = key;
    child->setParent(this);
    child->setGeometry(rect());
    // Changing the parent hides a widget, so it has to be shown again after setParent().
    child->show();
    child->raise();
    // The first child is simply there: only a change of child is a transition.
    if (previous == nullptr) {
        return;
    }
    if (!animated || VantrelMotion::isReduced(this)) {
        delete previous;
        return;
    }
    previous->setProperty(kOutgoingProperty, true);
    previous->setAttribute(Qt::WA_TransparentForMouseEvents);
    animate(previous, false);
    animate(child, true);
}

void VantrelTransitionSwitcher::animate(QWidget *child, bool forward)
{
    // A child replaced while it still comes in: its entrance stops first, since setting the new
    // effect deletes the one the entrance writes to.
    for (auto *running : child->findChildren<QVariantAnimation *>(QLatin1String(kAnimationName),
                                                                  Qt::FindDirectChildrenOnly)) {
        // Disconnecting drops the finished handler too, which would otherwise clear the effect
        // that the exit is about to use.
        running->disconnect(child);
        running->stop();
    }
    auto *effect = new ScaleOpacityEffect(child);
    child->setGraphicsEffect(effect);
    const QPointF offset = slideOffset(_options.axis);
    // The offset shrinks as the value grows: on the horizontal axis it is 0.035 at 0, 0.0175 at
    // 0.5 and 0 at 1. An exit runs the value backwards, so the child leaves towards the side it
    // would enter from.
    const auto apply = [effect, offset](double value) {
        effect->setOpacity(value);
        effect->setFractionalOffset(offset * (1 - value));
    };
    // The child is already visible, so its first state is set before the animation starts.
    apply(forward ? 0.0 : 1.0);
    auto *animation = new QVariantAnimation(child);
    animation->setObjectName(QLatin1String(kAnimationName));
    animation->setStartValue(forward ? 0.0 : 1.0);
    animation->setEndValue(forward ? 1.0 : 0.0);
    animation->setDuration(forward ? _options.forwardMs : _options.reverseMs);
    animation->setEasingCurve(forward ? VantrelCurves::emphasisedEntrance() : VantrelCurves::accelerateExit());
    connect(animation, &QVariantAnimation::valueChanged, child, [apply](const QVariant &v) { apply(v.toDouble()); });
    connect(animation, &QVariantAnimation::finished, child, [child, forward] {
        if (forward) {
            child->setGraphicsEffect(nullptr);
        } else {
            // The animation is a child of this widget and is still emitting its signal, so the
            // deletion must wait for the event loop.
            child->deleteLater();
        }
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void VantrelTransitionSwitcher::resizeEvent(QResizeEvent *event)
{
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        child->setGeometry(QRect(QPoint(0, 0), event->size()));
    }
    QWidget::resizeEvent(event);
}
