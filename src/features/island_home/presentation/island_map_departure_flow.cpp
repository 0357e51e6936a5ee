// The departure itself: the permit of the authoring departure guard, the map read meanwhile,
// the commit once the view is small enough (or from the map button), and the way back when it
// fails or is cancelled.

#include "features/island_home/presentation/island_map_departure_overlay.h"

#include "base/async/outcome.h"
#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "design/motion/vantrel_motion.h"

namespace {

using Phase = IslandMapTransitionPhase;

const char *const kUnavailable = "群岛暂时无法展开，请稍后重试。";
const char *const kNoIslands = "群岛地图暂时没有可显示的岛屿。";

} // namespace

void IslandMapDepartureOverlay::approveGestureDeparture()
{
    // Wheel and pinch steps can ask again and again while the view is held at its normal size;
    // only the first one starts a request.
    if (_approvalInFlight || _authorization) {
        return;
    }
    QPointer<IslandMapDepartureOverlay> self(this);
    // The pointer is a parameter, not a capture, because parameters are copied into the coroutine
    // frame while captures die with the temporary lambda at the first suspension.
    async::spawn([](QPointer<IslandMapDepartureOverlay> self) -> QCoro::Task<void> {
        const bool approved = co_await self->approveDeparture();
        if (!self || !approved || !self->departureCurrent()) {
            co_return;
        }
        self->startExploration();
        // Until the permit arrived the view was held at scale 1, so the scale the gesture asked
        // for is applied now. It lies exactly on the threshold that commitIfReady() accepts.
        self->_controller.setExplorationScale(IslandMapTransitionController::armScale);
        self->_commitArmed = true;
        // With fingers still down the commit waits for finishExploration() to record the release.
        self->_releaseSeen = !self->_pinching;
        // Does nothing while the map is still loading; loadMapFor() then tries again when it
        // arrives.
        self->commitIfReady();
    }(self));
}

QCoro::Task<bool> IslandMapDepartureOverlay::approveDeparture()
{
    if (departureCurrent()) {
        co_return true;
    }
    // A second caller is turned away instead of waiting for the first one's answer.
    if (_approvalInFlight) {
        co_return false;
    }
    // Without an approval callback an empty permit stands in, and the departure counts as
    // approved.
    if (!_d.approveMapPreparation) {
        _authorization = IslandMapDepartureAuthorization{};
        co_return true;
    }
    _approvalInFlight = true;
    // After the wait the overlay may be gone, so this local copy is checked before any member is
    // touched. Generation and island id are noted as well, to recognise an answer to a departure
    // that no longer applies.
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
    // A running load is shared: starting a new generation here would turn its result stale.
    if (_mapLoading) {
        return _controller.state().generation;
    }
    const quint64 generation = _controller.beginPrefetch();
    // A QCoro task runs up to its first suspension inside the call, so _mapLoading is already true
    // on return if the load has to wait. startFromButton() relies on that.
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
        // An error and a wait of more than 8 seconds both come back as an unsuccessful outcome and
        // end in the same failure message.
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
    // Cleared before the generation check, since even an outdated load must make way for the next
    // one.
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
        // The commit runs in a later turn of the event loop, after this coroutine has returned.
        // commitIfReady() tests its conditions afresh, as the gesture may have changed them by
        // then.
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
    // An armed departure whose map is still loading is left standing here. One that failed goes on
    // to the checks below and normally ends in recover() with the stored message.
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
        // Set before the coroutine starts, so that no other trigger can begin a second commit.
        // commitToMap() clears it.
        _runInFlight = true;
        async::spawn(commitToMap(s.generation, false));
        return;
    }
    recover(s.failureMessage);
}

bool IslandMapDepartureOverlay::commitIfReady()
{
    const IslandMapTransitionState &s = _controller.state();
    // The last condition to come true triggers the commit, whichever it is, so this is called
    // after wheel steps, releases, approval and map load alike.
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

// Expects the caller to have set _runInFlight and releases it through done() on the way out,
// unless the overlay has been destroyed meanwhile.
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
        // Tells the map where the island was on screen, so it can take over from there. A width of
        // 400 with local scale 1 and transition scale 0.5 gives 200. A centre of (200, 150) moved
        // by (20, -30) in a 400 x 300 scene gives the focal point (0.55, 0.4).
        intent.entryScale = width * s.localScale * s.transitionScale;
        intent.focalPoint = QPointF((centre.x() + s.localOffset.x()) / size.width(),
                                    (centre.y() + s.localOffset.y()) / size.height());
    }
    QPointer<IslandMapDepartureOverlay> self(this);
    // Lets the navigation ask, at any later time, whether this departure still stands; it answers
    // false once the overlay is gone.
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
    // A successful outcome holding false means that no departure took place, so the permit is kept
    // for the reset below to return.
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
    // Held through approval, loading and commit, which keeps a gesture from committing in between.
    // The early exits below have to clear it themselves.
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
        // Polls every 30 ms. Without a scheduler loadMapFor() fails before any wait, so
        // _mapLoading is false and the loop body is not reached.
        co_await _d.scheduler->sleep(async::Millis(30));
    }
    if (!*alive) {
        co_return;
    }
    if (_controller.state().generation != generation || !_controller.state().mapReady) {
        _runInFlight = false;
        // If the generation has moved on, something else has taken over the transition and its
        // state is left alone.
        if (_controller.state().generation == generation) {
            recover(QString::fromUtf8(kUnavailable));
        }
        co_return;
    }
    co_await commitToMap(generation, true);
}

void IslandMapDepartureOverlay::recover(const std::optional<QString> &message)
{
    // The given message wins, then the controller's own failure message; an empty text means
    // returning without a notice.
    const QString text = message.value_or(_controller.state().failureMessage.value_or(QString()));
    _controller.recover(text);
    const quint64 generation = _controller.state().generation;
    const double from = _controller.state().transitionScale;
    auto finish = [this, generation, text] {
        // A transition begun during the animation has its own generation, and this late finish
        // must not reset it.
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
    // Without a scene, or with reduced motion, the view jumps to scale 1 and the cleanup runs at
    // once.
    if (!_scene || VantrelMotion::isReduced(_scene)) {
        _controller.setAnimationScale(1);
        finish();
        return;
    }
    // The animation object is reused; connections left from an earlier recovery would otherwise
    // fire along with the new ones.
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

// Goes further than resetDepartureTransition(): it also stops the snap-back, drops the notice and
// frees _runInFlight. With resetLocalScale the view returns to zoom 1 and offset (0, 0), otherwise
// the user's zoom and pan survive.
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
    // Starting the timer again gives a new message its full time even if an older one was still
    // showing.
    _noticeTimer.start(noticeMs);
    placePrompt();
}
