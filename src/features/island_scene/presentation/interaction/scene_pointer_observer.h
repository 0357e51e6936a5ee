#pragma once

// ScenePointerObserver: every press and release of the application, wherever it lands, for the
// scene's build mode (which device was used last, which fingers are down). Touches are counted
// where the window system delivers them, once per window, before any widget sees them; a touch
// that Qt also delivers as a synthesized mouse press is not counted twice. Installed on the
// application for its lifetime.
//
//   ScenePointerObserver observer({.onPress = ..., .onRelease = ..., .onTouchCancel = ...});

#include "features/island_scene/scene_world/host/scene_world_semantic_target.h"

#include <QObject>

#include <functional>

class ScenePointerObserver final : public QObject {
    Q_OBJECT

public:
    // The mouse and a pen have no pointer id of their own here.
    static constexpr int mousePointer = -1;

    struct Callbacks {
        std::function<void(int pointer, SceneWorldPointerKind kind)> onPress;
        std::function<void(int pointer)> onRelease;
        // The window system took every touch back.
        std::function<void()> onTouchCancel;
    };

    explicit ScenePointerObserver(Callbacks callbacks, QObject *parent = nullptr);
    ~ScenePointerObserver() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Callbacks _callbacks;
};
