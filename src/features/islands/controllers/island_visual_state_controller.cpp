/*
 * Holds an island's visual state, reads it from the repository and writes buildings and
 * decorations, one write at a time. The four public writes pack their request into a legacy and a
 * versioned operation and pass both to mutate(), which picks the path, forces a new read after
 * success and then runs the change hook. Two generation counters, one for reads and one for
 * writes, let results that arrive after a newer read, a session reset or disposal be recognised
 * and dropped.
 */
#include "features/islands/controllers/island_visual_state_controller.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_action_id.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_failures.h"
#include "features/islands/domain/island_visual_state_repository.h"
#include "shared/json/json.h"

#include <QPointer>

namespace {

// Reports a mismatch found on the client, before a write is sent, in the form of a 409 conflict.
ApiFailure versionConflict(const QString &message)
{
    return ApiFailure(ApiFailureKind::validation, QStringLiteral("SCENE_VERSION_CONFLICT"), message, {.status = 409});
}

bool isVersionConflict(const ApiFailure &failure)
{
    return failure.sceneMutationType() == SceneMutationFailureType::sceneVersionConflict;
}

} // namespace

IslandVisualStateController::IslandVisualStateController(QString islandId,
                                                         std::shared_ptr<IslandVisualStateRepository> repository,
                                                         std::shared_ptr<SceneMutationCoordinator> coordinator,
                                                         Hook onVisualStateChanged)
    : _islandId(std::move(islandId)),
      _repository(std::move(repository)),
      _coordinator(std::move(coordinator)),
      _onVisualStateChanged(std::move(onVisualStateChanged))
{
}

IslandVisualStateController::~IslandVisualStateController() = default;

void IslandVisualStateController::setState(IslandVisualStateControllerState state)
{
    if (_disposed)
        return;
    _state = std::move(state);
    emit changed();
}

// --- Reads and replacements ------------------------------------------------------------------

async::SharedFuture<bool> IslandVisualStateController::refresh(bool force)
{
    // Without force a caller shares the running read. With force a new one starts, and the raised
    // generation makes the older read return false and leave the state alone.
    if (!force && _inFlightRefresh)
        return *_inFlightRefresh;
    const quint64 generation = ++_refreshGeneration;
    auto future = async::SharedFuture<bool>::fromTask(runRefresh(generation));
    // A read that has already settled leaves nothing to join, so it is not kept as the one in
    // flight.
    if (future.isReady())
        return future;
    _inFlightRefresh = future;
    QPointer<IslandVisualStateController> guard(this);
    future.onSettled([guard, future] {
        // A forced read may have taken the slot meanwhile. If A is running and B replaces it, A
        // settling must not clear B, or later callers could no longer join B.
        if (guard && guard->_inFlightRefresh && guard->_inFlightRefresh->sameAs(future))
            guard->_inFlightRefresh.reset();
    });
    return future;
}

QCoro::Task<bool> IslandVisualStateController::runRefresh(quint64 generation)
{
    QPointer<IslandVisualStateController> guard(this);
    // A copy from before the loading state, so an ordinary failure can bring the old content back
    // with the failure attached.
    const IslandVisualStateControllerState base = _state;
    const bool contentShown =
        base.status == IslandVisualStateStatus::ready || base.status == IslandVisualStateStatus::empty;
    setState(contentShown ? base.asRefreshing() : IslandVisualStateControllerState::loading());

    const auto repository = _repository;
    auto fetched = co_await async::attempt<ApiFailure>(repository->fetchVisualState(_islandId));
    // Exceptions that are not an ApiFailure go on to the caller and are not turned into state.
    if (fetched.failedOtherwise())
        fetched.rethrowIfFailed();
    if (!guard || _disposed || generation != _refreshGeneration)
        co_return false;
    if (const ApiFailure *failure = fetched.failure()) {
        const IslandVisualStateControllerState &from = isVersionConflict(*failure) ? _state : base;
        setState(from.withRefreshFailure(*failure));
        co_return false;
    }
    setState(IslandVisualStateControllerState::showing(std::move(fetched).value()));
    co_return true;
}

void IslandVisualStateController::replaceFromSnapshot(IslandVisualState visualState)
{
    // Makes a running read stale, so its older answer cannot overwrite the state set here.
    ++_refreshGeneration;
    setState(IslandVisualStateControllerState::showing(std::move(visualState)));
}

