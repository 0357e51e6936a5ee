#pragma once

// SceneGame: the root of a component tree, with the canvas size, the attachment to whatever
// shows it (a widget, or a headless surface in tests), tap-up events, a background colour and the
// engine's own frame loop, which its owner may pause and step by hand.
//
//   game.attach(&host);           // loads the game once, then mounts it
//   game.pauseEngine();           // the owner steps frames itself:
//   game.stepEngine(1.0 / 60);    // update(dt), then the host repaints, which calls renderFrame

#include "features/island_scene_model/game/engine/scene_component.h"
#include "features/island_scene_model/game/engine/scene_frame_source.h"

#include <QColor>
#include <QPointF>

#include <memory>
#include <optional>

namespace async {
class Scheduler;
}

enum class ScenePointerDeviceKind { mouse, touch, stylus, invertedStylus, trackpad, unknown };

struct SceneTapEvent final {
    QPointF canvasPosition;
    ScenePointerDeviceKind device = ScenePointerDeviceKind::mouse;
};

class SceneTapReceiver {
public:
    virtual ~SceneTapReceiver() = default;
    virtual void onTapUp(const SceneTapEvent &event) = 0;
};

// What shows a game: asked to repaint after every step; paints by calling renderFrame.
class SceneGame;

class SceneRenderHost {
public:
    virtual ~SceneRenderHost() = default;
    virtual void requestRepaint() = 0;
    // The game goes away while still attached here.
    virtual void gameDestroyed(SceneGame *) {}
};

class SceneGame : public SceneComponent {
public:
    // With a scheduler the engine runs its own 16,667 µs frame loop while attached and not paused.
    explicit SceneGame(async::Scheduler *loopScheduler = nullptr);
    ~SceneGame() override;

    // The host shows the game from now on; the first attachment starts its load (once in its
    // life), and every attachment after the load mounts it.
    void attach(SceneRenderHost *host);
    // The host no longer shows the game; the game's onRemove runs.
    void detach();
    [[nodiscard]] bool hasAttachment() const { return _host != nullptr; }
    // The engine's final callback, once the owner is done with the game.
    void disposeEngine();
    [[nodiscard]] bool isEngineDisposed() const { return _engineDisposed; }

    void resize(const QSizeF &size);
    [[nodiscard]] const QSizeF &size() const { return _size; }
    [[nodiscard]] bool hasLayout() const { return _hasLayout; }

    void pauseEngine();
    void resumeEngine();
    [[nodiscard]] bool isEnginePaused() const { return _paused; }

    // One frame from outside: update(dt), then a repaint of the host.
    void stepEngine(double dt);
    // The host repaints soon (renderFrame); nothing is updated.
    void requestRepaint();
    // Background, then render(canvas), on a canvas of size().
    void renderFrame(QPainter &canvas);

    void registerTapReceiver(SceneTapReceiver *receiver);
    void dispatchTapUp(const SceneTapEvent &event);

    [[nodiscard]] bool isGameLoaded() const { return isLoaded(); }

protected:
    void update(double dt) override;
    void render(QPainter &canvas) override;
    [[nodiscard]] virtual QColor backgroundColor() const { return QColor(Qt::black); }
    // Whether the game's first drawing of every frame covers the whole canvas with opaque
    // pixels, so that renderFrame need not fill the background below it first.
    [[nodiscard]] virtual bool coversCanvasOpaquely() const { return false; }
    // Engine disposal (see disposeEngine).
    virtual void onDispose() {}

private:
    void startLoad();
    void syncLoop();

    SceneRenderHost *_host = nullptr;
    QSizeF _size;
    bool _hasLayout = false;
    bool _paused = false;
    bool _engineDisposed = false;
    SceneTapReceiver *_tapReceiver = nullptr;
    std::unique_ptr<SceneFrameSource> _loop;
    std::shared_ptr<bool> _gameAlive = std::make_shared<bool>(true);
};
