#include "features/island_home/presentation/island_map_departure_overlay.h"

#include "base/async/outcome.h"
#include "base/async/shared_future.h"
#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_scene/shell/island_scene_live_inputs.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QLineF>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QTouchEvent>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

using Phase = IslandMapTransitionPhase;

const char *const kUnavailable = "群岛暂时无法展开，请稍后重试。";
const char *const kNoIslands = "群岛地图暂时没有可显示的岛屿。";
constexpr int kMousePointer = -1;

} // namespace

QPointF islandMapBoundedPanOffset(QPointF offset, QSizeF size, double localScale)
{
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
    connect(&_noticeTimer, &QTimer::timeout, this, [this] {
        _notice.reset();
        placePrompt();
    });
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
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        _lifecycleInterrupted = state != Qt::ApplicationActive;
        stopBuildEdgePan();
        releaseTransientPointerCapture();
        if (hasAbandonedExploration()) {
            cancelTransition(false);
        }
    });
    // Build mode reports its drag and its hold on the pointer through the island's live inputs.
    if (_d.live) {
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
    _prompt->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    _prompt->hide();
    scene->installEventFilter(this);
    for (QWidget *child : scene->findChildren<QWidget *>()) {
        child->installEventFilter(this);
    }
}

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

bool IslandMapDepartureOverlay::canPan() const
{
    return gesturesEnabled() && !_constructionOwned && !_runInFlight && _controller.state().phase == Phase::idle && !_pinching;
}

bool IslandMapDepartureOverlay::hasAbandonedExploration() const
{
    const Phase phase = _controller.state().phase;
    return phase == Phase::prefetching || phase == Phase::exploring || phase == Phase::armed
           || phase == Phase::recovering || phase == Phase::failed;
}

bool IslandMapDepartureOverlay::departureCurrent() const
{
    return _authorization && (!_authorization->isCurrent || _authorization->isCurrent());
}

void IslandMapDepartureOverlay::abandonAuthorization()
{
    if (auto held = std::exchange(_authorization, std::nullopt); held && held->abandon) {
        held->abandon();
    }
    if (*_alive) {
        syncFreeze();
    }
}

void IslandMapDepartureOverlay::resetView()
{
    const Phase phase = _controller.state().phase;
    if (_runInFlight || _approvalInFlight || phase == Phase::committing || phase == Phase::navigating) {
        return;
    }
    cancelTransition(true);
}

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
    const int width = std::min(320, std::max(0, _scene->width() - 32));
    const int height = std::max(48, _prompt->sizeHint().height());
    _prompt->setGeometry((_scene->width() - width) / 2, _scene->height() - height - 96, width, height);
    _prompt->show();
    _prompt->raise();
}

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

bool IslandMapDepartureOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ChildAdded) {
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
        if (_forwarding || !_scene || mouse->source() != Qt::MouseEventNotSynthesized) {
            return false;
        }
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
            _pinchBase = _controller.state().phase == Phase::idle ? _controller.state().localScale
                                                                   : _controller.state().transitionScale;
            _pinchScale = 1;
            return true;
        }
        if (gesture->gestureType() == Qt::ZoomNativeGesture && canExplore) {
            if (!_pinching) {
                _pinching = true;
                _pinchBase = _controller.state().phase == Phase::idle ? _controller.state().localScale
                                                                       : _controller.state().transitionScale;
                _pinchScale = 1;
            }
            _pinchScale *= 1.0 + gesture->value();
            applyRequestedScale(_pinchBase * _pinchScale);
            return true;
        }
        if (gesture->gestureType() == Qt::EndNativeGesture && _pinching) {
            _pinching = false;
            finishExploration();
            return true;
        }
    }
    return false;
}

void IslandMapDepartureOverlay::handleWheel(double delta)
{
    if (!_wheelActive) {
        _wheelActive = true;
        _wheelAccumulated = 0;
        _wheelBase = _controller.state().phase == Phase::idle ? _controller.state().localScale
                                                              : _controller.state().transitionScale;
    }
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
    if (_controller.state().phase == Phase::idle) {
        report();
    } else {
        finishExploration();
    }
}

