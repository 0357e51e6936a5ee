#pragma once

// HeadlessSceneShellHost: the shell's view without a window. It paints the shown game into an
// image whenever a frame is drawn, runs the post-frame callbacks of that frame, and can be told
// to keep a game in its render tree (a view that fails to let go) or never to take one in.
//
//   HeadlessSceneShellHost host({1280, 800});
//   ... session.setRouteVisible(true);
//   while (host.frameWanted()) host.drawFrame();

#include "features/island_scene_model/game/engine/scene_game.h"
#include "features/island_scene/shell/island_scene_shell_host.h"
#include "features/island_scene/shell/island_scene_world_mount.h"

#include <QImage>
#include <QSizeF>

#include <memory>
#include <optional>
#include <vector>

class HeadlessSceneShellHost final : public IslandSceneShellHost, public SceneRenderHost {
public:
    explicit HeadlessSceneShellHost(QSizeF size) : _size(size) {}
    ~HeadlessSceneShellHost() override;

    void showGame(const VantrelIslandGamePtr &game) override;
    void showReleased(QColor colour) override;
    void addPostFrameCallback(std::function<void()> callback) override;
    void scheduleFrame() override { _frameWanted = true; }
    [[nodiscard]] bool isViewMounted() const override { return _mounted; }
    // The scene world shown last (its mount) and the unavailable panel's code while it shows.
    void showSceneWorld(const IslandSceneWorldMount &mount) override
    {
        _sceneWorld = mount;
        _unavailableCode.reset();
        _showsReleased = false;
    }
    void showSceneWorldUnavailable(const QString &code, std::function<void()> retry) override
    {
        _unavailableCode = code;
        _retry = std::move(retry);
        _showsReleased = false;
    }
    [[nodiscard]] const std::optional<IslandSceneWorldMount> &sceneWorld() const { return _sceneWorld; }
    [[nodiscard]] const std::optional<QString> &unavailableCode() const { return _unavailableCode; }
    void resetSceneWorldInput(SceneWorldInputReset reset) override { _inputResets.push_back(reset); }
    // Every reset of scene-world input asked for, in order.
    [[nodiscard]] const std::vector<SceneWorldInputReset> &inputResets() const { return _inputResets; }

    void requestRepaint() override { _frameWanted = true; }
    void gameDestroyed(SceneGame *game) override;

    // Paints the shown game (or the released colour) and ends the frame.
    void drawFrame();
    [[nodiscard]] bool frameWanted() const { return _frameWanted; }

    void setViewMounted(bool mounted) { _mounted = mounted; }
    // A shown game stays in the render tree when the view is told to let it go.
    void setHoldsGames(bool holds) { _holdsGames = holds; }
    // A shown game never joins the render tree.
    void setRefusesGames(bool refuses) { _refusesGames = refuses; }
    // Lets go of a game it held.
    void dropHeldGame();

    [[nodiscard]] SceneGame *attachedGame() const { return _attached; }
    [[nodiscard]] const QImage &lastFrame() const { return _frame; }
    [[nodiscard]] int drawnFrames() const { return _drawn; }
    [[nodiscard]] QColor releasedColour() const { return _released; }
    [[nodiscard]] bool showsReleased() const { return _showsReleased; }

private:
    void detachGame();

    QSizeF _size;
    SceneGame *_attached = nullptr;
    // Keeps a held game alive while it is in the render tree.
    VantrelIslandGamePtr _holding;
    QImage _frame;
    QColor _released;
    bool _showsReleased = true;
    bool _frameWanted = false;
    bool _mounted = true;
    bool _holdsGames = false;
    bool _refusesGames = false;
    int _drawn = 0;
    std::vector<std::function<void()>> _postFrame;
    std::optional<IslandSceneWorldMount> _sceneWorld;
    std::optional<QString> _unavailableCode;
    std::vector<SceneWorldInputReset> _inputResets;
    std::function<void()> _retry;
};
