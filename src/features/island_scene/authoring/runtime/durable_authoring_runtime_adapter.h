#pragma once

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene/authoring/controllers/authoring_workspace.h"
#include "features/island_scene/authoring/domain/authoring_runtime_port.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

// The scene side of a candidate preview, for one authoring workspace and one scene-world surface
// of the scene shell: it switches the renderer to a candidate projection and back to the island's
// current one, hands out input fences and checks local scopes against the live scene. Every step
// re-checks its conditions and a private generation after each wait and commits nothing (no
// candidate recorded as shown, no input restored, no flag cleared) unless they all still hold. A
// restore that cannot finish while the adapter still owns the surface counts as failed: the
// renderer may still show a candidate. UI thread only.
class DurableAuthoringRuntimeAdapter final : public QObject, public AuthoringRuntimePort {
    Q_OBJECT
public:
    struct Callbacks {
        // The shell's surface, island, actor, scene version, projection and surface generation are
        // still those the adapter was made for.
        std::function<bool()> surfaceCurrent;
        // The scene version of the shell's current scene model.
        std::function<std::int64_t()> sceneVersion;
        // Whether a local scope fits the live scene; none: no answer (treated as invalid).
        std::function<std::optional<bool>(const AuthoringScope &)> localScopeValidator;
        // Cancels any projection transition running on the renderer.
        std::function<QCoro::Task<void>()> cancelTransition;
        // Switches the renderer to a candidate projection.
        std::function<QCoro::Task<void>(SceneWorldProjectionPtr, Check)> showProjection;
        // Switches the renderer back to the shell's current projection.
        std::function<QCoro::Task<void>(Check)> restoreProjection;
    };

    // Admits the workspace's actor and island of this moment and listens to the workspace.
    DurableAuthoringRuntimeAdapter(AuthoringWorkspace *workspace, Callbacks callbacks, QObject *parent = nullptr);
    ~DurableAuthoringRuntimeAdapter() override;

    // AuthoringRuntimePort.
    void clearCandidate() override;
    QCoro::Task<void> restoreCurrent(std::int64_t minimumSceneVersion, Check current) override;
    [[nodiscard]] Check captureInputFence() override;
    QCoro::Task<void> showCandidate(AuthoringDetail detail, Check current) override;
    [[nodiscard]] bool validatesLocalScope(const AuthoringScope &scope) override;

    // What the shell reads.
    [[nodiscard]] AuthoringWorkspace *workspace() const { return _workspace; }
    [[nodiscard]] bool surfaceCurrent() const { return _callbacks.surfaceCurrent && _callbacks.surfaceCurrent(); }
    [[nodiscard]] const std::optional<AuthoringDetail> &shownDetail() const { return _shownDetail; }
    [[nodiscard]] bool isRetired() const { return _retired; }
    [[nodiscard]] bool isRestoring() const { return _restoring; }
    [[nodiscard]] bool restoreFailed() const { return _restoreFailed; }
    [[nodiscard]] bool isDisposed() const { return _disposed; }
    // The workspace still has the actor and island admitted at construction.
    [[nodiscard]] bool admissionCurrent() const;

    // Retires the preview: clears the candidate and waits for the restore; true when the surface
    // is still owned, nothing is left restoring and the last restore did not fail.
    QCoro::Task<bool> retirePreview();
    // A pending switch whose guard turned false is cleared (which restores the current scene).
    void revalidatePendingProjection();
    void dispose();

signals:
    void changed();

private:
    [[nodiscard]] bool _surfaceOwned() const;
    [[nodiscard]] bool _current() const { return _surfaceOwned() && admissionCurrent(); }
    [[nodiscard]] Check _showGuard(quint64 generation, Check caller) const;
    async::SharedFuture<void> _restoreCurrent(std::optional<Check> caller);
    QCoro::Task<void> _restoreBody(quint64 generation, Check check, async::SharedPromise<void> promise);
    void _notify();

    QPointer<AuthoringWorkspace> _workspace;
    Callbacks _callbacks;
    std::optional<QString> _admittedActorId;
    std::optional<QString> _admittedIslandId;
    std::optional<AuthoringDetail> _shownDetail;
    quint64 _generation = 0;
    bool _disposed = false;
    bool _retired = false;
    Check _pendingProjectionCheck;
    bool _restoring = false;
    bool _restoreFailed = false;
    std::optional<async::SharedFuture<void>> _restoreInFlight;
    QMetaObject::Connection _workspaceConnection;
};

// One timer that fires at the earliest of the given times still after `now`; none when none is.
[[nodiscard]] std::optional<async::ScopedTimer> scheduleDurableAuthoringExpiry(async::Scheduler &scheduler,
                                                                               QList<AuthoringInstant> expiryTimes,
                                                                               AuthoringInstant now,
                                                                               std::function<void()> onExpired);
