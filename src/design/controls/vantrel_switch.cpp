/*
 * Draws a checkable button as a sliding thumb on a pill and animates it when the checked state
 * changes. Qt's button holds the on/off state, while _position holds where the thumb is drawn, and
 * follow() brings the second to the first. Thumb and track colour both come from _position, so
 * they move together.
 */
#include "design/controls/vantrel_switch.h"

#include "design/controls/vantrel_control_tokens.h"
#include "design/motion/vantrel_curves.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_colors.h"

#include <QPainter>
#include <QPainterPath>

namespace {

namespace T = VantrelControlTokens;

constexpr QSizeF kTrack{44, 26};
constexpr double kThumb = 20;
constexpr QRgb kOffTrack = 0xFFC3D3E2;
constexpr QRgb kThumbShadow = 0x40214D7A;

} // namespace

VantrelSwitch::VantrelSwitch(const QString &key, QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(key);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The 52 width leaves 4 on each side of the track, enough for the focus ring, which reaches 3
    // beyond it.
    setFixedSize(sizeHint());
    _slide.setEasingCurve(VantrelCurves::easeOutCubic());
    connect(&_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _position = value.toDouble();
        update();
    });
    // A press toggles the button without checkStateSet (Qt blocks it while it clicks): the thumb
    // follows the toggle.
    connect(this, &QAbstractButton::toggled, this, [this] { follow(isVisible()); });
}

// Qt calls this from setChecked() even while the switch's signals are blocked, so the thumb moves
// then too.
void VantrelSwitch::checkStateSet()
{
    follow(isVisible());
}

// A switch not yet visible jumps to its place, as does one whose duration is 0.
void VantrelSwitch::follow(bool animate)
{
    const double target = isChecked() ? 1.0 : 0.0;
    const int ms = animate ? VantrelMotion::duration(this, T::stateChangeMs) : 0;
    // Stopped first, so that a slide still running cannot overwrite the new position.
    _slide.stop();
    if (ms == 0) {
        _position = target;
        update();
        return;
    }
    // Starting from the drawn position lets a change halfway through turn back from there without
    // a jump.
    _slide.setStartValue(_position);
    _slide.setEndValue(target);
    _slide.setDuration(ms);
    _slide.start();
}

bool VantrelSwitch::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

QColor VantrelSwitch::trackColor() const
{
    const QColor on = argb(isEnabled() ? T::accent : withOpacity(T::accent, 0.4));
    const QColor off = argb(isEnabled() ? kOffTrack : withOpacity(kOffTrack, 0.5));
    return lerpColor(off, on, _position);
}

void VantrelSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track((width() - kTrack.width()) / 2.0, (height() - kTrack.height()) / 2.0, kTrack.width(),
                       kTrack.height());
    QPainterPath pill;
    pill.addRoundedRect(track, kTrack.height() / 2, kTrack.height() / 2);
    painter.fillPath(pill, trackColor());
    if (hasFocus()) {
        painter.setPen(QPen(argb(withOpacity(T::accent, 0.5)), 2));
        // Drawn while the painter still has no brush, so only the outline appears. The radius
        // grows by the same 2 as the rectangle, which keeps the ring parallel to the pill.
        painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), kTrack.height() / 2 + 2, kTrack.height() / 2 + 2);
    }
    // The thumb keeps 3 from either end: 44 - 20 - 6 = 18 of travel, so its left edge runs from 3
    // to 21.
    const double travel = track.width() - kThumb - 6;
    const QRectF thumb(track.left() + 3 + travel * _position, track.center().y() - kThumb / 2, kThumb, kThumb);
    painter.setPen(Qt::NoPen);
    painter.setBrush(argb(kThumbShadow));
    // The shadow goes first and 1 lower, so the thumb covers all but its bottom rim.
    painter.drawEllipse(thumb.translated(0, 1));
    painter.setBrush(isEnabled() ? QColor(Qt::white) : QColor(0xF4, 0xF7, 0xFA));
    painter.drawEllipse(thumb);
}
