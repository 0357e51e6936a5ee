/*
 * Paints a bar on a track and runs the animation behind the moving segment. An empty _value means
 * indeterminate: the sweep then starts at once or after _delay, and only while the widget is
 * visible. Setting a value or hiding the widget stops both the timer and the animation, and
 * showing it again begins afresh, delay included.
 */
#include "design/widgets/vantrel_progress_line.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kSweepMs = 1800;
constexpr double kSegment = 0.4; // of the width
} // namespace

VantrelProgressLine::VantrelProgressLine(Look look, QWidget *parent) : QWidget(parent), _look(std::move(look))
{
    _sweep.setStartValue(0.0);
    _sweep.setEndValue(1.0);
    _sweep.setDuration(kSweepMs);
    // A loop count of -1 repeats until stop() is called.
    _sweep.setLoopCount(-1);
    connect(&_sweep, &QVariantAnimation::valueChanged, this, [this] { update(); });
    _delay.setSingleShot(true);
    connect(&_delay, &QTimer::timeout, this, [this] {
        if (isIndeterminate() && isVisible()) {
            _sweep.start();
        }
    });
}

void VantrelProgressLine::setIndeterminate()
{
    _value.reset();
    if (isVisible()) {
        _startSweep();
    }
    update();
}

void VantrelProgressLine::setValue(double value)
{
    _value = std::clamp(value, 0.0, 1.0);
    _stopSweep();
    update();
}

void VantrelProgressLine::_startSweep()
{
    // Asked again while it moves or waits (a new layout, say), the line goes on as it was.
    if (isSweeping() || _delay.isActive()) {
        return;
    }
    if (_look.sweepDelayMs > 0) {
        _delay.start(_look.sweepDelayMs);
    } else {
        _sweep.start();
    }
}

void VantrelProgressLine::_stopSweep()
{
    // The timer has to stop too: left running over a hide, it would make _startSweep() return
    // early at the next show and cut the new delay short.
    _delay.stop();
    _sweep.stop();
}

void VantrelProgressLine::showEvent(QShowEvent *event)
{
    if (isIndeterminate()) {
        _startSweep();
    }
    QWidget::showEvent(event);
}

void VantrelProgressLine::hideEvent(QHideEvent *event)
{
    _stopSweep();
    QWidget::hideEvent(event);
}

void VantrelProgressLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    const double radius = _look.roundedEnds ? box.height() / 2 : 0;
    const auto fill = [&](const QRectF &r, const QColor &c) {
        QPainterPath path;
        path.addRoundedRect(r, radius, radius);
        painter.fillPath(path, c);
    };
    if (_look.track.isValid() && _look.track.alpha() > 0) {
        fill(box, _look.track);
    }
    if (_value) {
        fill(QRectF(box.left(), box.top(), box.width() * *_value, box.height()), _look.bar);
        return;
    }
    if (!isSweeping()) {
        return; // held back: the track alone
    }
    const double t = _sweep.currentValue().toDouble();
    // As t goes from 0 to 1 the start moves from -0.4 to 1.0 of the width, so the segment enters
    // and leaves past the edges. At a width of 200 and t = 0.5 it starts at 60 and ends at 140.
    const double start = (t * (1 + kSegment) - kSegment) * box.width();
    const QRectF segment = QRectF(start, box.top(), kSegment * box.width(), box.height()).intersected(box);
    fill(segment, _look.bar);
}
