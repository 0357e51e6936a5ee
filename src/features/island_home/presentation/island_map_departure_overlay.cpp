// The departure overlay itself: what it may do now, its prompt, the frames it holds still, and
// the input of the scene it watches; the gestures and the departure have files of their own
// (island_map_departure_gestures.cpp, island_map_departure_flow.cpp).

#include "features/island_home/presentation/island_map_departure_overlay.h"

#include "core/lifecycle/app_lifecycle.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_scene/shell/island_scene_live_inputs.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

using Phase = IslandMapTransitionPhase;

// Key under which the mouse sits in _pointers next to the int ids used there. eventFilter passes a
// mouse move on only while this key is present, so a drag counts only if its press was seen here.
constexpr int kMousePointer = -1;

} // namespace

// Each axis takes the smaller of two limits, both growing with the zoom. For a 1000 x 800 view at
// scale 1 the pan reaches min(400, 168) = 168 across and min(272, 140) = 140 down; at scale 2 it
// is min(900, 918) = 900 and min(672, 660) = 660. localScale is expected to be 1 or more: well
// below that a limit turns negative, and std::clamp has no defined result when its low bound
// exceeds its high one.
QPointF islandMapBoundedPanOffset(QPointF offset, QSizeF size, double localScale)
{
    // Written as negated comparisons so that a NaN size also ends here, not in the clamp.
    if (!(size.width() > 0) || !(size.height() > 0)) {
        return {};
    }
    const double w = size.width();
    const double h = size.height();
    const double s = localScale - 1;
    const double limitX = std::min((0.4 + 0.5 * s) * w, std::min(0.22 * w, 168.0) + 0.75 * s * w);
    const double limitY = std::min((0.34 + 0.5 * s) * h, std::min(0.18 * h, 140.0) + 0.65 * s * h);
    return {std::clamp(offset.x(), -limitX, limitX), std::clamp(offset.y(), -limitY, limitY)};
}

IslandMapDepartureOverlay::IslandMapDepartureOverlay(Dependencies dependencies, QWidget *scene)
    : QObject(scene), _d(std::move(dependencies)), _scene(scene)
{
    setObjectName(QStringLiteral("island-map-departure-overlay"));
    _wheelIdle.setSingleShot(true);
    _wheelIdle.setInterval(wheelIdleMs);
    connect(&_wheelIdle, &QTimer::timeout, this, [this] { endWheelGesture(); });
    _noticeTimer.setSingleShot(true);
    // A notice covers the text of the current phase; once it is cleared, placePrompt() shows that
    // text again or hides the prompt.
    connect(&_noticeTimer, &QTimer::timeout, this, [this] {
        _notice.reset();
        placePrompt();
    });
    // Each change of the controller's state goes first to the scene as its presentation and then
    // to the prompt.
    connect(&_controller, &IslandMapTransitionController::changed, this, [this] {
        report();
        placePrompt();
    });
    _snapBack.setEasingCurve(QEasingCurve::OutCubic);
    _snapBack.setDuration(snapBackMs);
    _captureWatchdog.setSingleShot(true);
    _captureWatchdog.setInterval(captureWatchdogMs);
    connect(&_captureWatchdog, &QTimer::timeout, this, [this] { releaseTransientPointerCapture(); });
    _edgePan.setEasingCurve(QEasingCurve::Linear);
    // Every lifecycle change, the return to resumed included, drops the held pointers and the edge
    // pan, since a release may have gone elsewhere meanwhile. A departure already committing or
    // navigating is not cancelled, because hasAbandonedExploration() is false for it.
    connect(new AppLifecycleWatch(this), &AppLifecycleWatch::changed, this, [this](AppLifecycleState state) {
        _lifecycleInterrupted = state != AppLifecycleState::resumed;
        stopBuildEdgePan();
        releaseTransientPointerCapture();
        if (hasAbandonedExploration()) {
            cancelTransition(false);
        }
    });
    // Build mode reports its drag and its hold on the pointer through the island's live inputs.
    if (_d.live) {
        // The live inputs are shared and can outlive the overlay, so the callbacks hold a guarded
        // pointer and do nothing once it is gone.
        QPointer<IslandMapDepartureOverlay> self(this);
        _d.live->onBuildDragPosition = [self](std::optional<QPointF> position) {
            if (self) {
                self->updateBuildDragPosition(position);
            }
        };
        _d.live->onConstructionInputOwned = [self](bool owned) {
            if (self) {
                self->setConstructionInputOwned(owned);
            }
        };
    }
    // Without this attribute Qt would not deliver touch events to the scene, and a two-finger
    // pinch could not be told apart here.
    scene->setAttribute(Qt::WA_AcceptTouchEvents, true);

    const auto theme = VantrelTheme::of(scene);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 10, 16, 10);
    _promptText = new VantrelText(QString(), VantrelText::tinted(theme->textTheme.bodyMedium, 0xFF29445F, 600), content, 2);
    _promptText->setAlignment(Qt::AlignHCenter);
    column->addWidget(_promptText);
    _prompt = new VantrelHudSurface(content, VantrelHudSurfaceStyle::legend, QMargins(), scene);
    _prompt->setObjectName(QStringLiteral("island-map-departure-prompt"));
    // The prompt lies over the scene, so presses on it must reach what is beneath.
    _prompt->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    _prompt->hide();
    scene->installEventFilter(this);
    // Qt sends input to the widget under the pointer, so a filter on the scene alone would miss
    // what a child accepts. Children added later get theirs in eventFilter.
    for (QWidget *child : scene->findChildren<QWidget *>()) {
        child->installEventFilter(this);
    }
}

