/*
 * Drives one edit preview through create, commit and reconcile, and records in a shared Pending
 * how far it got. commit() picks or replaces that record and starts runReleasing(), which wraps
 * run() and frees the in-flight slot at the end; run() skips the steps the record shows as done
 * and ends in reconcile(). The fence is checked again after each await of a step, because the
 * edited world can change while a coroutine is suspended. A record leaves _pending on success, on
 * cancellation or on a failure that is not worth replaying.
 */
#include "features/island_scene_model/world_edit/scene_world_edit_commit_coordinator.h"

#include "base/async/outcome.h"
#include "core/network/api_failure.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_action_id.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_failures.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene_model/world_edit/scene_world_edit_failures.h"
#include "features/island_scene_model/world_edit/scene_world_edit_repository.h"
#include "shared/json/json.h"

// The optionals tell where a resumption starts: without patchId the patch is created, with patchId
// it is committed, and with resultingSceneVersion only the reconciliation runs. They are filled in
// that order.
struct SceneWorldEditCommitCoordinator::Pending {
    QString signature; // also the create action key
    SceneWorldEditExportFence fence;
    Json operations;
    std::optional<QString> patchId;
    std::optional<QString> commitActionKey;
    std::optional<std::int64_t> resultingSceneVersion;
};

namespace {

// Failures after which the request may not have reached the service: the step is replayed.
bool mayBeReplayed(const ApiFailure &failure)
{
    // For example, a 408 is replayed whatever its kind, while a 409 is replayed only if its kind
    // is one of the three named here.
    return failure.status() == 408 || failure.kind() == ApiFailureKind::offline ||
           failure.kind() == ApiFailureKind::server || failure.kind() == ApiFailureKind::invalidResponse;
}

template <typename T>
SceneMutationCoordinator::LegacyOperation<T> legacyRefused()
{
    // World edits exist only on the versioned scene pipeline.
    return []() -> QCoro::Task<T> { throw SceneMutationFailures::clientUpgradeRequired(); };
}

QString previewSignature(const QString &islandId, const SceneWorldEditExportFence &fence, const Json &operations)
{
    // Of the fence, only the plan revision and the content hash take part, next to the
    // coordinator's island. Two commits that differ just in scene version, owner revision or
    // surface generation therefore count as the same preview.
    return sceneMutationActionId(QStringLiteral("scene-world:create"),
                                 Json{{"islandId", islandId.toStdString()},
                                      {"expectedPlanRevision", fence.expectedPlanRevision},
                                      {"contentHash", fence.contentHash.toStdString()},
                                      {"operations", operations}});
}

QString commitActionKey(const QString &islandId, const QString &patchId, std::int64_t expectedPlanRevision)
{
    // Depends on the patch id, so it can be formed only after the create step has answered.
    return sceneMutationActionId(QStringLiteral("scene-world:commit"),
                                 Json{{"islandId", islandId.toStdString()},
                                      {"patchId", patchId.toStdString()},
                                      {"expectedPlanRevision", expectedPlanRevision}});
}

} // namespace

SceneWorldEditCommitCoordinator::SceneWorldEditCommitCoordinator(QString islandId,
                                                                 std::shared_ptr<SceneWorldEditRepository> repository,
                                                                 std::shared_ptr<SceneMutationCoordinator> mutations,
                                                                 BundleReader bundleReader, Reconcile reconcile,
                                                                 FenceCheck fenceCheck)
    : _islandId(std::move(islandId)), _repository(std::move(repository)), _mutations(std::move(mutations)),
      _bundleReader(std::move(bundleReader)), _reconcile(std::move(reconcile)), _fenceCheck(std::move(fenceCheck))
{
}

async::SharedFuture<SceneWorldEditCommitResult> SceneWorldEditCommitCoordinator::commit(SceneWorldEditExport exported,
                                                                                         SceneWorldEditExportFence fence,
                                                                                         Acknowledge acknowledge)
{
    using Future = async::SharedFuture<SceneWorldEditCommitResult>;
    // Checked before any state is touched, so a refused export leaves an earlier pending commit as
    // it was.
    if (!exported.canCommit() || fence.islandId != _islandId)
        return Future::failed(std::make_exception_ptr(SceneWorldEditFailures::previewInvalid()));
    Json operations = exported.toOperationsJson();
    const QString signature = previewSignature(_islandId, fence, operations);
    if (_inFlight) {
        // A repeated call joins the running commit; the acknowledge step passed with the
        // repetition is not used.
        if (_inFlight->signature == signature)
            return _inFlight->future;
        return Future::failed(std::make_exception_ptr(SceneWorldEditFailures::inProgress()));
    }
    // Another preview gives up the progress of the earlier one. With an equal signature the record
    // stays, including the fence of the first call, which later checks go by.
    if (_pending && _pending->signature != signature)
        cancelPending(_pending);
    if (!_pending) {
        _pending = std::make_shared<Pending>();
        _pending->signature = signature;
        _pending->fence = std::move(fence);
        _pending->operations = std::move(operations);
    }
    const quint64 sequence = ++_flightSequence;
    Future future = Future::fromTask(runReleasing(sequence, _pending, std::move(acknowledge)));
    // The task may finish before this line, when runReleasing() had no slot to free yet. Storing
    // such a finished flight would leave it in _inFlight, and later commits would get its old
    // result or be refused as in progress.
    if (future.isReady())
        return future;
    _inFlight = InFlight{signature, future, sequence};
    return future;
}

