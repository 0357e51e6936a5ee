// The island view's own gestures under the departure overlay: the wheel and the pinches zoom
// it, a drag pans it within its limits, a tap that did neither reaches the scene, and build
// mode's dragged object pans it near an edge.

#include "features/island_home/presentation/island_map_departure_overlay.h"

#include "design/hud/vantrel_hud_surface.h"

#include <QLineF>
#include <QMouseEvent>
#include <QTouchEvent>

#include <algorithm>
#include <cmath>

namespace {

using Phase = IslandMapTransitionPhase;

} // namespace

void IslandMapDepartureOverlay::handleWheel(double delta)
{
    if (!_wheelActive) {
        _wheelActive = true;
        _wheelAccumulated = 0;
        // A wheel gesture changes the island's own zoom while idle and the departure scale
        // otherwise, so it starts from whichever applies.
        _wheelBase = _controller.state().phase == Phase::idle ? _controller.state().localScale
                                                              : _controller.state().transitionScale;
    }
    // The scale is worked out from the base and the running total, not from single steps. A total
    // of 90 gives a step of 0.1, so base 1 becomes 0.9, and -90 gives 1.1. Totals below 24 change
    // nothing yet.
    _wheelAccumulated += delta;
    const double magnitude = std::abs(_wheelAccumulated);
    if (magnitude >= 24) {
        const double step = std::clamp(magnitude / 900, 0.015, 1.0);
        applyRequestedScale(_wheelAccumulated >= 0 ? _wheelBase - step : _wheelBase + step);
        if (_commitArmed) {
            _releaseSeen = true; // a wheel has no release
        }
    }
    _wheelIdle.stop();
    // A started commit ends the wheel gesture itself; otherwise the idle timer starts over to
    // detect when the wheel stops.
    if (!commitIfReady()) {
        _wheelIdle.start();
    }
}

void IslandMapDepartureOverlay::endWheelGesture()
{
    _wheelIdle.stop();
    if (!_wheelActive) {
        return;
    }
    _wheelActive = false;
    _wheelAccumulated = 0;
    // In the idle phase only the view's own zoom changed, so there is no departure to decide on.
    if (_controller.state().phase == Phase::idle) {
        report();
    } else {
        finishExploration();
    }
}

// Maps one requested number onto two scales: from 1 upward it is the island's own zoom, below 1 it
// shrinks the view towards the map, which needs a permit.
void IslandMapDepartureOverlay::applyRequestedScale(double requested)
{
    const IslandMapTransitionState &s = _controller.state();
    if (!_authorization && requested < 1) {
        // Without a permit the view never zooms out below its normal size.
        _controller.setLocalScale(1);
        // The pan limits depend on the zoom, so the offset is bounded again after the scale
        // changes.
        _controller.setLocalOffset(islandMapBoundedPanOffset(s.localOffset, _scene ? QSizeF(_scene->size()) : QSizeF(), 1));
        if (requested <= IslandMapTransitionController::armScale) {
            approveGestureDeparture();
        }
        return;
    }
    if (s.phase != Phase::idle) {
        _controller.setExplorationScale(requested);
    } else if (requested >= 1) {
        _controller.setLocalScale(requested);
        const IslandMapTransitionState &now = _controller.state();
        _controller.setLocalOffset(
            islandMapBoundedPanOffset(now.localOffset, _scene ? QSizeF(_scene->size()) : QSizeF(), now.localScale));
    } else {
        // Crossing below 1 hands over between the scales: for a request of 0.8 the local zoom
        // stays at 1 and 0.8 goes to the exploration scale.
        _controller.setLocalScale(1);
        startExploration();
        _controller.setExplorationScale(requested);
    }
    // Recomputed for each accepted request, so zooming back above the threshold disarms the commit
    // and forgets a release already seen.
    _commitArmed = _controller.state().phase != Phase::idle && _controller.state().transitionScale <= IslandMapTransitionController::armScale;
    if (!_commitArmed) {
        _releaseSeen = false;
    }
}

