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
#include <QNativeGestureEvent>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

using Phase = IslandMapTransitionPhase;

const char *const kUnavailable = "群岛暂时无法展开，请稍后重试。";
const char *const kNoIslands = "群岛地图暂时没有可显示的岛屿。";

} // namespace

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
    _snapBack.stop();
    _controller.dispose();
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

void IslandMapDepartureOverlay::report()
{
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
    const bool canExplore = !_runInFlight && _controller.state().phase != Phase::committing
                            && _controller.state().phase != Phase::navigating
                            && _controller.state().phase != Phase::recovering && _controller.state().phase != Phase::failed;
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
    if (s.phase != Phase::idle) {
        _controller.setExplorationScale(requested);
    } else if (requested >= 1) {
        _controller.setLocalScale(requested);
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
    beginMapPreparation();
    _controller.beginExploring();
}

quint64 IslandMapDepartureOverlay::beginMapPreparation()
{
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
    _mapLoading = true;
    const auto alive = _alive;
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
    if (_controller.state().generation != generation || !(button ? _controller.beginButtonCommit() : _controller.beginCommit())) {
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
    auto outcome = co_await async::attempt(async::invokeTask(_d.navigateToMap, intent));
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
    _commitArmed = false;
    _releaseSeen = false;
    _controller.resetTransition();
}

QCoro::Task<void> IslandMapDepartureOverlay::startFromButton()
{
    if (_runInFlight) {
        co_return;
    }
    _runInFlight = true;
    const auto alive = _alive;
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
        _commitArmed = false;
        _releaseSeen = false;
        _controller.resetTransition();
        if (!text.isEmpty()) {
            showFailureNotice(text);
        }
    };
    _snapBack.stop();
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
    _snapBack.stop();
    _commitArmed = false;
    _releaseSeen = false;
    _runInFlight = false;
    _notice.reset();
    const IslandMapTransitionState &s = _controller.state();
    _controller.reset(resetLocalScale ? QPointF() : s.localOffset, resetLocalScale ? 1.0 : s.localScale);
}

void IslandMapDepartureOverlay::showFailureNotice(const QString &message)
{
    _notice = message;
    _noticeTimer.start(noticeMs);
    placePrompt();
}

bool islandMapDepartureReleaseAccepted(const std::optional<IslandRenderReleaseReceipt> &receipt, bool leaseAfter,
                                       IslandRenderSurfacePhase phaseAfter)
{
    const bool settled = !leaseAfter
                         && (phaseAfter == IslandRenderSurfacePhase::idle || phaseAfter == IslandRenderSurfacePhase::detached);
    if (!settled) {
        return false;
    }
    return !receipt || receipt->isAcceptable();
}