void IslandMapDepartureOverlay::applyRequestedScale(double requested)
{
    const IslandMapTransitionState &s = _controller.state();
    if (!_authorization && requested < 1) {
        // Without a permit the view never zooms out below its normal size.
        _controller.setLocalScale(1);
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
        _controller.setLocalScale(1);
        startExploration();
        _controller.setExplorationScale(requested);
    }
    _commitArmed = _controller.state().phase != Phase::idle && _controller.state().transitionScale <= IslandMapTransitionController::armScale;
    if (!_commitArmed) {
        _releaseSeen = false;
    }
}

void IslandMapDepartureOverlay::startExploration()
{
    if (!canExplore()) {
        return;
    }
    beginMapPreparation();
    _controller.beginExploring();
}

quint64 IslandMapDepartureOverlay::beginMapPreparation()
{
    stopBuildEdgePan();
    _notice.reset();
    _noticeTimer.stop();
    if (_mapLoading) {
        return _controller.state().generation;
    }
    const quint64 generation = _controller.beginPrefetch();
    async::spawn(loadMapFor(generation));
    return generation;
}

QCoro::Task<void> IslandMapDepartureOverlay::loadMapFor(quint64 generation)
{
    const auto alive = _alive;
    if (!departureCurrent()) {
        co_return; // no map without a permit
    }
    _mapLoading = true;
    std::optional<IslandMap> map;
    bool failed = false;
    if (_d.loadMap && _d.scheduler) {
        auto outcome = co_await async::attempt(
            async::withTimeout<std::optional<IslandMap>>(*_d.scheduler, async::invokeTask(_d.loadMap), async::Millis(8000)));
        if (!*alive) {
            co_return;
        }
        if (outcome.succeeded()) {
            map = outcome.value();
        } else {
            failed = true;
        }
    } else {
        failed = true;
    }
    _mapLoading = false;
    if (_controller.state().generation != generation) {
        co_return;
    }
    if (failed) {
        _controller.fail(QString::fromUtf8(kUnavailable));
        co_return;
    }
    if (!map || map->nodes.isEmpty()) {
        _controller.fail(QString::fromUtf8(kNoIslands));
        co_return;
    }
    _controller.setMapReady();
    if (_commitArmed && _releaseSeen) {
        QPointer<IslandMapDepartureOverlay> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self) {
                self->commitIfReady();
            }
        });
    }
}

void IslandMapDepartureOverlay::finishExploration()
{
    report();
    _pinching = false;
    _pinchStartDistance = 0;
    _captureWatchdog.stop();
    _wheelIdle.stop();
    if (_commitArmed) {
        _releaseSeen = true;
        if (commitIfReady()) {
            return;
        }
        const Phase phase = _controller.state().phase;
        if (phase != Phase::failed && phase != Phase::recovering) {
            return; // the commit follows once the map is ready
        }
    }
    const IslandMapTransitionState &s = _controller.state();
    if (s.phase == Phase::idle || s.phase == Phase::prefetching) {
        return;
    }
    if (s.mapReady && s.transitionScale <= IslandMapTransitionController::armScale) {
        _runInFlight = true;
        async::spawn(commitToMap(s.generation, false));
        return;
    }
    recover(s.failureMessage);
}

bool IslandMapDepartureOverlay::commitIfReady()
{
    const IslandMapTransitionState &s = _controller.state();
    if (!_commitArmed || !_releaseSeen || !s.mapReady || s.transitionScale > IslandMapTransitionController::armScale
        || _runInFlight) {
        return false;
    }
    _wheelIdle.stop();
    _wheelActive = false;
    _runInFlight = true;
    async::spawn(commitToMap(s.generation, false));
    return true;
}

