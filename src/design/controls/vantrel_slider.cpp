/*
 * Maps between a value in a real range and the x of a thumb, and turns mouse and keys into value
 * changes. User input goes through moveTo(), which calls setValue() to snap and clamp and then
 * emits valueChanged only if the stored value differs. Painting and hit testing share one
 * geometry, a track inset by half a thumb at each end.
 */
#include "design/controls/vantrel_slider.h"

#include "design/controls/vantrel_control_tokens.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

namespace T = VantrelControlTokens;

constexpr double kThumb = 18;
constexpr double kTrack = 4;
constexpr QRgb kRestTrack = 0xFFC3D3E2;

} // namespace

VantrelSlider::VantrelSlider(Options options, QWidget *parent) : QWidget(parent), _options(std::move(options))
{
    setObjectName(_options.key);
    setAccessibleName(_options.accessibleName);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Starts inside the range even where 0 lies outside it.
    _value = _options.minimum;
}

// Rounds to the nearest stop, counted from the minimum: in 1..5 with 4 divisions, 2.6 is 1.6 stops
// along, rounds to 2 and gives 3. Without divisions or with an empty range the value passes
// unchanged.
double VantrelSlider::snapped(double value) const
{
    const double span = _options.maximum - _options.minimum;
    if (_options.divisions <= 0 || span <= 0) {
        return value;
    }
    const double stop = std::round((value - _options.minimum) / span * _options.divisions);
    return _options.minimum + stop * span / _options.divisions;
}

double VantrelSlider::keyStep() const
{
    return _options.divisions > 0 ? (_options.maximum - _options.minimum) / _options.divisions : _options.step;
}

// Emits released even if the value was already there, and reports the stored value, not the one
// asked for.
void VantrelSlider::choose(double value)
{
    moveTo(value);
    emit released(_value);
}

void VantrelSlider::setValue(double value)
{
    // NaN becomes the minimum first, since std::clamp would let it through. Clamping comes after
    // snapping, as a value beyond the range snaps to a stop beyond it too. The minimum must not
    // exceed the maximum.
    const double clamped = std::clamp(snapped(std::isnan(value) ? _options.minimum : value), _options.minimum,
                                      _options.maximum);
    if (clamped == _value)
        return;
    _value = clamped;
    update();
}

// At width 160 in the range 0..1 the thumb's centre has 160 - 18 = 142 to travel, so 0.5 lands on
// 9 + 71 = 80.
int VantrelSlider::xFor(double value) const
{
    const double span = _options.maximum - _options.minimum;
    const double fraction = span > 0 ? (value - _options.minimum) / span : 0;
    const double left = kThumb / 2;
    const double usable = std::max(0.0, width() - kThumb);
    return int(std::lround(left + fraction * usable));
}

double VantrelSlider::valueAt(double x) const
{
    // The inverse of xFor, but it divides by the travel, so the floor here is 1 and not 0.
    const double usable = std::max(1.0, width() - kThumb);
    const double fraction = std::clamp((x - kThumb / 2) / usable, 0.0, 1.0);
    return _options.minimum + fraction * (_options.maximum - _options.minimum);
}

void VantrelSlider::moveTo(double value)
{
    const double before = _value;
    setValue(value);
    // Compared after snapping, so a drag that stays within the same stop reports nothing.
    if (_value != before)
        emit valueChanged(_value);
}

void VantrelSlider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    const double cy = height() / 2.0;
    const QRectF track(kThumb / 2, cy - kTrack / 2, std::max(0.0, width() - kThumb), kTrack);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(enabled ? kRestTrack : T::disabledFill));
    painter.drawRoundedRect(track, kTrack / 2, kTrack / 2);
    const double x = xFor(_value);
    painter.setBrush(QColor::fromRgba(enabled ? T::accent : T::disabledInk));
    painter.drawRoundedRect(QRectF(track.left(), track.top(), x - track.left(), kTrack), kTrack / 2, kTrack / 2);
    painter.setBrush(Qt::white);
    painter.setPen(QPen(QColor::fromRgba(enabled ? T::accent : T::disabledInk), hasFocus() ? 3 : 2));
    // The radius of 8 plus half the 2 wide pen makes 9, so the ring's outer edge measures kThumb
    // across.
    painter.drawEllipse(QPointF(x, cy), kThumb / 2 - 1, kThumb / 2 - 1);
}

void VantrelSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    _dragging = true;
    // A press anywhere moves the thumb there at once; released waits for the button to come up.
    moveTo(valueAt(event->position().x()));
}

void VantrelSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (_dragging)
        moveTo(valueAt(event->position().x()));
}

void VantrelSlider::mouseReleaseEvent(QMouseEvent *event)
{
    if (!_dragging || event->button() != Qt::LeftButton)
        return;
    _dragging = false;
    moveTo(valueAt(event->position().x()));
    emit released(_value);
}

void VantrelSlider::keyPressEvent(QKeyEvent *event)
{
    double next = _value;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down: next -= keyStep(); break;
    case Qt::Key_Right:
    case Qt::Key_Up: next += keyStep(); break;
    case Qt::Key_Home: next = _options.minimum; break;
    case Qt::Key_End: next = _options.maximum; break;
    default: QWidget::keyPressEvent(event); return;
    }
    // The step may overshoot either end, as setValue() clamps it. At an end valueChanged stays
    // silent, but released is still emitted.
    moveTo(next);
    emit released(_value);
}
