#pragma once

// Headless stand-ins for what shows a game: a surface that paints every requested frame into an
// image (kept under the build directory by tests that look at it), post-frame callbacks that run
// once after the next painted frame, and a frame driver that steps a game by hand.
//
//   HeadlessSceneSurface surface({1280, 800});
//   surface.attach(game);                 // sized, attached, loaded
//   HeadlessSceneFrameDriver driver([&](double dt) { game.stepEngine(dt); });
//   driver.frames(3, 1.0 / 60);          // three painted frames
//   surface.lastFrame().save(path);

#include "features/island_scene_model/game/engine/scene_game.h"

#include <QImage>

#include <functional>
#include <vector>

class ScenePostFrameCallbacks final {
public:
    void add(std::function<void()> callback) { _pending.push_back(std::move(callback)); }
    // Runs what was added before this frame ended; callbacks added meanwhile wait for the next.
    void frameEnded();
    [[nodiscard]] bool hasPending() const { return !_pending.empty(); }

private:
    std::vector<std::function<void()>> _pending;
};

class HeadlessSceneSurface final : public SceneRenderHost {
public:
    explicit HeadlessSceneSurface(QSizeF size) : _size(size) {}
    ~HeadlessSceneSurface() override { detach(); }

    void attach(SceneGame &game);
    void detach();
    void requestRepaint() override;
    void gameDestroyed(SceneGame *game) override
    {
        if (_game == game) {
            _game = nullptr;
        }
    }

    [[nodiscard]] const QImage &lastFrame() const { return _frame; }
    [[nodiscard]] int paintedFrames() const { return _painted; }
    [[nodiscard]] ScenePostFrameCallbacks &postFrameCallbacks() { return _postFrame; }

private:
    QSizeF _size;
    SceneGame *_game = nullptr;
    QImage _frame;
    int _painted = 0;
    ScenePostFrameCallbacks _postFrame;
};

class HeadlessSceneFrameDriver final {
public:
    explicit HeadlessSceneFrameDriver(std::function<void(double dt)> step) : _step(std::move(step)) {}
    void frames(int count, double dt)
    {
        for (int i = 0; i < count; ++i) {
            _step(dt);
        }
    }

private:
    std::function<void(double)> _step;
};
