#pragma once

#include "features/island_scene/authoring/domain/authoring_job.h"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>

// How assisted authoring drives the live scene: it shows a job's candidate in place of the
// island's current scene and brings the current scene back. The scene shell implements it for an
// island whose scene world can show candidates. UI thread only.
class AuthoringRuntimePort {
public:
    using Check = std::function<bool()>;

    virtual ~AuthoringRuntimePort() = default;

    // Forgets any candidate shown or on its way; a shown one is replaced by the current scene.
    // Never fails.
    virtual void clearCandidate() = 0;
    // With a candidate shown or on its way, the scene at `minimumSceneVersion` or later and the
    // check holding, shows the island's current scene again; otherwise nothing. A failed restore
    // reaches the caller.
    virtual QCoro::Task<void> restoreCurrent(std::int64_t minimumSceneVersion, Check current) = 0;
    // A check that stays true while the workspace input is unchanged since now and the port still
    // serves the workspace's actor and island.
    [[nodiscard]] virtual Check captureInputFence() = 0;
    // Shows the detail's candidate; once shown with the check still holding, keeps it as the
    // shown candidate and puts its accepted prompt back into the workspace.
    virtual QCoro::Task<void> showCandidate(AuthoringDetail detail, Check current) = 0;
    // Whether the scope is a valid local scope of the island as shown.
    [[nodiscard]] virtual bool validatesLocalScope(const AuthoringScope &scope) = 0;
};
