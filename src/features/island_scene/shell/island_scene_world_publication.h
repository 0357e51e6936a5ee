#pragma once

// IslandSceneWorldPublication: the shell's publication of newer island versions into the mounted
// scene world. It keeps the last version the page accepted as the shell's scene model, takes newer
// versions in order and publishes one at a time through the page session, follows each attempt
// to a committed, canceled or undetermined outcome, waits until the page released the resources
// of the replaced version (reconciling at most twice, 250 ms apart, before the scene world is
// failed), and suspends scene-world input while any of this is open. A version that changes only
// metadata replaces the accepted model in place. Part of IslandSceneShellSession; UI thread only.

#include "base/async/scheduler.h"
#include "features/island_scene_model/render/island_scene_view_model.h"
#include "features/island_scene/scene_world/host/scene_world_publication.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class IslandSceneShellSession;
class SceneWorldNativeSession;

class IslandSceneWorldPublication final {
public:
    using Transaction = SceneWorldPublicationTransaction<IslandSceneViewModelPtr>;
    static constexpr std::chrono::milliseconds cleanupRetryDelay{250};
    static constexpr int cleanupRetries = 2;
    // How long a wait for the next frame lasts at most.
    static constexpr std::chrono::milliseconds frameStandIn{50};
    // After the shell view's next frame; while the page covers the view the shell may draw none of
    // its own, so a short timer stands in for it. Whichever comes first runs the callback, once.
    static void afterShellFrame(IslandSceneShellSession &shell, std::function<void()> callback);

    explicit IslandSceneWorldPublication(IslandSceneShellSession &shell) : _shell(shell) {}

    // At mount: a new transaction whose accepted model is the scene model of this moment.
    void initializeAccepted();
    // The page reported ready for the current owner.
    void hostReady();
    // Every configuration update of the shell: the shell's view model, offered for publication.
    void offer();
    // At detach.
    void retire();
    // The notice's retry: reconciles, then offers again.
    QCoro::Task<void> retry();

    // The last accepted version while a transaction exists, else the retained last complete
    // version of this actor and island, else the shell's view model.
    [[nodiscard]] IslandSceneViewModelPtr sceneModel() const;
    [[nodiscard]] bool inputSuspended() const;
    [[nodiscard]] const std::optional<QString> &notice() const { return _notice; }
    [[nodiscard]] const std::shared_ptr<Transaction> &transaction() const { return _transaction; }
    [[nodiscard]] bool cleanupOutstanding() const { return _cleanupOutstanding; }
    [[nodiscard]] bool draining() const { return _draining; }

private:
    void _startDrain();
    QCoro::Task<void> _drain();
    QCoro::Task<void> _drainSteps(std::shared_ptr<Transaction> transaction,
                                  std::shared_ptr<SceneWorldNativeSession> session);
    void _resolve(const std::shared_ptr<Transaction> &transaction, const std::shared_ptr<SceneWorldNativeSession> &session,
                  const Transaction::AttemptPtr &attempt, const SceneWorldPublicationRequest &request,
                  const SceneWorldPublicationReceipt &receipt);
    void _observeCleanup(const SceneWorldPublicationReceipt &receipt, const std::shared_ptr<Transaction> &transaction,
                         const std::shared_ptr<SceneWorldNativeSession> &session);
    void _recover(const SceneWorldPublicationReceipt &receipt, const std::shared_ptr<Transaction> &transaction,
                  const std::shared_ptr<SceneWorldNativeSession> &session);
    void _resumeTerminal(const std::shared_ptr<Transaction> &transaction,
                         const std::shared_ptr<SceneWorldNativeSession> &session, const SceneWorldHostIdentity &target);
    QCoro::Task<void> _retryAfterReconcile();
    void _setNotice(std::optional<QString> notice);
    [[nodiscard]] bool _inTree() const;

    IslandSceneShellSession &_shell;
    std::shared_ptr<Transaction> _transaction;
    IslandSceneViewModelPtr _pending;
    IslandSceneViewModelPtr _lastOffered;
    std::optional<std::pair<std::optional<QString>, IslandSceneViewModelPtr>> _retained;
    bool _hostReady = false;
    bool _draining = false;
    bool _commitSettling = false;
    std::int64_t _attemptingVersion = 0;
    std::function<QCoro::Task<void>()> _reconcileAction;
    std::function<QCoro::Task<void>()> _cancelAction;
    bool _cleanupOutstanding = false;
    bool _retrying = false;
    int _cleanupRetriesSpent = 0;
    async::ScopedTimer _cleanupTimer;
    std::optional<QString> _notice;
};