QCoro::Task<SceneWorldEditCommitResult> SceneWorldEditCommitCoordinator::runReleasing(quint64 sequence,
                                                                                      PendingPtr pending,
                                                                                      Acknowledge acknowledge)
{
    // Keeps the coordinator alive while the coroutine is suspended, even if its owner lets go of
    // it.
    auto self = shared_from_this();
    // Catching the outcome first lets success and failure both pass through the release of the
    // slot.
    auto outcome = co_await async::attempt(run(std::move(pending), std::move(acknowledge)));
    // Released before the callers resume, so that one of them may commit again at once.
    if (_inFlight && _inFlight->sequence == sequence)
        _inFlight.reset();
    if (outcome.failed())
        std::rethrow_exception(outcome.error());
    co_return std::move(outcome).value();
}

void SceneWorldEditCommitCoordinator::cancel()
{
    // A running flight has its own reference to the record and holds its slot until it ends.
    if (_pending)
        cancelPending(_pending);
}

QCoro::Task<SceneWorldEditCommitResult> SceneWorldEditCommitCoordinator::run(PendingPtr pending,
                                                                             Acknowledge acknowledge)
{
    auto self = shared_from_this();
    ensureFenceCurrent(pending);
    if (pending->resultingSceneVersion)
        co_return co_await reconcile(pending, std::move(acknowledge));

    // Refers into the record, which the coroutine's own pending parameter keeps alive after
    // _pending is reset.
    const SceneWorldEditExportFence &fence = pending->fence;
    if (!pending->patchId) {
        const auto repository = _repository;
        const QString islandId = _islandId;
        const Json operations = pending->operations;
        const std::int64_t planRevision = fence.expectedPlanRevision;
        // Captures copies and not this, so the operation depends on neither the coordinator nor
        // the record while the mutation pipeline holds it.
        SceneMutationCoordinator::VersionedOperation<SceneWorldCreatedPatch> create =
            [repository, islandId, planRevision, operations](SceneMutationContextPtr context) {
                return repository->createPatch(islandId, planRevision, std::move(context), operations);
            };
        auto created = co_await async::attempt<ApiFailure>(
            _mutations->execute<SceneWorldCreatedPatch>(pending->signature, legacyRefused<SceneWorldCreatedPatch>(),
                                                        std::move(create)));
        // failStep() does not return, so created.value() below is reached only on success.
        if (created.failed())
            failStep(pending, created.error(), created.failure(), true);
        ensureFenceCurrent(pending);
        const SceneWorldCreatedPatch &patch = created.value();
        // The answer must name this island and the fence's plan revision; otherwise committing its
        // patch id could commit a different edit.
        if (patch.islandId != _islandId || patch.expectedPlanRevision != fence.expectedPlanRevision ||
            patch.patchId.isEmpty()) {
            cancelPending(pending);
            throw SceneWorldEditFailures::invalidMutationResponse();
        }
        // From here on a retry goes straight to the commit step and creates no second patch.
        pending->patchId = patch.patchId;
    }

    // Stored before the step runs, so that cancelPending() can reach the commit action too and a
    // retry uses the same key.
    if (!pending->commitActionKey) {
        pending->commitActionKey = commitActionKey(_islandId, *pending->patchId, fence.expectedPlanRevision);
    }
    const auto repository = _repository;
    const QString patchId = *pending->patchId;
    const std::int64_t planRevision = fence.expectedPlanRevision;
    SceneMutationCoordinator::VersionedOperation<SceneWorldCommittedPatch> commitStep =
        [repository, patchId, planRevision](SceneMutationContextPtr context) {
            return repository->commitPatch(patchId, planRevision, std::move(context));
        };
    auto committed = co_await async::attempt<ApiFailure>(_mutations->execute<SceneWorldCommittedPatch>(
        *pending->commitActionKey, legacyRefused<SceneWorldCommittedPatch>(), std::move(commitStep)));
    if (committed.failed())
        failStep(pending, committed.error(), committed.failure(), !pending->resultingSceneVersion);
    ensureFenceCurrent(pending);
    const SceneWorldCommittedPatch &patch = committed.value();
    // Zero is an accepted scene version; negative ones are refused.
    if (patch.patchId != patchId || patch.islandId != _islandId || patch.expectedPlanRevision != planRevision ||
        patch.resultingSceneVersion < 0) {
        cancelPending(pending);
        throw SceneWorldEditFailures::invalidMutationResponse();
    }
    // Recorded before the refresh, so that a failure in reconcile() leaves a record which will not
    // send the commit again.
    pending->resultingSceneVersion = patch.resultingSceneVersion;
    co_return co_await reconcile(pending, std::move(acknowledge));
}

