// What the shell view shows: the scene world with its widgets, its unavailable notice, the game's
// frames, or the empty canvas in its colour once the game left.

#include "features/island_scene/presentation/shell/island_scene_shell.h"

#include "features/island_scene/presentation/interaction/scene_game_hover_tracker.h"
#include "features/island_scene/presentation/shell/island_scene_world_interaction.h"
#include "features/island_scene/presentation/shell/island_scene_world_views.h"
#include "features/island_scene/presentation/shell/scene_view_wash_overlay.h"
#include "features/island_scene/shell/island_scene_world_mount.h"

void IslandSceneShell::setSceneWorldViews(std::shared_ptr<const IslandSceneWorldViews> views)
{
    _worldViews = std::move(views);
}

std::optional<QRectF> IslandSceneShell::targetBounds(const SceneHitTarget &target) const
{
    if (_shown) {
        return _shown->boundsForTarget(target);
    }
    return _world ? _world->boundsFor(target) : std::nullopt;
}

void IslandSceneShell::removeSceneWorldWidgets(bool keepPanel)
{
    if (_world) {
        _world.reset();
        disposeInteraction();
    }
    // A surface that goes disposes itself; its page's release goes on without it. Its disposal may
    // run frame callbacks that present the shell again: the pointer is cleared first, so that the
    // surface is deleted once.
    delete std::exchange(_worldWidget, nullptr).data();
    _worldWidgetGeneration = -1;
    if (!keepPanel) {
        delete std::exchange(_worldPanel, nullptr).data();
        _worldPanelCode.clear();
    }
    syncViewWash();
}

void IslandSceneShell::syncViewWash()
{
    const SceneViewWash &wash = _session->config().viewWash;
    if (wash.isEmpty() || (!_worldWidget && !_worldPanel)) {
        delete _washOverlay.data();
        return;
    }
    if (!_washOverlay) {
        _washOverlay = new SceneViewWashOverlay(this);
    }
    _washOverlay->setWash(wash);
    _washOverlay->setGeometry(rect());
    // Over everything the shell shows, as the game lays it over all it draws.
    _washOverlay->raise();
    _washOverlay->show();
}

void IslandSceneShell::showSceneWorld(const IslandSceneWorldMount &mount)
{
    if (_game || _interaction) {
        detachGame();
    }
    delete _worldPanel.data();
    _worldPanelCode.clear();
    if (!_worldViews) {
        update();
        return;
    }
    if (_worldWidget && _worldWidgetGeneration == mount.generation) {
        _worldViews->update(_worldWidget, mount);
        if (_world) {
            _world->sync();
        }
        return;
    }
    delete _worldWidget.data();
    _worldWidget = _worldViews->surface(mount, this);
    _worldWidgetGeneration = mount.generation;
    if (_worldWidget) {
        _worldWidget->setGeometry(rect());
        _worldWidget->show();
    }
    createWorldInteraction();
    if (_world) {
        _world->sync(); // over the new surface
    }
    placeWorldEditControls();
    placeWorldAuthoring();
    syncViewWash();
    update();
}

void IslandSceneShell::showSceneWorldUnavailable(const QString &code, std::function<void()> retry)
{
    detachGame();
    removeSceneWorldWidgets(true);
    if (!_worldViews || (_worldPanel && _worldPanelCode == code)) {
        update();
        return;
    }
    delete _worldPanel.data();
    _worldPanel = _worldViews->unavailable(code, std::move(retry), this);
    _worldPanelCode = code;
    if (_worldPanel) {
        _worldPanel->setGeometry(rect());
        _worldPanel->show();
    }
    syncViewWash();
    update();
}

void IslandSceneShell::showGame(const VantrelIslandGamePtr &game)
{
    removeSceneWorldWidgets(false);
    if (game && game.get() != _game) {
        detachGame();
        _shown = game;
        _game = game.get();
        _game->resize(QSizeF(size()));
        _game->attach(this);
        createInteraction(*game);
        prepareRasters();
    }
    update();
}

void IslandSceneShell::prepareRasters()
{
    // The first frame at this size is some work away (the rest of the page, the paint of the
    // window); the layers' rasters can be made meanwhile. Not before the shell has its size.
    if (_shown && _shown.get() == _game && isVisible() && testAttribute(Qt::WA_Resized) && !size().isEmpty()) {
        _shown->prepareRasters(devicePixelRatioF());
    }
}

void IslandSceneShell::showReleased(QColor colour)
{
    removeSceneWorldWidgets(false);
    _released = colour;
    detachGame();
    update();
}

void IslandSceneShell::detachGame()
{
    disposeInteraction();
    if (SceneGame *game = std::exchange(_game, nullptr)) {
        game->detach();
    }
    _shown.reset();
}

void IslandSceneShell::gameDestroyed(SceneGame *game)
{
    if (_game == game) {
        disposeInteraction();
        _game = nullptr;
    }
}
