#pragma once

// The shell's forwarding of canvas pointer events to the native scene world outside build mode:
// the page does its own hit testing, hover and tap recognition, so it gets the raw pointer stream.
// Events go into a short queue (moves and hovers of one pointer coalesce to the newest), drained
// one command at a time, so they reach the page in order; an overflow (the page fell behind) or a
// terminal input the page did not take cancels the gesture in the page.
//
//   IslandSceneSurfaceInput input({.owns = ..., .accepts = ..., .session = ..., .drainable = ...});
//   if (input.forward(pointer, QStringLiteral("move"))) return;  // the scene world's event

#include "features/island_scene/scene_world/host/scene_world_pointer_input.h"

#include <QList>
#include <QPointF>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class SceneWorldNativeSession;

struct IslandSceneSurfacePointer final {
    int pointerId = 0;
    std::optional<SceneWorldPointerKind> kind; // none: a trackpad or a device of unknown kind
    QPointF position;                          // canvas-local, logical pixels
    int buttons = 0;                           // 1 primary, 2 secondary, 4 middle
};

class IslandSceneSurfaceInput final {
public:
    static constexpr int maxQueued = 8;

    struct Dependencies {
        // The scene world is mounted and the shell is not in build mode: the event is the scene
        // world's (else the shell's own).
        std::function<bool()> owns;
        // The route is visible, the application resumed, frames not suspended, publication input
        // not suspended, the rendering context not lost, the shell not disposed.
        std::function<bool()> accepts;
        // The current surface controller when it is a native session.
        std::function<std::shared_ptr<SceneWorldNativeSession>()> session;
    };

    explicit IslandSceneSurfaceInput(Dependencies dependencies);
    ~IslandSceneSurfaceInput();

    // True when the scene world owns the event (forwarded or dropped). `type` is "down", "move",
    // "up", "cancel" or "hover" (a pointer leaving counts as "cancel").
    bool forward(const IslandSceneSurfacePointer &pointer, const QString &type);

    [[nodiscard]] const QList<SceneWorldPointerInput> &queued() const { return _queue; }
    [[nodiscard]] bool isDraining() const { return _draining; }
    [[nodiscard]] std::optional<int> primaryPointer() const { return _primary; }

private:
    void _startDrain();
    QCoro::Task<void> _drain();
    void _resetGesture();
    [[nodiscard]] bool _isCurrent(const std::shared_ptr<SceneWorldNativeSession> &session) const;

    Dependencies _deps;
    QList<SceneWorldPointerInput> _queue;
    bool _draining = false;
    std::weak_ptr<SceneWorldNativeSession> _queueSession;
    std::optional<int> _primary;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