QCoro::Task<SceneWorldEditCommitResult> SceneWorldEditCommitCoordinator::reconcile(PendingPtr pending,
                                                                                   Acknowledge acknowledge)
{
    auto self = shared_from_this();
    const std::int64_t version = *pending->resultingSceneVersion;
    // A refresh that throws is treated like one that returns false: the caller gets
    // refreshRequired, not the original error, and the record is kept.
    auto refreshed = co_await async::attempt(_reconcile(version));
    const bool answered = refreshed.succeeded() && refreshed.value();
    ensureFenceCurrent(pending);

    const SceneWorldEditExportFence &fence = pending->fence;
    // Read after the refresh, so the checks below judge the scene now held and not the one the
    // edit began on.
    const SceneBundlePtr bundle = _bundleReader ? _bundleReader() : nullptr;
    const SceneWorldProjection *projection = bundle ? bundle->sceneWorld.get() : nullptr;
    bool reconciled = answered && bundle && bundle->island.id == _islandId && bundle->island.sceneVersion >= version &&
                      projection;
    if (reconciled) {
        const std::int64_t plan = projection->planRevision();
        const bool sameHash = projection->contentHash() == fence.contentHash;
        // With a fence at plan 7 and hash A, plan 7 with A and plan 8 with any other hash pass.
        // Plan 8 still with A, plan 7 with another hash, and plan 9 are refused.
        reconciled = (plan == fence.expectedPlanRevision && sameHash) || (plan == fence.expectedPlanRevision + 1 && !sameHash);
    }
    if (!reconciled)
        throw SceneWorldEditFailures::refreshRequired();
    // Taken from the projection, since its revision may be one above the fence's.
    SceneWorldEditCommitResult result{projection->planRevision(), projection->contentHash()};

    if (acknowledge) {
        // The edit is committed: a renderer that refuses the new revision is not yet in step
        // with it, which a later commit of the same preview repairs without sending anything.
        auto acknowledged = co_await async::attempt(acknowledge(result));
        ensureFenceCurrent(pending);
        if (acknowledged.failed() || !acknowledged.value())
            throw SceneWorldEditFailures::refreshRequired();
    }
    // Comes after the acknowledgement, because dropping the record earlier would make a retry
    // create and commit a new patch.
    forget(pending);
    co_return result;
}

void SceneWorldEditCommitCoordinator::ensureFenceCurrent(const PendingPtr &pending)
{
    // A missing check counts as stale, so a coordinator built without one refuses to commit.
    if (_fenceCheck && _fenceCheck(pending->fence))
        return;
    cancelPending(pending);
    throw SceneWorldEditFailures::stale();
}

void SceneWorldEditCommitCoordinator::cancelPending(const PendingPtr &pending)
{
    // The signature doubles as the key of the create action.
    _mutations->cancelAction(pending->signature);
    if (pending->commitActionKey)
        _mutations->cancelAction(*pending->commitActionKey);
    // Must stay last: commit() and cancel() pass _pending itself by reference, so the reset in
    // forget() also empties this parameter.
    forget(pending);
}

void SceneWorldEditCommitCoordinator::forget(const PendingPtr &pending)
{
    // Compared by identity, so a late run whose record was replaced does not drop the newer one.
    if (_pending == pending)
        _pending.reset();
}

void SceneWorldEditCommitCoordinator::failStep(const PendingPtr &pending, std::exception_ptr error,
                                               const ApiFailure *failure, bool cancelAllowed)
{
    // A null failure, like a replayable one, keeps the record for the next attempt.
    if (failure && !mayBeReplayed(*failure) && cancelAllowed)
        cancelPending(pending);
    std::rethrow_exception(error);
}