QCoro::Task<void> IslandMapDepartureOverlay::commitToMap(quint64 generation, bool button)
{
    const auto alive = _alive;
    auto done = [this, alive] {
        if (*alive) {
            _runInFlight = false;
        }
    };
    if (_controller.state().generation != generation || !departureCurrent()
        || !(button ? _controller.beginButtonCommit() : _controller.beginCommit())) {
        done();
        co_return;
    }
    _controller.markNavigating();
    const IslandMapTransitionState s = _controller.state();
    IslandMapEntryIntent intent{.sourceIslandId = _d.islandId};
    if (_scene && !_scene->size().isEmpty() && _d.metrics) {
        const QSizeF size = _scene->size();
        const auto [centre, width] = _d.metrics(size);
        intent.entryScale = width * s.localScale * s.transitionScale;
        intent.focalPoint = QPointF((centre.x() + s.localOffset.x()) / size.width(),
                                    (centre.y() + s.localOffset.y()) / size.height());
    }
    QPointer<IslandMapDepartureOverlay> self(this);
    const std::function<bool()> isCurrent = [self, generation] {
        return self && self->_controller.state().generation == generation && self->departureCurrent();
    };
    auto outcome = co_await async::attempt(async::invokeTask(_d.navigateToMap, intent, isCurrent));
    if (!*alive) {
        co_return;
    }
    done();
    if (_controller.state().generation != generation) {
        co_return;
    }
    if (!outcome.succeeded()) {
        safeDebugLog("island-map-departure-failed");
        recover(QString::fromUtf8(kUnavailable));
        co_return;
    }
    if (outcome.value()) {
        // The departure used the permit: the router's gate consumes it with the route change.
        _authorization.reset();
    }
    resetDepartureTransition(); // an unused permit goes back
}

QCoro::Task<void> IslandMapDepartureOverlay::startFromButton()
{
    if (_runInFlight) {
        co_return;
    }
    _runInFlight = true;
    const auto alive = _alive;
    const bool approved = co_await approveDeparture();
    if (!*alive) {
        co_return;
    }
    if (!approved || !departureCurrent()) {
        _runInFlight = false;
        co_return;
    }
    const quint64 generation = beginMapPreparation();
    // Wait for this generation's map.
    while (*alive && _mapLoading && _controller.state().generation == generation) {
        co_await _d.scheduler->sleep(async::Millis(30));
    }
    if (!*alive) {
        co_return;
    }
    if (_controller.state().generation != generation || !_controller.state().mapReady) {
        _runInFlight = false;
        if (_controller.state().generation == generation) {
            recover(QString::fromUtf8(kUnavailable));
        }
        co_return;
    }
    co_await commitToMap(generation, true);
}

void IslandMapDepartureOverlay::recover(const std::optional<QString> &message)
{
    const QString text = message.value_or(_controller.state().failureMessage.value_or(QString()));
    _controller.recover(text);
    const quint64 generation = _controller.state().generation;
    const double from = _controller.state().transitionScale;
    auto finish = [this, generation, text] {
        if (_controller.state().generation != generation) {
            return;
        }
        resetDepartureTransition();
        if (!text.isEmpty()) {
            showFailureNotice(text);
        }
    };
    _snapBack.stop();
    stopBuildEdgePan();
    if (!_scene || VantrelMotion::isReduced(_scene)) {
        _controller.setAnimationScale(1);
        finish();
        return;
    }
    _snapBack.disconnect(this);
    _snapBack.setStartValue(from);
    _snapBack.setEndValue(1.0);
    connect(&_snapBack, &QVariantAnimation::valueChanged, this, [this, generation](const QVariant &value) {
        if (_controller.state().generation == generation) {
            _controller.setAnimationScale(value.toDouble());
        }
    });
    connect(&_snapBack, &QVariantAnimation::finished, this, finish);
    _snapBack.start();
}

void IslandMapDepartureOverlay::cancelTransition(bool resetLocalScale)
{
    stopBuildEdgePan();
    abandonAuthorization();
    _wheelIdle.stop();
    _wheelActive = false;
    _wheelAccumulated = 0;
    _snapBack.stop();
    releaseTransientPointerCapture();
    _commitArmed = false;
    _releaseSeen = false;
    _runInFlight = false;
    _notice.reset();
    const IslandMapTransitionState &s = _controller.state();
    _controller.reset(resetLocalScale ? QPointF() : s.localOffset, resetLocalScale ? 1.0 : s.localScale);
    placePrompt();
}

