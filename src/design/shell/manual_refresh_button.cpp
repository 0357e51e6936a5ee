/*
 * Runs at most one refresh at a time from a tool button and draws its progress. A click starts the
 * refresh() coroutine, which raises _refreshing; that flag disables the button and sets the
 * direction of the cross-fade. Two animations feed paintEvent: _fade moves _spinnerShare, and
 * _spin supplies the angle of the arc. When the awaited work ends, well or badly, the flag is
 * cleared and the fade runs back to the icon.
 */
#include "design/shell/manual_refresh_button.h"

#include "base/async/outcome.h"
#include "design/motion/vantrel_motion.h"
#include "design/shell/vantrel_message_bar.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icons.h"

#include <QPainter>
#include <QPointer>

namespace {

constexpr int kButtonSize = 48;
constexpr int kIconSize = 24;
constexpr int kSpinnerSize = 18;
constexpr double kSpinnerStroke = 2;
constexpr int kFadeMs = 160;
constexpr int kSpinMs = 1000;
constexpr double kDisabledOpacity = 0.38;

} // namespace

QCoro::Task<void> refreshWithFeedback(QWidget *context, RefreshAction refresh, RefreshFailureReader failure)
{
    // The widget may be destroyed during the wait below; the guard then turns null and no message
    // is shown.
    QPointer<QWidget> guard(context);
    // The action is a by-value parameter, so it stays alive in this coroutine's frame, along with
    // what a lambda captured. If it throws, the failure reader is not asked.
    co_await refresh();
    if (guard.isNull() || !failure) {
        co_return;
    }
    const std::optional<ApiFailure> left = failure();
    if (left && left->isTransientReadFailure()) {
        VantrelMessageBar::show(guard, left->message());
    }
}

ManualRefreshButton::ManualRefreshButton(Options options, QWidget *parent)
    : QToolButton(parent)
    , _options(std::move(options))
{
    setToolTip(_options.tooltip);
    setAccessibleName(_options.tooltip);
    setAutoRaise(true);
    setFixedSize(kButtonSize, kButtonSize);
    _fade.setStartValue(0.0);
    _fade.setEndValue(1.0);
    connect(&_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _spinnerShare = v.toDouble();
        update();
    });
    connect(&_fade, &QVariantAnimation::finished, this, [this] {
        // The end of a fade-in must leave the spinner turning; only the end of a fade-out stops
        // it.
        if (!_refreshing) {
            _spin.stop();
        }
    });
    _spin.setStartValue(0.0);
    _spin.setEndValue(360.0);
    _spin.setDuration(kSpinMs);
    _spin.setLoopCount(-1);
    connect(&_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // The returned task is dropped here and the coroutine carries on by itself.
    connect(this, &QToolButton::clicked, this, [this] { refresh(); });
    updateEnabled();
}

void ManualRefreshButton::setBusy(bool busy)
{
    _options.busy = busy;
    updateEnabled();
    update();
}

void ManualRefreshButton::updateEnabled()
{
    setEnabled(_options.refresh && !_options.busy && !_refreshing);
}

QCoro::Task<void> ManualRefreshButton::refresh()
{
    // Disabling the button holds back clicks only, so direct calls are checked here too.
    if (!_options.refresh || _options.busy || _refreshing) {
        co_return;
    }
    _refreshing = true;
    updateEnabled();
    crossFade();
    QPointer<ManualRefreshButton> guard(this);
    // The local copies do not depend on _options, which goes with the button if it is deleted
    // during the wait.
    const RefreshAction action = _options.refresh;
    const RefreshFailureReader failure = _options.failure;
    // The failure is held in the outcome, so that the flag and the spinner are reset before it is
    // thrown on.
    const auto outcome = co_await async::attempt(refreshWithFeedback(this, action, failure));
    if (guard) {
        _refreshing = false;
        updateEnabled();
        crossFade();
    }
    outcome.rethrowIfFailed(); // the refresh's own failure is the caller's
}

void ManualRefreshButton::crossFade()
{
    const double target = _refreshing ? 1.0 : 0.0;
    // The fade starts from the share reached so far: a refresh that ends at 0.4 fades from 0.4 to
    // 0 without a jump.
    _fade.stop();
    const int ms = VantrelMotion::duration(this, kFadeMs);
    if (_refreshing) {
        _spin.start();
    }
    if (ms == 0) {
        _spinnerShare = target;
    } else {
        _fade.setStartValue(_spinnerShare);
        _fade.setEndValue(target);
        _fade.setDuration(ms);
        _fade.start();
    }
    // Without a fade there is no finished signal to stop the rotation.
    if (!_refreshing && ms == 0) {
        _spin.stop();
    }
    update();
}

void ManualRefreshButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto theme = VantrelTheme::of(this);
    const VantrelColorScheme &scheme = theme->colorScheme;
    QColor color = argb(scheme.onSurfaceVariant.value_or(scheme.onSurface));
    // A busy button keeps the normal icon colour although it is disabled.
    if (!isEnabled() && !(_options.busy && !_refreshing)) {
        color = argb(withOpacity(scheme.onSurface, kDisabledOpacity));
    }
    if (isEnabled() && underMouse()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(argb(withOpacity(scheme.onSurface, 0.08)));
        painter.drawEllipse(rect().adjusted(4, 4, -4, -4));
    }
    const QPointF centre = QRectF(rect()).center();
    if (_spinnerShare < 1) {
        painter.setOpacity(1 - _spinnerShare);
        VantrelIcons::paint(painter, VantrelIcon::refresh,
                            QRectF(centre.x() - kIconSize / 2.0, centre.y() - kIconSize / 2.0, kIconSize, kIconSize),
                            color);
    }
    if (_spinnerShare > 0) {
        painter.setOpacity(_spinnerShare);
        painter.setPen(QPen(argb(scheme.primary), kSpinnerStroke, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        // The box is inset by half the stroke: a 16 px circle with a 2 px pen covers 18 px.
        const QRectF box(centre.x() - kSpinnerSize / 2.0 + 1, centre.y() - kSpinnerSize / 2.0 + 1, kSpinnerSize - 2,
                         kSpinnerSize - 2);
        // Qt counts arcs in sixteenths of a degree, counter-clockwise, so the negated start turns
        // the three-quarter arc clockwise; at 90 degrees it is -1440.
        painter.drawArc(box, int(-_spin.currentValue().toDouble() * 16), 270 * 16);
    }
}
