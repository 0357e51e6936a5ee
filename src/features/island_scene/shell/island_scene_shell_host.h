#pragma once

// What the scene shell is shown in: a view that puts the mounted game into its render tree (or
// shows the empty canvas in the released colour), tells when a frame has been drawn, and can be
// asked to draw one. The shell widget is one; HeadlessSceneShellHost is another, for tests and
// benchmarks.

#include "features/island_scene_model/game/surface/island_render_surface_game_slot.h"

#include <QColor>
#include <QString>

#include <functional>

struct IslandSceneWorldMount;

class IslandSceneShellHost {
public:
    virtual ~IslandSceneShellHost() = default;
    // Shows the game from now on: it joins the render tree (and loads on its first attachment).
    virtual void showGame(const VantrelIslandGamePtr &game) = 0;
    // Shows the empty canvas; a game shown before leaves the render tree.
    virtual void showReleased(QColor colour) = 0;
    // Runs the callback once, after the next drawn frame.
    virtual void addPostFrameCallback(std::function<void()> callback) = 0;
    // A frame soon, even when nothing changed.
    virtual void scheduleFrame() = 0;
    // The view is in the tree (mounted, in the UI toolkit's words).
    [[nodiscard]] virtual bool isViewMounted() const = 0;
    // Shows the scene world of the mount's generation (a new surface for a new generation), or
    // the scene-world unavailable panel with its code and retry. A view without a scene world
    // shows the empty canvas instead.
    virtual void showSceneWorld(const IslandSceneWorldMount &mount) { (void)mount; }
    virtual void showSceneWorldUnavailable(const QString &code, std::function<void()> retry)
    {
        (void)code;
        (void)retry;
    }
    // The publication's notice was set, replaced or cleared (the session has the current one).
    virtual void sceneWorldNoticeChanged() {}
    // Scene-world input is given up: the page lost its picture, or another version was offered
    // or committed. What goes is said by the flags.
    struct SceneWorldInputReset final {
        bool construction = false; // uncommitted construction input (hover, drag, staged touch)
        bool taps = false;         // the tap sequence
        bool interaction = false;  // the selection context, the manual-object and voice-room moves
        bool placement = false;    // the chosen asset
        bool operator==(const SceneWorldInputReset &) const = default;
    };
    virtual void resetSceneWorldInput(SceneWorldInputReset reset) { (void)reset; }
};