// After a departure ended, well or not: the permit goes back (unless the departure used it) and
// the island view keeps its own zoom and pan.
void IslandMapDepartureOverlay::resetDepartureTransition()
{
    abandonAuthorization();
    _wheelIdle.stop();
    _wheelActive = false;
    _wheelAccumulated = 0;
    releaseTransientPointerCapture();
    _commitArmed = false;
    _releaseSeen = false;
    _controller.resetTransition();
}

void IslandMapDepartureOverlay::showFailureNotice(const QString &message)
{
    _notice = message;
    _noticeTimer.start(noticeMs);
    placePrompt();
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
    if (!target || target == _prompt) {
        target = _scene;
    }
    QPointer<QWidget> guard(target);
    const QPointF local = target->mapFrom(_scene, position);
    const QPointF global = _scene->mapToGlobal(position);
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
        if (QLineF(QPointF(), delta).length() < (_panMouse ? 6.0 : 10.0)) {
            return;
        }
        _panning = true;
    }
    _captureWatchdog.start();
    _controller.setLocalOffset(islandMapBoundedPanOffset(_panStartOffset + delta, QSizeF(_scene->size()),
                                                         _controller.state().localScale));
}

void IslandMapDepartureOverlay::pointerUp(int id)
{
    if (_constructionOwned) {
        return;
    }
    _pointers.remove(id);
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

void IslandMapDepartureOverlay::approveGestureDeparture()
{
    if (_approvalInFlight || _authorization) {
        return;
    }
    QPointer<IslandMapDepartureOverlay> self(this);
    async::spawn([](QPointer<IslandMapDepartureOverlay> self) -> QCoro::Task<void> {
        const bool approved = co_await self->approveDeparture();
        if (!self || !approved || !self->departureCurrent()) {
            co_return;
        }
        self->startExploration();
        self->_controller.setExplorationScale(IslandMapTransitionController::armScale);
        self->_commitArmed = true;
        self->_releaseSeen = !self->_pinching;
        self->commitIfReady();
    }(self));
}

QCoro::Task<bool> IslandMapDepartureOverlay::approveDeparture()
{
    if (departureCurrent()) {
        co_return true;
    }
    if (_approvalInFlight) {
        co_return false;
    }
    if (!_d.approveMapPreparation) {
        _authorization = IslandMapDepartureAuthorization{};
        co_return true;
    }
    _approvalInFlight = true;
    const auto alive = _alive;
    const quint64 generation = _controller.state().generation;
    const QString islandId = _d.islandId;
    auto outcome = co_await async::attempt(async::invokeTask(_d.approveMapPreparation));
    std::optional<IslandMapDepartureAuthorization> delivered;
    if (outcome.succeeded()) {
        delivered = outcome.value();
    }
    if (!*alive || _controller.state().generation != generation || _d.islandId != islandId) {
        // Too late for this departure: the permit goes straight back.
        if (delivered && delivered->abandon) {
            delivered->abandon();
        }
        if (*alive) {
            _approvalInFlight = false;
        }
        co_return false;
    }
    _approvalInFlight = false;
    if (!delivered) {
        co_return false;
    }
    _authorization = std::move(delivered);
    if (!departureCurrent()) {
        abandonAuthorization();
        co_return false;
    }
    co_return true;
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
    const quint64 token = _edgePanToken;
    _edgePanTarget = target;
    _edgePan.setStartValue(s.localOffset);
    _edgePan.setEndValue(target);
    _edgePan.setDuration(std::clamp(int(std::lround(distance / edgePanSpeed * 1000)), 1, 3000));
    connect(&_edgePan, &QVariantAnimation::valueChanged, this, [this, token](const QVariant &value) {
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
    if (owned && (!_pointers.isEmpty() || _pinching || _panning || _wheelActive || hasAbandonedExploration())) {
        cancelTransition(false);
    }
    _constructionOwned = owned;
}
