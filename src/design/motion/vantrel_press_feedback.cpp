/*
 * Turns the mouse and hover events of a wrapped child into a scale and an opacity drawn by a
 * graphics effect. The event filter passes them to a state object whose setters report whether a
 * flag changed, and only a change calls animate(). That reads the targets from the state and
 * restarts both animations from what is drawn at that moment.
 */
#include "design/motion/vantrel_press_feedback.h"

#include "design/motion/scale_opacity_effect.h"
#include "design/motion/vantrel_curves.h"
#include "design/motion/vantrel_motion.h"

#include <QEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

constexpr int kPressMs = 90;
constexpr int kSettleMs = 160;
constexpr int kOpacityMs = 90;
constexpr double kPressedOpacity = 0.94;

} // namespace

bool VantrelPressFeedbackState::pointerDown(Qt::MouseButtons buttons)
{
    // The comparison is exact, so the left button must be the only one held: a left press while
    // the right button is down reports both and is refused.
    if (!_options.enabled || buttons != Qt::LeftButton || _pressed) {
        return false;
    }
    _pressed = true;
    return true;
}

bool VantrelPressFeedbackState::pointerUp()
{
    const bool changed = _pressed;
    _pressed = false;
    return changed;
}

bool VantrelPressFeedbackState::enter()
{
    if (!tracksHover() || !_options.enabled || _hovered) {
        return false;
    }
    _hovered = true;
    return true;
}

bool VantrelPressFeedbackState::leave()
{
    // Unlike enter(), this works while disabled. The hover flag survives setEnabled(false), and a
    // pointer that left meanwhile would otherwise leave the child enlarged once it is enabled
    // again.
    if (!tracksHover() || !_hovered) {
        return false;
    }
    _hovered = false;
    return true;
}

bool VantrelPressFeedbackState::setEnabled(bool enabled)
{
    if (enabled == _options.enabled) {
        return false;
    }
    _options.enabled = enabled;
    if (!enabled) {
        _pressed = false;
    }
    return true;
}

// A press outranks hover. With pressedScale 0.98 and hoverScale 1.025, the target goes to 1.025 on
// entering, 0.98 on pressing, 1.025 on releasing inside and 1 on leaving.
double VantrelPressFeedbackState::targetScale(bool reduced) const
{
    if (reduced || !_options.enabled) {
        return 1.0;
    }
    if (_pressed) {
        return _options.pressedScale;
    }
    if (_hovered) {
        return _options.hoverScale;
    }
    return 1.0;
}

// Takes no reduced flag: the dimming still marks a press under reduced motion, and animate()
// merely applies it without a fade.
double VantrelPressFeedbackState::targetOpacity() const
{
    return _options.enabled && _pressed ? kPressedOpacity : 1.0;
}

VantrelPressFeedback::VantrelPressFeedback(QWidget *child, Options options, QWidget *parent)
    : QWidget(parent)
    , _child(child)
    , _effect(new ScaleOpacityEffect(this))
    , _state(options)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    _effect->setAnchor(Qt::AlignCenter);
    // The child owns the effect from here on. Giving the child another graphics effect would
    // delete this one while _effect still points to it.
    child->setGraphicsEffect(_effect);
    child->installEventFilter(this);
    if (_state.tracksHover()) {
        child->setAttribute(Qt::WA_Hover);
    }
    _scale.setStartValue(1.0);
    _scale.setEndValue(1.0);
    _opacity.setStartValue(1.0);
    _opacity.setEndValue(1.0);
    connect(&_scale, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { _effect->setScale(value.toDouble()); });
    connect(&_opacity, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { _effect->setOpacity(value.toDouble()); });
}

void VantrelPressFeedback::setFeedbackEnabled(bool enabled)
{
    if (_state.setEnabled(enabled)) {
        animate();
    }
}

double VantrelPressFeedback::currentScale() const
{
    return _effect->scale();
}

double VantrelPressFeedback::currentOpacity() const
{
    return _effect->opacity();
}

bool VantrelPressFeedback::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _child) {
        bool changed = false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            changed = _state.pointerDown(static_cast<QMouseEvent *>(event)->buttons());
            break;
        case QEvent::MouseButtonRelease:
        case QEvent::TouchCancel:
        // A child hidden while pressed may never get its release, so hiding ends the press as
        // well.
        case QEvent::Hide:
            changed = _state.pointerUp();
            break;
        case QEvent::Enter:
        // With WA_Hover set, one crossing can deliver both kinds of event; the second finds the
        // flag already set and starts nothing.
        case QEvent::HoverEnter:
            changed = _state.enter();
            break;
        case QEvent::Leave:
        case QEvent::HoverLeave:
            changed = _state.leave();
            break;
        default:
            break;
        }
        if (changed) {
            animate();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void VantrelPressFeedback::animate()
{
    const bool reduced = VantrelMotion::isReduced(this);
    const double scale = _state.targetScale(reduced);
    const double opacity = _state.targetOpacity();
    const bool pressed = _state.options().enabled && _state.pressed();
    const int scaleMs = reduced ? 0 : (pressed ? kPressMs : kSettleMs);
    const int opacityMs = VantrelMotion::duration(this, kOpacityMs);

    _scale.stop();
    if (scaleMs == 0) {
        _effect->setScale(scale);
    } else {
        // Starting from the drawn scale keeps a reversal smooth: a release when the press has only
        // reached 0.985 settles from 0.985, not from pressedScale.
        _scale.setStartValue(_effect->scale());
        _scale.setEndValue(scale);
        _scale.setDuration(scaleMs);
        _scale.setEasingCurve(pressed ? VantrelCurves::easeOutCubic() : VantrelCurves::emphasisedEntrance());
        _scale.start();
    }
    _opacity.stop();
    if (opacityMs == 0) {
        _effect->setOpacity(opacity);
    } else {
        _opacity.setStartValue(_effect->opacity());
        _opacity.setEndValue(opacity);
        _opacity.setDuration(opacityMs);
        _opacity.setEasingCurve(VantrelCurves::easeOut());
        _opacity.start();
    }
}
