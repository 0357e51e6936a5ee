// The map page and the shared render surface: the canvas shows only while the map's route is
// current and no island scene holds the surface, and before a departure it leaves the screen and
// counts as gone once a frame without it was painted.

#include "features/island_map/presentation/island_map_page.h"

#include "base/async/outcome.h"
#include "base/async/timeout.h"
#include "core/routing/app_routes.h"
#include "core/routing/vantrel_router.h"
#include "features/island_map/presentation/island_map_canvas.h"
#include "features/island_map/presentation/island_map_detached_surface.h"

void IslandMapPage::updateSurface()
{
    if (_disposed || !_ready || !_canvas) {
        return;
    }
    const bool current =
        !_dependencies.router || _dependencies.router->matchedLocation() == QLatin1String(AppRoutes::islandMap);
    const bool free = !_dependencies.renderSurfaceFree || _dependencies.renderSurfaceFree();
    const bool may = free && _routeActive && current && !_departing;
    if (may && !_surfaceActive) {
        _surfaceActive = true;
        _surfaceQuiesced = false;
        _canvas->show();
        _canvas->raise();
        if (_placeholder) {
            _placeholder->hide();
        }
    } else if (!may && _surfaceActive && !_detaching) {
        // The map paints nothing more until it may again: the canvas leaves the screen at once and
        // counts as gone once a frame without it was painted.
        async::spawn([](QCoro::Task<bool> quiesced) -> QCoro::Task<void> { (void)co_await std::move(quiesced); }(
            quiesceMapPaintSurface()));
    }
    if (_hud) {
        _hud->raise();
    }
}

void IslandMapPage::deactivateSurface()
{
    _surfaceActive = false;
    if (_canvas) {
        _canvas->hide();
    }
    if (_placeholder) {
        static_cast<IslandMapDetachedSurface *>(_placeholder.data())->setVisual(_visual);
        _placeholder->show();
        _placeholder->update();
    }
    if (_hud) {
        _hud->raise();
    }
}

async::SharedFuture<void> IslandMapPage::nextPaintedFrame()
{
    async::SharedPromise<void> painted;
    _paintWaiters.push_back(painted);
    return painted.future();
}

QCoro::Task<bool> IslandMapPage::quiesceMapPaintSurface()
{
    const quint64 generation = ++_quiesceGeneration;
    if (!_surfaceActive && (_surfaceQuiesced || _disposed)) {
        co_return true;
    }
    const QPointer<IslandMapCanvas> canvas = _canvas;
    const async::SharedFuture<void> painted = nextPaintedFrame();
    if (!_disposed) {
        stopEntryAnimation();
    }
    deactivateSurface();
    if (!isVisible()) {
        _surfaceQuiesced = true; // a page off the screen paints nothing
        co_return true;
    }
    const auto alive = _alive;
    const auto shown = co_await async::attempt(
        async::withTimeout<void>(*_scheduler, painted, async::Millis(quiesceLimitMs)));
    if (!*alive || generation != _quiesceGeneration || _surfaceActive) {
        co_return false;
    }
    if (!shown.succeeded() || (canvas && canvas->isVisible())) {
        co_return false; // no frame without the map came, or the map is back on it
    }
    _surfaceQuiesced = true;
    co_return true;
}

QCoro::Task<bool> IslandMapPage::detachMapForDeparture()
{
    _detaching = true;
    _departing = true;
    if (_placeholder) {
        static_cast<IslandMapDetachedSurface *>(_placeholder.data())->setVisual(_visual);
    }
    refreshReadyInputs();
    const auto alive = _alive;
    bool released = _surfaceQuiesced || _disposed;
    if (_surfaceActive) {
        released = co_await quiesceMapPaintSurface();
    }
    if (*alive) {
        _detaching = false;
    }
    co_return released;
}