bool IslandVisualStateController::replaceFromSceneRefresh(IslandVisualState visualState,
                                                          std::optional<IslandVisualRefreshToken> token)
{
    // The token proves that nothing happened between the start of a scene read and its arrival.
    // With a token of mutation 2 and refresh 5, a write started meanwhile raises the first to 3,
    // and the scene is refused even if that write has already ended.
    if (!token || _disposed || _isMutating || token->mutationGeneration != _mutationGeneration
        || token->refreshGeneration != _refreshGeneration) {
        return false;
    }
    replaceFromSnapshot(std::move(visualState));
    return true;
}

std::optional<IslandVisualRefreshToken> IslandVisualStateController::refreshToken() const
{
    // No token is given while a write runs, because a scene read begun then might show the island
    // from before or after it.
    if (_disposed || _isMutating)
        return std::nullopt;
    return IslandVisualRefreshToken{_mutationGeneration, _refreshGeneration};
}

// --- Writes ----------------------------------------------------------------------------------

template <typename T>
QCoro::Task<bool> IslandVisualStateController::mutate(QString actionId, std::function<QCoro::Task<T>()> legacyWrite,
                                                      std::optional<ScenePublicationSource> publicationSource,
                                                      std::function<QCoro::Task<T>(SceneMutationContextPtr)> versionedWrite)
{
    // A second write is refused, not queued; the flag is set before the first suspension, so two
    // calls cannot both pass.
    if (_isMutating)
        co_return false;
    _isMutating = true;
    const quint64 generation = ++_mutationGeneration;
    const IslandVisualStateControllerState base = _state;
    QPointer<IslandVisualStateController> guard(this);
    const auto coordinator = _coordinator;
    const bool hasSource = publicationSource.has_value();
    // guard is tested first, since the other members may no longer exist after an await.
    const auto stillCurrent = [&] { return guard && !_disposed && generation == _mutationGeneration; };
    const auto finish = [&] {
        // A write releases the flag only while it is still the latest. If write 4 ends after a
        // session reset and write 5 has begun, clearing the flag would let a third write run
        // beside 5.
        if (guard && generation == _mutationGeneration)
            _isMutating = false;
    };

    // Captures by reference, which holds because this coroutine awaits the steps to their end
    // before its own frame goes away.
    const auto steps = [&]() -> QCoro::Task<void> {
        // Without a coordinator there is no context to compare scene versions with, so a write
        // that names its source scene is refused and any other goes straight to the legacy
        // operation.
        if (!coordinator) {
            if (hasSource)
                throw SceneMutationFailures::clientUpgradeRequired();
            (void)co_await legacyWrite();
        } else {
            // The source scene becomes part of the action's identity before the retry state sees
            // the id.
            if (publicationSource)
                actionId = sceneMutationActionId(actionId, publicationSource->toActionIdentity());
            // A write that starts from a published scene needs the versioned pipeline.
            SceneMutationCoordinator::LegacyOperation<T> legacy = [legacyWrite, hasSource]() -> QCoro::Task<T> {
                if (hasSource)
                    throw SceneMutationFailures::clientUpgradeRequired();
                T value = co_await legacyWrite();
                co_return value;
            };
            SceneMutationCoordinator::VersionedOperation<T> guarded =
                [versionedWrite, publicationSource](SceneMutationContextPtr context) -> QCoro::Task<T> {
                // Skipped when there is neither a source nor an expected plan revision. If the
                // context expects a revision but no source was given, the write is refused. A
                // source of scene 7, plan 3 passes a context of 7 and 3, while 8 and 3 is a
                // conflict.
                if (publicationSource || context->expectedPlanRevision()) {
                    const bool matches = publicationSource
                                         && publicationSource->sourceSceneVersion == context->sceneVersion()
                                         && context->expectedPlanRevision() == publicationSource->sourcePlanRevision;
                    if (!matches)
                        throw versionConflict(QStringLiteral("场景已变化，请重新预览后再保存。"));
                }
                T value = co_await versionedWrite(std::move(context));
                co_return value;
            };
            std::function<QCoro::Task<bool>()> reconcile = [guard]() -> QCoro::Task<bool> {
                // The controller may be gone by the time this callback runs, so it reports failure
                // without touching it.
                if (!guard)
                    co_return false;
                const bool refreshed = co_await guard->reconcileVisualState();
                co_return refreshed;
            };
            // Both operations and the reconcile step are handed over here; the generation and the
            // flag stay the business of mutate().
            QCoro::Task<T> write = _retryState.execute<T>(actionId, coordinator, std::move(legacy),
                                                          std::move(reconcile), std::move(guarded));
            (void)co_await std::move(write);
        }
    };
    auto written = co_await async::attempt<ApiFailure>(async::invokeTask(steps));
    // The flag is released before the exception leaves, otherwise later writes would be refused
    // until a session reset.
    if (written.failedOtherwise()) {
        finish();
        written.rethrowIfFailed();
    }

    if (const ApiFailure *failure = written.failure()) {
        if (stillCurrent()) {
            // After a conflict, reconciling may already have loaded a newer scene, so the failure
            // is attached to the present state; base would bring the outdated scene back. Other
            // failures return to base.
            const IslandVisualStateControllerState &from = isVersionConflict(*failure) ? _state : base;
            setState(from.withRefreshFailure(*failure));
        }
        finish();
        co_return false;
    }
    // The write itself succeeded, but the session was reset or the controller disposed meanwhile,
    // so the state is left alone.
    if (!stillCurrent()) {
        finish();
        co_return false;
    }
    // Forced, because a read begun before the write may carry the old scene. Its result is
    // ignored: the write stands, and a failed read shows up in the state by itself.
    const auto refreshed = refresh(true);
    (void)co_await refreshed;
    // Checked again, since a reset or disposal can also happen during the read.
    if (!stillCurrent()) {
        finish();
        co_return false;
    }
    // The flag is still set while the hook runs, so a write started from it is refused and
    // refreshToken() gives none.
    co_await runVisualStateChangedHook();
    finish();
    co_return true;
}

