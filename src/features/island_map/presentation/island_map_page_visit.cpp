// A visit from the map: the flight into the island's miniature while its picture is painted for
// the travel veil, the map's departure from the render surface, and the travel that carries the
// picture on to the island's route.

#include "features/island_map/presentation/island_map_page.h"

#include "base/async/outcome.h"
#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "core/routing/app_routes.h"
#include "core/routing/vantrel_router.h"
#include "design/motion/vantrel_motion.h"
#include "features/island_map/painting/island_map_painters.h"
#include "features/island_map/painting/island_map_thumbnail_assets.h"

namespace {

// The thumbnails as they are now, readable from another thread.
IslandMapThumbnails thumbnailSnapshot(const IslandMapThumbnailAssets &assets)
{
    // Each lambda owns the container it captured and never reaches back to the assets. An unknown
    // key gives no dimensions and a default-constructed bitmap.
    return IslandMapThumbnails{
        .dimensions = [dimensions = assets.dimensionsNow()](const QString &key) -> std::optional<IslandMapThumbnailDimensions> {
            const auto found = dimensions.constFind(key);
            return found == dimensions.cend() ? std::nullopt : std::optional(*found);
        },
        .bitmap = [bitmaps = assets.bitmapsNow()](const QString &key) { return bitmaps.value(key); },
        .revision = assets.revision()};
}

} // namespace

// Further requests are ignored while a visit, a departure or a travel is under way, since they
// would compete for the same animation, surface and picture.
void IslandMapPage::visitIsland(const QString &islandId)
{
    if (_visiting || _departing || (_dependencies.travel && _dependencies.travel->state().hasActiveTravel())) {
        return;
    }
    async::spawn(runVisit(islandId));
}

// True means the visit may go on, even without a picture: an island whose miniature is not ready
// skips the flight. False means the flight was cut short or the page left its route, and runVisit
// then restores the map.
QCoro::Task<bool> IslandMapPage::approachIsland(QString islandId)
{
    const IslandMapNode *target = node(islandId);
    const auto centre = _layout ? _layout->centerOf(islandId) : std::nullopt;
    if (!_ready || !target || !target->visual || target->visual->status != IslandMapVisualStatus::ready || !centre) {
        co_return true;
    }
    const QSizeF viewport = _ready->size();
    const IslandMapTravelFrame frame = islandMapTravelFrame(*target, viewport, thumbnailDimensions());
    const QPointF topLeft = islandMapNode::topLeft(*centre);
    const QPointF anchor = topLeft + frame.frame.center();
    const double s = frame.scale;
    // Brings the frame's centre to the middle of the viewport: with a 1000 by 800 viewport, an
    // anchor at (300, 200) and a scale of 2 the shift is (-100, 0).
    const QTransform targetMatrix(s, 0, 0, s, viewport.width() / 2 - anchor.x() * s, viewport.height() / 2 - anchor.y() * s);
    // The picture is painted meanwhile; one that takes longer than 700 ms is not waited for, and
    // is dropped when it arrives.
    const async::SharedFuture<QImage> capture = async::withTimeout<QImage>(
        *_scheduler, _dependencies.captureTravelVisual(*target, _palette, thumbnailSnapshot(*_assets)),
        async::Millis(captureLimitMs));
    const auto alive = _alive;
    bool completed = true;
    if (VantrelMotion::isReduced(this)) {
        setTransformation(targetMatrix);
    } else {
        completed = co_await animateTransformation(_transform, targetMatrix, approachMs, QEasingCurve::InOutCubic);
    }
    // Waiting only now lets painting and flight overlap. A capture that failed or timed out gives
    // a null picture and does not stop the visit.
    const auto captured = co_await async::attempt(capture);
    // The flag comes first because the other members belong to a page that may be gone.
    if (!*alive || _disposed || !_routeActive || !completed) {
        co_return false;
    }
    QImage picture = captured.succeeded() ? captured.value() : QImage();
    // The layout is tested again because it may have changed during the waits.
    if (!picture.isNull() && _layout) {
        const QRectF area(topLeft, QSizeF(islandMapNode::width, islandMapNode::miniatureHeight));
        if (_visual) {
            _visual->dispose();
        }
        // The rectangle is the miniature's place on screen at the end of the flight, so the veil
        // can continue from where the map stopped. The island id must be the destination's, or
        // beginTravel refuses the picture.
        _visual = std::make_shared<IslandTravelVisual>(
            islandId, std::move(picture), targetMatrix.mapRect(area), viewport, _palette.sea,
            islandMapTravelSeaPainter(viewport, _layout->canvasSize, targetMatrix, _palette));
    }
    co_return true;
}