// _alive is cleared before anything else: abandonAuthorization() reads it and then skips
// syncFreeze(), so the freeze callback is not called into an owner that may be going away too.
IslandMapDepartureOverlay::~IslandMapDepartureOverlay()
{
    *_alive = false;
    stopBuildEdgePan();
    abandonAuthorization();
    _snapBack.stop();
    if (_d.live) {
        _d.live->onBuildDragPosition = {};
        _d.live->onConstructionInputOwned = {};
    }
    _controller.dispose();
}

// Whether a zoom may begin or go on. Idle passes, as zooming in needs no departure.
// gesturesEnabled() is not asked here; eventFilter tests it beforehand.
bool IslandMapDepartureOverlay::canExplore() const
{
    const Phase phase = _controller.state().phase;
    return !_constructionOwned && !_runInFlight && phase != Phase::committing && phase != Phase::navigating
           && phase != Phase::recovering && phase != Phase::failed;
}

bool IslandMapDepartureOverlay::gesturesEnabled() const
{
    return !_d.gesturesEnabled || _d.gesturesEnabled();
}

// Acts only on the step from enabled to disabled, so repeated calls with the same answer change
// nothing. The remembered value starts as true, so a first call that finds gestures off counts as
// such a step.
void IslandMapDepartureOverlay::gesturesChanged()
{
    const bool enabled = gesturesEnabled();
    if (_gesturesWereEnabled && !enabled && hasAbandonedExploration()) {
        cancelTransition(false);
    }
    _gesturesWereEnabled = enabled;
}

QWidget *IslandMapDepartureOverlay::prompt() const
{
    return _prompt;
}

// Stricter than canExplore(): once a transition has left idle, or during a pinch, a drag does not
// move the view.
bool IslandMapDepartureOverlay::canPan() const
{
    return gesturesEnabled() && !_constructionOwned && !_runInFlight && _controller.state().phase == Phase::idle && !_pinching;
}

// True when there is a transition that may still be dropped. Idle has nothing to cancel, and
// committing and navigating are left out so that callers do not break off a departure that far
// along.
bool IslandMapDepartureOverlay::hasAbandonedExploration() const
{
    const Phase phase = _controller.state().phase;
    return phase == Phase::prefetching || phase == Phase::exploring || phase == Phase::armed
           || phase == Phase::recovering || phase == Phase::failed;
}

// A permit without an isCurrent check counts as current for as long as it is held.
bool IslandMapDepartureOverlay::departureCurrent() const
{
    return _authorization && (!_authorization->isCurrent || _authorization->isCurrent());
}

void IslandMapDepartureOverlay::abandonAuthorization()
{
    // The permit is taken out of the member before its callback runs, so a nested call finds none
    // and each permit is abandoned at most once.
    if (auto held = std::exchange(_authorization, std::nullopt); held && held->abandon) {
        held->abandon();
    }
    if (*_alive) {
        // The freeze depends on holding a permit, so giving one up may have to end it without any
        // change of phase.
        syncFreeze();
    }
}

void IslandMapDepartureOverlay::resetView()
{
    // canExplore() would not do as the test: a recovering or failed transition may be reset, a
    // pending approval may not.
    const Phase phase = _controller.state().phase;
    if (_runInFlight || _approvalInFlight || phase == Phase::committing || phase == Phase::navigating) {
        return;
    }
    cancelTransition(true);
}

// A notice wins over the phase. An empty result means there is nothing to show, and placePrompt()
// then hides the prompt.
QString IslandMapDepartureOverlay::promptMessage() const
{
    if (_notice) {
        return *_notice;
    }
    const IslandMapTransitionState &s = _controller.state();
    switch (s.phase) {
    case Phase::prefetching: return QStringLiteral("正在准备群岛…");
    case Phase::exploring:
        return s.mapReady ? QStringLiteral("继续缩小，查看群岛") : QStringLiteral("继续缩小，等群岛准备好");
    case Phase::armed: return QStringLiteral("松开进入群岛");
    case Phase::recovering:
    case Phase::failed: return s.failureMessage.value_or(QString());
    default: return {};
    }
}

void IslandMapDepartureOverlay::placePrompt()
{
    if (!_scene || !_prompt) {
        return;
    }
    const QString message = promptMessage();
    if (message.isEmpty()) {
        _prompt->hide();
        return;
    }
    _promptText->setText(message);
    _prompt->setAccessibleName(message);
    // At most 320 wide with 16 free on either side: a scene 300 wide gives 268, one 1000 wide
    // gives 320 at x = 340.
    const int width = std::min(320, std::max(0, _scene->width() - 32));
    const int height = std::max(48, _prompt->sizeHint().height());
    // At the scene's bottom inset above the bottom, never lower than 16 above it.
    const double inset = std::max(16.0, _d.promptBottomInset ? _d.promptBottomInset() : 16.0);
    _prompt->setGeometry((_scene->width() - width) / 2, _scene->height() - height - int(std::lround(inset)), width,
                         height);
    _prompt->show();
    // Widgets added to the scene later would otherwise be stacked above the prompt.
    _prompt->raise();
}