bool IslandMapDepartureOverlay::handleTouch(QEvent *event)
{
    auto *touch = static_cast<QTouchEvent *>(event);
    if (!_scene) {
        return false;
    }
    if (event->type() == QEvent::TouchCancel) {
        _tapCandidate.reset();
        pointerCancel();
        return true;
    }
    const QList<QEventPoint> &points = touch->points();
    if (event->type() == QEvent::TouchBegin) {
        // Only a sequence that begins with a single finger can become a tap.
        _tapCandidate = points.size() == 1 ? std::optional(_scene->mapFromGlobal(points.front().globalPosition()))
                                           : std::nullopt;
    }
    for (const QEventPoint &point : points) {
        const QPointF position = _scene->mapFromGlobal(point.globalPosition());
        switch (point.state()) {
        case QEventPoint::Pressed:
            if (event->type() != QEvent::TouchBegin) {
                _tapCandidate.reset(); // a second finger: no tap
            }
            pointerDown(point.id(), position, false);
            break;
        case QEventPoint::Updated:
            // The same 10 px at which updatePan() starts a touch pan. A dropped candidate does not
            // return, even if the finger goes back to where it started.
            if (_tapCandidate && QLineF(*_tapCandidate, position).length() >= 10) {
                _tapCandidate.reset();
            }
            pointerMove(point.id(), position);
            break;
        case QEventPoint::Released: pointerUp(point.id()); break;
        default: break;
        }
    }
    if (event->type() == QEvent::TouchEnd) {
        // Taking the candidate out leaves it empty, so one touch sequence yields one click at
        // most.
        if (auto tap = std::exchange(_tapCandidate, std::nullopt); tap && !_panning && !_pinching) {
            forwardTap(*tap);
        }
    }
    event->accept();
    return true;
}

// The overlay takes the touch sequence whole, so a tap that did not pan or pinch reaches the
// scene as the click it was.
void IslandMapDepartureOverlay::forwardTap(QPointF position)
{
    if (!_scene) {
        return;
    }
    QWidget *target = _scene->childAt(position.toPoint());
    // The overlay's prompt must not receive the tap, so the scene stands in for it, as it does
    // where no child lies.
    if (!target || target == _prompt) {
        target = _scene;
    }
    // Handling the press may destroy the target; the release is sent only if it still exists.
    QPointer<QWidget> guard(target);
    const QPointF local = target->mapFrom(_scene, position);
    const QPointF global = _scene->mapToGlobal(position);
    // sendEvent() delivers before it returns, so the flag is up for exactly these two events.
    _forwarding = true;
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    if (guard) {
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(guard, &release);
    }
    _forwarding = false;
}

void IslandMapDepartureOverlay::pointerDown(int id, QPointF position, bool mouse)
{
    if (_constructionOwned || !canExplore()) {
        return;
    }
    _pointers.insert(id, position);
    if (_pointers.size() == 1 && canPan()) {
        _panPointer = id;
        _panMouse = mouse;
        _panStart = position;
        _panStartOffset = _controller.state().localOffset;
    } else if (_pointers.size() == 2) {
        // The second finger turns a pan into a pinch. This has to come before _pinching is set,
        // because clearPan() stops the watchdog only outside a pinch and the pinch starts it anew
        // below.
        clearPan();
        const QList<QPointF> down = _pointers.values();
        _pinchStartDistance = QLineF(down[0], down[1]).length();
        const IslandMapTransitionState &s = _controller.state();
        _pinchBase = s.phase == Phase::idle ? s.localScale : s.transitionScale;
        _pinching = true;
        _captureWatchdog.start();
    }
}

void IslandMapDepartureOverlay::pointerMove(int id, QPointF position)
{
    if (_constructionOwned || !canExplore() || !_pointers.contains(id)) {
        return;
    }
    _pointers.insert(id, position);
    if (_pointers.size() < 2 || !_pinching) {
        updatePan(id, position);
        return;
    }
    // Two fingers landing on the same point have distance 0 and cannot be divided by. Otherwise,
    // fingers that were 200 px apart and are now 150 turn base 1 into 0.75.
    if (_pinchStartDistance > 0) {
        const QList<QPointF> down = _pointers.values();
        applyRequestedScale(_pinchBase * QLineF(down[0], down[1]).length() / _pinchStartDistance);
        _captureWatchdog.start();
    }
}

void IslandMapDepartureOverlay::updatePan(int id, QPointF position)
{
    if (!canPan() || _panPointer != id) {
        return;
    }
    const QPointF delta = position - _panStart;
    if (!_panning) {
        // Small movements are ignored so that a click or tap does not shift the view: 6 px for the
        // mouse, 10 for a finger.
        if (QLineF(QPointF(), delta).length() < (_panMouse ? 6.0 : 10.0)) {
            return;
        }
        _panning = true;
    }
    _captureWatchdog.start();
    // Computed from where the pan began instead of adding up steps, so movement beyond a limit is
    // not lost: 50 px too far and 50 px back puts the view under the pointer again.
    _controller.setLocalOffset(islandMapBoundedPanOffset(_panStartOffset + delta, QSizeF(_scene->size()),
                                                         _controller.state().localScale));
}

void IslandMapDepartureOverlay::pointerUp(int id)
{
    if (_constructionOwned) {
        return;
    }
    _pointers.remove(id);
    // Lifting one of two fingers ends the pinch. The remaining one does not start to pan, since
    // pointerDown() picks a pan pointer only when it is the first one down.
    if (_pointers.size() < 2 && _pinching) {
        finishExploration();
    }
    if (_panPointer == id) {
        clearPan();
    }
}