// Runs approach, detachment and travel strictly in that order, testing the alive flag after each
// wait because this coroutine can outlive the page.
QCoro::Task<void> IslandMapPage::runVisit(QString islandId)
{
    const auto alive = _alive;
    _visiting = true;
    refreshReadyInputs();
    auto finish = [this, alive](bool restore) {
        if (!*alive || _disposed) {
            return;
        }
        _visiting = false;
        // With restore set, the map returns only if no travel is active; during one it stays
        // departed and just the visiting flag is cleared.
        if (restore && !(_dependencies.travel && _dependencies.travel->state().hasActiveTravel())) {
            if (_visual) {
                _visual->dispose();
                _visual = nullptr;
            }
            _departing = false;
            updateSurface();
        }
        refreshReadyInputs();
    };
    const bool approached = co_await approachIsland(islandId);
    if (!*alive) {
        co_return;
    }
    if (!approached) {
        finish(true);
        co_return;
    }
    // Detach the map for the departure: from here the placeholder shows the captured picture, and
    // the travel begins only once the map is off the screen.
    const bool detached = co_await detachMapForDeparture();
    if (!*alive) {
        co_return;
    }
    if (!detached) {
        finish(true);
        co_return;
    }
    VantrelRouter *router = _dependencies.router;
    // The island the user came from still lies below on the route stack, so going back replaces a
    // new travel. _departing stays set, which keeps updateSurface from showing the map again on
    // the way out.
    if (_entryIntent && _entryIntent->sourceIslandId == islandId && router && router->canPop()) {
        if (_dependencies.travel) {
            _dependencies.travel->reset();
        }
        _visiting = false;
        router->pop();
        co_return;
    }
    // Without an entry island the map's centre counts as the source, and failing that the
    // destination itself.
    const QString source = _entryIntent ? _entryIntent->sourceIslandId
                                        : (_map && _map->centerIslandId ? *_map->centerIslandId : islandId);
    std::optional<IslandArrivalIntent> intent;
    if (_dependencies.travel) {
        intent = _dependencies.travel->beginTravel(source, islandId, _visual);
    }
    // No intent means there is no travel controller or it refused, so the map comes back.
    if (!intent) {
        finish(true);
        co_return;
    }
    _visual = nullptr; // the travel owns it now
    if (_dependencies.prefetchDestination) {
        // Function and id are parameters, not captures, so the coroutine's own frame keeps them
        // alive. A failed prefetch is logged and does not hold up the travel.
        async::spawn([](std::function<QCoro::Task<void>(const QString &)> prefetch, QString id) -> QCoro::Task<void> {
            auto outcome = co_await async::attempt(async::invokeTask(prefetch, id));
            if (!outcome.succeeded()) {
                safeDebugLog("island-map-prefetch-failed");
            }
        }(_dependencies.prefetchDestination, islandId));
    }
    QPointer<VantrelRouter> guardedRouter(router);
    // Whatever is thrown here reaches commitRoute as a failed navigation and leads to its
    // recovery.
    auto navigate = [alive, guardedRouter](IslandArrivalIntent arrival) -> QCoro::Task<void> {
        if (!*alive || !guardedRouter) {
            throw std::runtime_error("Island map route is no longer mounted.");
        }
        if (!AppRoutes::isSafeId(arrival.destinationIslandId)) {
            throw std::runtime_error("Island id is not routable.");
        }
        guardedRouter->go(AppRoutes::island(arrival.destinationIslandId), arrival);
        co_return;
    };
    async::spawn(_dependencies.travel->commitRoute(*intent, navigate));
    // Navigation may already have removed the page. Otherwise finish restores the map only if the
    // travel has ended by now.
    if (*alive) {
        finish(true);
    }
}