// Derives the freeze from permit and phase and tells the owner only when it flips. _frozen is set
// before the callback, so a nested call sees the new value and does not report twice.
void IslandMapDepartureOverlay::syncFreeze()
{
    const Phase phase = _controller.state().phase;
    const bool frozen = _authorization.has_value() && (phase == Phase::committing || phase == Phase::navigating);
    if (frozen == _frozen) {
        return;
    }
    _frozen = frozen;
    if (_d.onSceneFrameFreezeChanged) {
        _d.onSceneFrameFreezeChanged(frozen);
    }
}

void IslandMapDepartureOverlay::report()
{
    // Comes before the check for live inputs, as the freeze has its own callback and must be kept
    // up without them.
    syncFreeze();
    if (!_d.live) {
        return;
    }
    const IslandMapTransitionState &s = _controller.state();
    ScenePresentationTransform presentation;
    presentation.offset = s.localOffset;
    presentation.scale = s.localScale;
    presentation.transitionScale = s.transitionScale;
    _d.live->setPresentation(presentation);
}

// Sees the events of the scene and its descendants. Returning true keeps an event from its widget:
// wheel and pinch steps that are used stop here, mouse events go on to the scene, and
// handleTouch() decides for touches.
bool IslandMapDepartureOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ChildAdded) {
        // Children that are not widgets, such as layouts, fail the cast and are skipped.
        if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()); child && child != _prompt) {
            child->installEventFilter(this);
        }
    }
    if (event->type() == QEvent::Resize && watched == _scene) {
        placePrompt();
    }
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::Wheel:
    case QEvent::NativeGesture:
        // Without gestures (building) the overlay does not listen: a gesture it held ends.
        if (!gesturesEnabled()) {
            if (!_pointers.isEmpty() || _panning || _pinching) {
                releaseTransientPointerCapture();
            }
            return false;
        }
        break;
    default: break;
    }
    const bool canExplore = this->canExplore();
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: return handleTouch(event);
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Mouse events made from touches are left out, since the same finger already arrives
        // through handleTouch() and would count twice.
        if (_forwarding || !_scene || mouse->source() != Qt::MouseEventNotSynthesized) {
            return false;
        }
        // The watched widget may be any descendant with its own coordinates, so the position is
        // taken from the global one into the scene's.
        const QPointF position = _scene->mapFromGlobal(mouse->globalPosition());
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            pointerDown(kMousePointer, position, true);
        } else if (event->type() == QEvent::MouseMove) {
            if (mouse->buttons() == Qt::NoButton) {
                if (_pinching || _panning) {
                    releaseTransientPointerCapture(); // its release was lost
                }
            } else if (_pointers.contains(kMousePointer)) {
                pointerMove(kMousePointer, position);
            }
        } else if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
            pointerUp(kMousePointer);
        }
        return false; // the scene sees its pointer as well
    }
    default: break;
    }
    if (event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        // A wheel turned with a modifier key held is left to the scene.
        if (!canExplore || wheel->modifiers() != Qt::NoModifier) {
            return false;
        }
        // A wheel's angle grows upwards; the gesture's delta grows as the view is scrolled down.
        const double delta = wheel->pixelDelta().isNull() ? -wheel->angleDelta().y() : -wheel->pixelDelta().y() * 4.0;
        handleWheel(delta);
        return true;
    }
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::BeginNativeGesture && canExplore) {
            _pinching = true;
            // The pinch multiplies the scale the view has at its start: the local zoom when idle,
            // the transition's own scale when one is under way.
            _pinchBase = _controller.state().phase == Phase::idle ? _controller.state().localScale
                                                                   : _controller.state().transitionScale;
            _pinchScale = 1;
            return true;
        }
        if (gesture->gestureType() == Qt::ZoomNativeGesture && canExplore) {
            // A zoom step can arrive with no pinch open, for instance when its begin came while
            // canExplore() was false; the base is then taken now.
            if (!_pinching) {
                _pinching = true;
                _pinchBase = _controller.state().phase == Phase::idle ? _controller.state().localScale
                                                                       : _controller.state().transitionScale;
                _pinchScale = 1;
            }
            // Each event carries only its own increment, so the steps are multiplied up: from base
            // 1, two steps of -0.1 request 0.9 and then 0.81.
            _pinchScale *= 1.0 + gesture->value();
            applyRequestedScale(_pinchBase * _pinchScale);
            return true;
        }
        // Not tied to canExplore(), so a pinch that became blocked midway is still closed and
        // _pinching does not stay set.
        if (gesture->gestureType() == Qt::EndNativeGesture && _pinching) {
            _pinching = false;
            finishExploration();
            return true;
        }
    }
    return false;
}
