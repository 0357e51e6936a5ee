/*
 * Draws a game into an image instead of onto a window, one frame per drawFrame call. showGame
 * attaches a game and showReleased switches to a plain colour, which wins in drawFrame even while
 * a game stays attached. Both mark a frame as wanted, and drawFrame clears that mark.
 */
#include "features/island_scene/shell/headless_scene_shell_host.h"

#include "features/island_scene_model/game/vantrel_island_game.h"

#include <QPainter>

HeadlessSceneShellHost::~HeadlessSceneShellHost()
{
    detachGame();
}

void HeadlessSceneShellHost::showGame(const VantrelIslandGamePtr &game)
{
    _unavailableCode.reset();
    _showsReleased = false;
    _frameWanted = true;
    // A game still attached after showReleased is shown again by the flags above, without a second
    // attach.
    if (!game || game.get() == _attached) {
        return;
    }
    detachGame();
    if (_refusesGames) {
        return;
    }
    _attached = game.get();
    _holding = game;
    game->resize(_size);
    game->attach(this);
}

void HeadlessSceneShellHost::showReleased(QColor colour)
{
    _unavailableCode.reset();
    _released = colour;
    _showsReleased = true;
    _frameWanted = true;
    if (!_holdsGames) {
        detachGame();
    }
}

void HeadlessSceneShellHost::dropHeldGame()
{
    if (_showsReleased) {
        detachGame();
    }
}

void HeadlessSceneShellHost::detachGame()
{
    // _attached is cleared before detach runs, and _holding is let go after it.
    if (SceneGame *game = std::exchange(_attached, nullptr)) {
        game->detach();
    }
    _holding.reset();
}

void HeadlessSceneShellHost::gameDestroyed(SceneGame *game)
{
    if (_attached == game) {
        _attached = nullptr;
    }
}

void HeadlessSceneShellHost::addPostFrameCallback(std::function<void()> callback)
{
    _postFrame.push_back(std::move(callback));
}

void HeadlessSceneShellHost::drawFrame()
{
    _frameWanted = false;
    _frame = QImage(_size.toSize(), QImage::Format_ARGB32_Premultiplied);
    if (_attached && !_showsReleased) {
        QPainter painter(&_frame);
        _attached->renderFrame(painter);
    } else {
        _frame.fill(_released);
    }
    ++_drawn;
    // Callbacks added while these run wait for the next frame.
    auto due = std::exchange(_postFrame, {});
    for (auto &callback : due) {
        callback();
    }
}