QCoro::Task<bool> IslandVisualStateController::placeBuilding(IslandBuildingPlacement placement)
{
    // The operations below capture this copy and the request by value, so they do not need the
    // controller once they run.
    const auto repository = _repository;
    // The id is derived from the content of the placement, and its "visual:" prefix is the one
    // dispose() cancels by.
    const QString actionId = sceneMutationActionId(QStringLiteral("visual:create-building:") + placement.islandId,
                                                   placement.toJson());
    std::function<QCoro::Task<IslandBuilding>()> legacy = [repository, placement]() {
        return repository->createBuilding(placement);
    };
    std::function<QCoro::Task<IslandBuilding>(SceneMutationContextPtr)> versioned =
        [repository, placement](SceneMutationContextPtr context) {
            return repository->createBuildingV2(placement, std::move(context));
        };
    QCoro::Task<bool> task = mutate<IslandBuilding>(actionId, std::move(legacy), placement.publicationSource,
                                                      std::move(versioned));
    const bool done = co_await std::move(task);
    co_return done;
}

QCoro::Task<bool> IslandVisualStateController::placeDecoration(IslandDecorationPlacement placement)
{
    const auto repository = _repository;
    const QString actionId = sceneMutationActionId(QStringLiteral("visual:create-decoration:") + placement.islandId,
                                                   placement.toJson());
    std::function<QCoro::Task<IslandDecoration>()> legacy = [repository, placement]() {
        return repository->createDecoration(placement);
    };
    std::function<QCoro::Task<IslandDecoration>(SceneMutationContextPtr)> versioned =
        [repository, placement](SceneMutationContextPtr context) {
            return repository->createDecorationV2(placement, std::move(context));
        };
    QCoro::Task<bool> task = mutate<IslandDecoration>(actionId, std::move(legacy), placement.publicationSource,
                                                        std::move(versioned));
    const bool done = co_await std::move(task);
    co_return done;
}

QCoro::Task<bool> IslandVisualStateController::updateBuilding(IslandBuildingUpdate update)
{
    const auto repository = _repository;
    Json identity = update.toJson();
    // The versions are set in the identity, so the same resize started from scene 7 and from scene
    // 8 is told apart.
    if (update.sourceSceneVersion)
        identity["sourceSceneVersion"] = *update.sourceSceneVersion;
    if (update.sourcePlanRevision)
        identity["sourcePlanRevision"] = *update.sourcePlanRevision;
    const QString actionId = sceneMutationActionId(
        QStringLiteral("visual:update-building:") + update.islandId + QLatin1Char(':') + update.buildingId, identity);
    std::optional<ScenePublicationSource> source;
    // A source needs both values. With just one of them it stays empty, and the checks inside the
    // two operations below cover the value that was given.
    if (update.sourceSceneVersion && update.sourcePlanRevision)
        source = ScenePublicationSource{*update.sourceSceneVersion, *update.sourcePlanRevision};

    std::function<QCoro::Task<IslandBuilding>()> legacy = [repository, update]() -> QCoro::Task<IslandBuilding> {
        // Needed for a scene version without a plan revision: mutate() then sees no source and
        // would let the legacy write through, although that has no context to check the version
        // against.
        if (update.sourceSceneVersion)
            throw SceneMutationFailures::clientUpgradeRequired();
        IslandBuilding building = co_await repository->updateBuilding(update);
        co_return building;
    };
    std::function<QCoro::Task<IslandBuilding>(SceneMutationContextPtr)> versioned =
        [repository, update](SceneMutationContextPtr context) -> QCoro::Task<IslandBuilding> {
        // An absent value counts as a match, so an update without versions passes. One made from
        // scene 7 throws when the context is at 8, before anything is sent.
        const bool sceneMatches = !update.sourceSceneVersion || *update.sourceSceneVersion == context->sceneVersion();
        const bool planMatches = !update.sourcePlanRevision || update.sourcePlanRevision == context->expectedPlanRevision();
        if (!sceneMatches || !planMatches)
            throw versionConflict(QStringLiteral("场景已变化，请重新选择物件后调整大小。"));
        IslandBuilding building = co_await repository->updateBuildingV2(update, std::move(context));
        co_return building;
    };
    QCoro::Task<bool> task = mutate<IslandBuilding>(actionId, std::move(legacy), source, std::move(versioned));
    const bool done = co_await std::move(task);
    co_return done;
}

