#pragma once

// SceneWorldRetirementQueue: the page sessions an owner no longer shows, each kept with the
// identity it was retired with until its release is confirmed. `blocked` while any is left: the
// owner mounts no new scene world meanwhile; `reconcile` retries them one after another.
//
//   bool released = co_await queue.retire(session, identity);
//   if (queue.blocked()) { bool clean = co_await queue.reconcile(); }

#include "base/async/shared_future.h"
#include "features/island_scene/scene_world/host/scene_world_host_identity.h"

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <vector>

class SceneWorldSurfaceController;

class SceneWorldRetirementQueue final : public std::enable_shared_from_this<SceneWorldRetirementQueue> {
public:
    static std::shared_ptr<SceneWorldRetirementQueue> create();

    QCoro::Task<bool> retire(std::shared_ptr<SceneWorldSurfaceController> session, SceneWorldHostIdentity identity);
    QCoro::Task<bool> reconcile();
    [[nodiscard]] bool blocked() const { return !_retired.empty(); }
    [[nodiscard]] int size() const { return static_cast<int>(_retired.size()); }

private:
    SceneWorldRetirementQueue() = default;
    async::SharedFuture<bool> _start(const std::shared_ptr<SceneWorldSurfaceController> &session);
    QCoro::Task<bool> _release(std::shared_ptr<SceneWorldSurfaceController> session);

    struct Entry {
        std::shared_ptr<SceneWorldSurfaceController> session;
        SceneWorldHostIdentity identity;
    };
    // Keyed by the session, in the order they were retired.
    std::vector<Entry> _retired;
    std::map<const SceneWorldSurfaceController *, async::SharedFuture<bool>> _releases;
};
