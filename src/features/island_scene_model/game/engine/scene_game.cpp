/*
 * Joins a component tree to the host that shows it and to an optional frame loop. A step updates
 * the tree and asks the host to repaint; the host then paints by calling back into the game.
 * Attaching, detaching, pausing and resuming each change their own state first and then let one
 * shared check start or stop the loop.
 */
#include "features/island_scene_model/game/engine/scene_game.h"

#include <QPainter>

SceneGame::SceneGame(async::Scheduler *loopScheduler)
{
    if (loopScheduler) {
        _loop = std::make_unique<SceneFrameSource>(*loopScheduler, [this](double dt) { stepEngine(dt); });
    }
}

SceneGame::~SceneGame()
{
    *_gameAlive = false;
    // The pointer is cleared before the call, so the game already counts as detached while the
    // host is told.
    if (_host) {
        std::exchange(_host, nullptr)->gameDestroyed(this);
    }
    if (_loop) {
        _loop->stop();
    }
}

void SceneGame::startLoad()
{
    // Detached from the caller: the load runs to its end on its own, and mounts the game when it
    // is still attached then.
    [](SceneGame *game, std::weak_ptr<bool> alive) -> QCoro::Task<void> {
        // The game and its alive flag are parameters because a coroutine copies those into its
        // frame, whereas captures would die with the temporary lambda.
        co_await game->runLoadOnce();
        if (!alive.expired() && game->_host) {
            game->mountTree();
        }
    }(this, _gameAlive);
}

void SceneGame::attach(SceneRenderHost *host)
{
    _host = host;
    if (!host) {
        syncLoop();
        return;
    }
    // While a load is still running neither branch applies; the coroutine in startLoad mounts the
    // game when it ends.
    if (!_loadStarted) {
        startLoad();
    } else if (isLoaded()) {
        mountTree();
    }
    syncLoop();
}

void SceneGame::detach()
{
    if (!_host) {
        return;
    }
    _host = nullptr;
    syncLoop();
    if (_mounted) {
        // Only the game's own flag drops. Its children stay mounted, so a later attach runs the
        // game's onMount again but not theirs.
        _mounted = false;
        onRemove();
    }
}

void SceneGame::disposeEngine()
{
    if (_engineDisposed) {
        return;
    }
    _engineDisposed = true;
    if (_loop) {
        _loop->stop();
    }
    onDispose();
}

void SceneGame::resize(const QSizeF &size)
{
    _size = size;
    _hasLayout = true;
    resizeTree(size);
}

void SceneGame::pauseEngine()
{
    _paused = true;
    syncLoop();
}

void SceneGame::resumeEngine()
{
    _paused = false;
    syncLoop();
}

void SceneGame::syncLoop()
{
    if (!_loop) {
        return;
    }
    if (_host && !_paused && !_engineDisposed) {
        _loop->start();
    } else {
        _loop->stop();
    }
}

void SceneGame::stepEngine(double dt)
{
    update(dt);
    if (_host) {
        _host->requestRepaint();
    }
}

void SceneGame::requestRepaint()
{
    if (_host) {
        _host->requestRepaint();
    }
}

void SceneGame::renderFrame(QPainter &canvas)
{
    if (!coversCanvasOpaquely()) {
        canvas.fillRect(QRectF(QPointF(0, 0), _size), backgroundColor());
    }
    render(canvas);
}

// This override already passes dt to the children, which is why stepEngine calls update and not
// updateTree: the latter would step them twice. Painting follows the same pattern with render.
void SceneGame::update(double dt) { updateChildren(dt); }

void SceneGame::render(QPainter &canvas) { renderChildren(canvas); }

void SceneGame::registerTapReceiver(SceneTapReceiver *receiver) { _tapReceiver = receiver; }

void SceneGame::dispatchTapUp(const SceneTapEvent &event)
{
    if (_tapReceiver) {
        _tapReceiver->onTapUp(event);
    }
}