QCoro::Task<bool> IslandVisualStateController::updateDecoration(IslandDecorationUpdate update)
{
    const auto repository = _repository;
    // The island and decoration ids are in the key, and the update's content is in the identity.
    const QString actionId = sceneMutationActionId(
        QStringLiteral("visual:update-decoration:") + update.islandId + QLatin1Char(':') + update.decorationId,
        update.toJson());
    std::function<QCoro::Task<IslandDecoration>()> legacy = [repository, update]() {
        return repository->updateDecoration(update);
    };
    std::function<QCoro::Task<IslandDecoration>(SceneMutationContextPtr)> versioned =
        [repository, update](SceneMutationContextPtr context) {
            return repository->updateDecorationV2(update, std::move(context));
        };
    QCoro::Task<bool> task = mutate<IslandDecoration>(actionId, std::move(legacy), update.publicationSource,
                                                        std::move(versioned));
    const bool done = co_await std::move(task);
    co_return done;
}

// Brings the state up to date in the middle of a write. It calls refresh() directly because the
// write still holds the mutation flag. The hook runs even if the read failed, and true requires
// that both succeeded.
QCoro::Task<bool> IslandVisualStateController::reconcileVisualState()
{
    QPointer<IslandVisualStateController> guard(this);
    const auto refreshing = refresh(true);
    const bool refreshed = co_await refreshing;
    if (!guard)
        co_return false;
    // A local copy, so the callable outlives the controller if that is destroyed while the hook is
    // suspended.
    const Hook hook = _onVisualStateChanged;
    if (!hook)
        co_return refreshed;
    const auto reconciled = co_await async::attempt(async::invokeTask(hook));
    // A failing hook counts as a failed reconcile here, unlike after a finished write, where it is
    // just logged.
    if (reconciled.failed()) {
        safeDebugLog("island-visual-state-conflict-reconcile", reconciled.error());
        co_return false;
    }
    co_return refreshed;
}

QCoro::Task<void> IslandVisualStateController::runVisualStateChangedHook()
{
    const Hook hook = _onVisualStateChanged;
    if (!hook)
        co_return;
    const auto outcome = co_await async::attempt(async::invokeTask(hook));
    // The write is already saved at this point, so a hook failure is logged and does not change
    // the result of mutate().
    if (outcome.failed()) {
        safeDebugLog("island-visual-state-refresh-hook", outcome.error());
    }
}

// --- Lifecycle -------------------------------------------------------------------------------

void IslandVisualStateController::resetForSession()
{
    if (_disposed)
        return;
    // Both counters rise so that writes and reads of the old session find themselves stale after
    // their next await.
    ++_mutationGeneration;
    ++_refreshGeneration;
    // Otherwise an unforced refresh() in the new session would join the old session's read.
    _inFlightRefresh.reset();
    // Must be cleared here: the old write's finish() sees a different generation and leaves the
    // flag alone.
    _isMutating = false;
    _retryState.resetForSession();
    setState(IslandVisualStateControllerState::loading());
}

void IslandVisualStateController::dispose()
{
    if (_disposed)
        return;
    // Work still running becomes stale first, then the retry state and the coordinator are told to
    // cancel.
    ++_mutationGeneration;
    ++_refreshGeneration;
    _retryState.cancel(_coordinator.get());
    // The coordinator is asked to cancel by prefix, so keys for other kinds of work are left
    // alone.
    if (_coordinator)
        _coordinator->cancelWhere([](const QString &key) { return key.startsWith(QLatin1String("visual:")); });
    _disposed = true;
}
