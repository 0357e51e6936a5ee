/*
 * Paints a game into an in-memory image within the repaint request itself: a new image is made,
 * the game draws on it, and then the waiting post-frame callbacks run.
 */
#include "features/island_scene_model/game/engine/headless_scene_surface.h"

#include <QPainter>

void ScenePostFrameCallbacks::frameEnded()
{
    // Taking the list out first keeps this loop's iterators valid when a callback adds another
    // one.
    auto due = std::exchange(_pending, {});
    for (auto &callback : due) {
        callback();
    }
}

void HeadlessSceneSurface::attach(SceneGame &game)
{
    _game = &game;
    game.resize(_size);
    game.attach(this);
}

void HeadlessSceneSurface::detach()
{
    if (_game) {
        std::exchange(_game, nullptr)->detach();
    }
}

void HeadlessSceneSurface::requestRepaint()
{
    if (!_game) {
        return;
    }
    _frame = QImage(_size.toSize(), QImage::Format_ARGB32_Premultiplied);
    _frame.fill(Qt::transparent);
    {
        // The painter has to end before the callbacks run, since they may read or replace the
        // image.
        QPainter painter(&_frame);
        _game->renderFrame(painter);
    }
    ++_painted;
    _postFrame.frameEnded();
}
