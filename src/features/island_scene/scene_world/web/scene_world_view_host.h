#pragma once

// SceneWorldViewHost: the scene-world host as the surface widget sees it — the web host's steps,
// the resource policy its views are served by, and the widget that shows a keep-alive's page.
// `QtSceneWorldWebHost` answers it with Qt WebEngine, in the application's scene-world engine
// module (loaded when the first surface mounts: see scene_world_engine_module.h).

#include "features/island_scene/scene_world/host/scene_world_web_host.h"

#include <functional>
#include <memory>

class QWidget;
class SceneWorldNativeResourcePolicy;

class SceneWorldViewHost : public SceneWorldWebHost {
public:
    // The resource policy the next created views are served by.
    virtual void setResourcePolicy(std::shared_ptr<SceneWorldNativeResourcePolicy> policy) = 0;
    [[nodiscard]] virtual bool hasPage(const QString &keepAliveId) const = 0;
    // A widget showing the keep-alive's page, a child of `parent` that takes no input or focus;
    // null without a page. The page is kept drawing (visible to the engine) while `keepDrawing`
    // answers true, even while the widget is covered.
    [[nodiscard]] virtual QWidget *createPageView(const QString &keepAliveId, QWidget *parent,
                                                  std::function<bool()> keepDrawing) = 0;
    // The view lets go of the page (which stays the host's) and is deleted later.
    virtual void releasePageView(const QString &keepAliveId, QWidget *view) = 0;

    // The application exits: every keep-alive goes in one order — the widgets showing its page,
    // the page (also one whose release is under way), its channel and bridge, then its profile —
    // and nothing is made after. `closeAll` does it at once (a container disposed while no loop
    // runs); `shutdown` then waits for the engine's last writes and sweeps the private folders.
    virtual void closeAll() = 0;
    virtual QCoro::Task<void> shutdown() = 0;

    // Starts the web engine in an environment of its own (its profile), before the resource
    // policy is there; warmUp then makes its page there.
    virtual void startEngine() = 0;
    // Starts the web engine (unless startEngine did) and loads the page at `url` (the origin's
    // root) in that environment, so that the first surface takes both as they are. Made before
    // the resource policy is there, the page's requests wait for it (setResourcePolicy). The
    // client does it while the session is restored and the island fetched.
    virtual void warmUp(const QString &url) = 0;
};
