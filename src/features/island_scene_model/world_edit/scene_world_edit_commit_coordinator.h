#pragma once

#include "base/async/shared_future.h"
#include "features/island_scene_model/domain/scene_bundle.h"
#include "features/island_scene_model/world_edit/scene_world_edit_export.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class ApiFailure;
class SceneMutationCoordinator;
class SceneWorldEditRepository;

// The plan revision and content hash of the projection that shows a committed world edit.
struct SceneWorldEditCommitResult {
    std::int64_t planRevision = 0;
    QString contentHash;

    friend bool operator==(const SceneWorldEditCommitResult &, const SceneWorldEditCommitResult &) = default;
};

// Commits a world-edit export in two steps of the island's scene mutation pipeline (create a draft
// patch, commit it), then reconciles: one forced refresh that must show the island at or beyond
// the committed scene version, with a projection at the fence's plan revision and content hash
// or at the next revision with another hash. Progress is kept per preview, so committing the same
// preview again resumes (a lost answer is replayed with its first idempotency key; a committed
// patch whose scene is not shown yet only reconciles again) and nothing is committed twice.
//
// When the caller passes an acknowledge step (the renderer's acknowledgement of the committed
// revision), a refused or failed acknowledgement leaves the commit as committed but not yet
// synchronised: SCENE_WORLD_REFRESH_REQUIRED, and the next commit of the preview reconciles and
// acknowledges again without sending anything.
//
// Must be held by a shared_ptr. Everything runs on the UI thread.
class SceneWorldEditCommitCoordinator final : public std::enable_shared_from_this<SceneWorldEditCommitCoordinator> {
public:
    using BundleReader = std::function<SceneBundlePtr()>;
    // A forced refresh of the island's scene that requires at least the given scene version.
    using Reconcile = std::function<QCoro::Task<bool>(std::int64_t minimumSceneVersion)>;
    // True while the fence still names the world being edited.
    using FenceCheck = std::function<bool(const SceneWorldEditExportFence &)>;
    using Acknowledge = std::function<QCoro::Task<bool>(SceneWorldEditCommitResult)>;

    SceneWorldEditCommitCoordinator(QString islandId, std::shared_ptr<SceneWorldEditRepository> repository,
                                    std::shared_ptr<SceneMutationCoordinator> mutations, BundleReader bundleReader,
                                    Reconcile reconcile, FenceCheck fenceCheck);

    [[nodiscard]] async::SharedFuture<SceneWorldEditCommitResult> commit(SceneWorldEditExport exported,
                                                                         SceneWorldEditExportFence fence,
                                                                         Acknowledge acknowledge = {});
    // Drops the pending commit and its retained mutation contexts.
    void cancel();

    // Whether a commit of some preview has progress kept for a resumption.
    [[nodiscard]] bool hasPendingCommit() const { return static_cast<bool>(_pending); }

private:
    struct Pending;
    using PendingPtr = std::shared_ptr<Pending>;

    QCoro::Task<SceneWorldEditCommitResult> runReleasing(quint64 sequence, PendingPtr pending, Acknowledge acknowledge);
    QCoro::Task<SceneWorldEditCommitResult> run(PendingPtr pending, Acknowledge acknowledge);
    QCoro::Task<SceneWorldEditCommitResult> reconcile(PendingPtr pending, Acknowledge acknowledge);
    // Stale: cancels the pending commit and raises SCENE_WORLD_EDIT_STALE.
    void ensureFenceCurrent(const PendingPtr &pending);
    void cancelPending(const PendingPtr &pending);
    void forget(const PendingPtr &pending);
    // The failure handling of both steps: keeps the pending commit for what may not have reached
    // the service, cancels it for everything else, then rethrows.
    [[noreturn]] void failStep(const PendingPtr &pending, std::exception_ptr error, const ApiFailure *failure,
                               bool cancelAllowed);

    QString _islandId;
    std::shared_ptr<SceneWorldEditRepository> _repository;
    std::shared_ptr<SceneMutationCoordinator> _mutations;
    BundleReader _bundleReader;
    Reconcile _reconcile;
    FenceCheck _fenceCheck;
    PendingPtr _pending;
    struct InFlight {
        QString signature;
        async::SharedFuture<SceneWorldEditCommitResult> future;
        quint64 sequence = 0;
    };
    std::optional<InFlight> _inFlight;
    quint64 _flightSequence = 0;
};