void IslandMapDepartureOverlay::pointerCancel()
{
    if (_constructionOwned) {
        return;
    }
    // An interrupted pinch or exploration is rolled back, while an interrupted pan keeps the
    // offset it had reached.
    if (_pinching || hasAbandonedExploration()) {
        cancelTransition(false);
        return;
    }
    _pointers.clear();
    clearPan();
}

void IslandMapDepartureOverlay::clearPan()
{
    _panPointer.reset();
    _panning = false;
    // Pan and pinch share the watchdog, so the end of a pan must not stop it under a running
    // pinch.
    if (!_pinching) {
        _captureWatchdog.stop();
    }
}

void IslandMapDepartureOverlay::releaseTransientPointerCapture()
{
    _pointers.clear();
    _panPointer.reset();
    _panning = false;
    _pinching = false;
    _pinchStartDistance = 0;
    _captureWatchdog.stop();
}

bool IslandMapDepartureOverlay::canBuildEdgePan() const
{
    const Phase phase = _controller.state().phase;
    const bool frozen = _authorization && (phase == Phase::committing || phase == Phase::navigating);
    return _scene && _scene->isVisible() && _d.building && _d.building() && !frozen && !_runInFlight
           && !_approvalInFlight && phase == Phase::idle && !_lifecycleInterrupted;
}

bool IslandMapDepartureOverlay::isEdgePanning() const
{
    return _edgePan.state() == QAbstractAnimation::Running;
}

void IslandMapDepartureOverlay::stopBuildEdgePan()
{
    // A new token makes callbacks that belong to the previous pan recognisable as outdated.
    ++_edgePanToken;
    _edgePanTarget.reset();
    _edgePan.disconnect(this);
    _edgePan.stop();
}

void IslandMapDepartureOverlay::updateBuildDragPosition(std::optional<QPointF> position)
{
    if (!position || !canBuildEdgePan() || _scene->width() <= 0 || _scene->height() <= 0) {
        stopBuildEdgePan();
        return;
    }
    // Near the left or top edge the result is 1, which moves the island right or down and reveals
    // what lies there; near the opposite edge it is -1. Positions outside the scene give 0.
    const auto direction = [](double at, double length) {
        if (at < 0 || at > length) {
            return 0;
        }
        return at < edgeBand ? 1 : (at > length - edgeBand ? -1 : 0);
    };
    const int dx = direction(position->x(), _scene->width());
    const int dy = direction(position->y(), _scene->height());
    if (dx == 0 && dy == 0) {
        stopBuildEdgePan();
        return;
    }
    const IslandMapTransitionState &s = _controller.state();
    // The huge value stands for "as far as possible" and relies on the bounding function to cut it
    // to the pan limit. An axis with direction 0 aims at its present offset.
    const QPointF target = islandMapBoundedPanOffset(
        QPointF(dx != 0 ? dx * 100000.0 : s.localOffset.x(), dy != 0 ? dy * 100000.0 : s.localOffset.y()),
        QSizeF(_scene->size()), s.localScale);
    if (_edgePanTarget == target && isEdgePanning()) {
        return; // the same edge: the running pan goes on
    }
    stopBuildEdgePan();
    const double distance = QLineF(s.localOffset, target).length();
    if (distance < 0.01) {
        return;
    }
    // Read after stopBuildEdgePan(), which has just raised it; an earlier copy would make the new
    // pan stop itself at its first step.
    const quint64 token = _edgePanToken;
    _edgePanTarget = target;
    _edgePan.setStartValue(s.localOffset);
    _edgePan.setEndValue(target);
    // Keeps the speed constant over different distances: half of edgePanSpeed takes 500 ms. The
    // cap of 3000 ms makes very long ways faster, and the minimum of 1 avoids a zero duration.
    _edgePan.setDuration(std::clamp(int(std::lround(distance / edgePanSpeed * 1000)), 1, 3000));
    connect(&_edgePan, &QVariantAnimation::valueChanged, this, [this, token](const QVariant &value) {
        // Checked at each step, so the pan ends by itself when build mode is left or a departure
        // begins.
        if (token != _edgePanToken || !canBuildEdgePan()) {
            stopBuildEdgePan();
            return;
        }
        _controller.setLocalOffset(value.toPointF());
    });
    connect(&_edgePan, &QVariantAnimation::finished, this, [this, token] {
        if (token == _edgePanToken) {
            stopBuildEdgePan();
        }
    });
    _edgePan.start();
}

void IslandMapDepartureOverlay::setConstructionInputOwned(bool owned)
{
    if (owned == _constructionOwned) {
        return;
    }
    // Ongoing input is dropped before ownership changes hands, because pointerUp() and
    // pointerCancel() ignore events while construction owns the input, and old pointers would stay
    // registered.
    if (owned && (!_pointers.isEmpty() || _pinching || _panning || _wheelActive || hasAbandonedExploration())) {
        cancelTransition(false);
    }
    _constructionOwned = owned;
}
