/*
 * Runs scene writes one at a time and decides for each whether it goes through the versioned
 * pipeline or the legacy one. A call passes from executeErased through runReleasing to run, which
 * replays a retained context or reads a bundle and begins a new one; runVersioned then performs
 * the write and settles the context. Contexts whose outcome is uncertain stay retained, so a later
 * attempt repeats the same idempotency key. Rotating the session or disposing cancels the contexts
 * and makes suspended runs stop at their next session check.
 */
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"

#include "base/async/outcome.h"
#include "core/network/api_failure.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_action_id.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_failures.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "shared/errors/state_error.h"

#include <algorithm>

namespace {

// A failure after which the write may not have reached the service: its context stays for an
// exact replay.
bool outcomeUncertain(const ApiFailure &failure)
{
    // Status 408 is tested apart from the kinds, so a timeout counts as uncertain however it is
    // classified.
    const ApiFailureKind kind = failure.kind();
    return failure.status() == 408 || kind == ApiFailureKind::offline || kind == ApiFailureKind::server
           || kind == ApiFailureKind::invalidResponse;
}

} // namespace

SceneMutationCoordinator::SceneMutationCoordinator(BundleReader bundleReader, Reconcile reconcile, QString sessionKey,
                                                   KeySource keySource, Clock clock)
    : _bundleReader(std::move(bundleReader)),
      _reconcile(std::move(reconcile)),
      _sessionKey(std::move(sessionKey)),
      _keySource(keySource ? std::move(keySource) : KeySource(generateSceneMutationIdempotencyKey)),
      _clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
{
}

void SceneMutationCoordinator::ensureActive() const
{
    if (_disposed)
        throw StateError("SceneMutationCoordinator is disposed.");
}

// Joins a running action when both key and result type match, so a double trigger causes one write
// and both callers share its outcome. Any other call during that time gets a failed future, not a
// thrown exception, and is not queued.
async::SharedFuture<std::any> SceneMutationCoordinator::executeErased(QString actionKey, std::type_index resultType,
                                                                      AnyLegacy legacy, AnyWrite write,
                                                                      SceneMutationExecuteOptions options)
{
    if (_inFlight) {
        // A caller that expects another kind of result is not the same action, whatever its key.
        if (_inFlight->actionKey == actionKey && _inFlight->resultType == resultType)
            return _inFlight->future;
        return async::SharedFuture<std::any>::failed(std::make_exception_ptr(SceneMutationFailures::inProgress()));
    }
    // The number identifies this flight at release time. After a session rotation an old operation
    // may finish while a newer one runs, and it must not clear the newer entry.
    const quint64 sequence = ++_flightSequence;
    auto future = async::SharedFuture<std::any>::fromTask(
        runReleasing(sequence, actionKey, std::move(legacy), std::move(write), std::move(options)));
    // A task that finished without suspending has already passed its release step. Storing it now
    // would leave a finished flight in place and block the actions that follow.
    if (future.isReady())
        return future;
    _inFlight = InFlight{actionKey, resultType, future, sequence};
    return future;
}

QCoro::Task<std::any> SceneMutationCoordinator::runReleasing(quint64 sequence, QString actionKey, AnyLegacy legacy,
                                                             AnyWrite write, SceneMutationExecuteOptions options)
{
    // Holds the coordinator alive across the suspension, since its members are used again
    // afterwards.
    auto self = shared_from_this();
    auto outcome = co_await async::attempt(run(std::move(actionKey), std::move(legacy), std::move(write), std::move(options)));
    // Released before the callers resume: a caller that begins its next action at once (the
    // second step of a two-step write) must not find this one still running.
    if (_inFlight && _inFlight->sequence == sequence)
        _inFlight.reset();
    if (outcome.failed())
        std::rethrow_exception(outcome.error());
    co_return std::move(outcome).value();
}

QCoro::Task<std::any> SceneMutationCoordinator::run(QString actionKey, AnyLegacy legacy, AnyWrite write,
                                                    SceneMutationExecuteOptions options)
{
    auto self = shared_from_this();
    // Taken before the first suspension, so the later checks can tell whether the session changed
    // while waiting.
    const quint64 session = _sessionGeneration;
    // Expired contexts must go before the lookup below, or an outdated one could still be
    // replayed.
    prune();
    // A scene world outside pipeline version 2 cannot be edited, and this stops even a retained
    // replay. A missing bundle is no obstacle yet, because readBundle can still fetch one.
    if (SceneBundlePtr current = _bundleReader ? _bundleReader() : nullptr;
        current && current->sceneWorld && current->sceneChangePipelineVersion != 2) {
        throw SceneMutationFailures::editingUnavailable();
    }

    SceneMutationContextPtr context = retained(actionKey);
    // An explicit retry is only meaningful with its original context. Beginning afresh would send
    // a new idempotency key, and a write that had already arrived could be applied twice.
    if (options.retry && !context)
        throw SceneMutationFailures::retryExpired();
    if (context) {
        // A replay: the same key, scene version and plan revision; no bundle is read.
        co_return co_await runVersioned(actionKey, context, write, options);
    }

    SceneBundlePtr bundle = co_await readBundle();
    ensureSameSession(session);
    if (bundle->sceneChangePipelineVersion == 2) {
        context = begin(actionKey, *bundle);
        co_return co_await runVersioned(actionKey, context, write, options);
    }

    // Repeated from above because readBundle may have brought in a different bundle after the
    // first test.
    if (bundle->sceneWorld)
        throw SceneMutationFailures::editingUnavailable();
    if (bundle->sceneChangePipelineRequired)
        throw SceneMutationFailures::clientUpgradeRequired();

    // A legacy write has no context, so its failure leaves nothing to replay. Only the
    // clientUpgradeRequired failure leads on to the versioned path; others are rethrown as they
    // came.
    auto legacyOutcome = co_await async::attempt<ApiFailure>(async::invokeTask(legacy));
    const ApiFailure *upgradeRequired = legacyOutcome.failure();
    if (!legacyOutcome.failed())
        co_return std::move(legacyOutcome).value();
    if (!upgradeRequired || upgradeRequired->sceneMutationType() != SceneMutationFailureType::clientUpgradeRequired)
        std::rethrow_exception(legacyOutcome.error());
    // The service moved the island to the versioned pipeline meanwhile: continue there.
    const bool refreshed = co_await reconcileSafely(_reconcile);
    ensureSameSession(session);
    SceneBundlePtr again = _bundleReader ? _bundleReader() : nullptr;
    // The earlier bundle is known not to be version 2, so falling back to it leads to the original
    // failure being thrown below.
    if (!again)
        again = bundle;
    if (!refreshed || again->sceneChangePipelineVersion != 2)
        throw *upgradeRequired;
    context = begin(actionKey, *again);
    co_return co_await runVersioned(actionKey, context, write, options);
}

QCoro::Task<std::any> SceneMutationCoordinator::runVersioned(QString actionKey, SceneMutationContextPtr context,
                                                             AnyWrite write, SceneMutationExecuteOptions options)
{
    auto self = shared_from_this();
    // Separates three outcomes: success, an ApiFailure that is examined further, and any other
    // exception.
    auto outcome = co_await async::attempt<ApiFailure>(async::invokeTask(write, context));
    const ApiFailure *failure = outcome.failure();
    const bool otherError = outcome.failedOtherwise();

    if (!outcome.failed()) {
        // Must be read before drop, which itself cancels the context and would make every success
        // look cancelled.
        const bool cancelled = context->isCancelled();
        drop(actionKey, context);
        if (cancelled)
            throw SceneMutationFailures::cancelled();
        // The acknowledged version only rises within a session: with 12 stored, an answer of 11
        // changes nothing and 13 replaces it.
        if (const auto acknowledged = context->resultingSceneVersion();
            acknowledged && (!_acknowledgedSceneVersion || *acknowledged > *_acknowledgedSceneVersion)) {
            _acknowledgedSceneVersion = acknowledged;
        }
        co_return std::move(outcome).value();
    }
    if (otherError) {
        drop(actionKey, context);
        std::rethrow_exception(outcome.error());
    }
    // The context carries a scene version the service has refused, so replaying it is pointless
    // and it is dropped. Transient state is cleared before the refresh, then the scene and the
    // caller's own data are reconciled in that order.
    if (failure->sceneMutationType() == SceneMutationFailureType::sceneVersionConflict) {
        drop(actionKey, context);
        ++_conflictGeneration;
        clearTransientState();
        const bool sceneRefreshed = co_await reconcileSafely(_reconcile);
        // Without a reconcile step of its own the caller counts as refreshed, so the conflict then
        // reports the scene's result alone.
        bool callerRefreshed = true;
        if (options.reconcile)
            callerRefreshed = co_await reconcileSafely(options.reconcile);
        throw SceneMutationFailures::conflict(*failure, sceneRefreshed && callerRefreshed);
    }
    // A definite refusal ends the action, and the next attempt gets a new key. An uncertain
    // failure keeps the context for hasRetainedContext and a retry to find.
    if (!outcomeUncertain(*failure))
        drop(actionKey, context);
    throw *failure;
}

// Returns a bundle at least as new as the last acknowledged write, refreshing when there is none
// or it lags behind. With version 15 acknowledged, a bundle at 14 triggers a refresh, and if the
// reread bundle is still at 14 the call fails as stale.
QCoro::Task<SceneBundlePtr> SceneMutationCoordinator::readBundle()
{
    auto self = shared_from_this();
    SceneBundlePtr bundle = _bundleReader ? _bundleReader() : nullptr;
    if (!bundle) {
        const bool refreshed = co_await reconcileSafely(_reconcile);
        bundle = _bundleReader ? _bundleReader() : nullptr;
        if (!refreshed || !bundle)
            throw SceneMutationFailures::stateUnavailable();
    }
    if (_acknowledgedSceneVersion && bundle->island.sceneVersion < *_acknowledgedSceneVersion) {
        const bool refreshed = co_await reconcileSafely(_reconcile);
        SceneBundlePtr again = _bundleReader ? _bundleReader() : nullptr;
        // The acknowledged version is tested again because a session rotation during the wait
        // resets it.
        if (!refreshed || !again || !_acknowledgedSceneVersion
            || again->island.sceneVersion < *_acknowledgedSceneVersion) {
            throw SceneMutationFailures::stateStale();
        }
        bundle = again;
    }
    co_return bundle;
}

// Takes the function by value so the coroutine owns it while suspended. Exceptions become false,
// which lets callers finish their own failure handling.
QCoro::Task<bool> SceneMutationCoordinator::reconcileSafely(Reconcile reconcile)
{
    if (!reconcile)
        co_return false;
    const auto refreshed = co_await async::attempt(async::invokeTask(reconcile));
    co_return !refreshed.failed() && refreshed.value(); // a failed reconcile counts as "not refreshed"
}

void SceneMutationCoordinator::ensureSameSession(quint64 session) const
{
    if (_disposed || session != _sessionGeneration)
        throw SceneMutationFailures::cancelled();
}

SceneMutationContextPtr SceneMutationCoordinator::retained(const QString &actionKey) const
{
    for (const auto &[key, context] : _retained) {
        if (key == actionKey && !context->isCancelled())
            return context;
    }
    return nullptr;
}

SceneMutationContextPtr SceneMutationCoordinator::begin(const QString &actionKey, const SceneBundle &bundle)
{
    if (bundle.sceneChangePipelineVersion != 2)
        throw SceneMutationFailures::clientUpgradeRequired();
    // When the list is full the new action is refused rather than an old context evicted, since
    // eviction would lose the key of a write whose outcome is unknown.
    if (_retained.size() >= maxRetainedContexts)
        throw SceneMutationFailures::retryQueueFull();
    // Stays empty without a scene world, and withExpectedPlanRevision then adds nothing to the
    // body.
    std::optional<std::int64_t> planRevision;
    if (bundle.sceneWorld)
        planRevision = bundle.sceneWorld->planRevision();
    auto context = std::make_shared<SceneMutationContext>(_keySource(), bundle.island.sceneVersion, planRevision, _clock());
    _retained.emplace_back(actionKey, context);
    return context;
}

void SceneMutationCoordinator::drop(const QString &actionKey, const SceneMutationContextPtr &context)
{
    // Cancels even if the entry has already left the list, so a late answer is not recorded. The
    // erase compares the pointer as well as the key, which spares a newer context under the same
    // key.
    context->cancel();
    std::erase_if(_retained, [&](const auto &entry) { return entry.first == actionKey && entry.second == context; });
}

void SceneMutationCoordinator::prune()
{
    // Age is measured from creation, and replays do not renew it. A context exactly at the limit
    // is kept.
    const QDateTime cutOff = _clock().addSecs(-contextLifetime.count());
    std::erase_if(_retained, [&](const auto &entry) {
        if (entry.second->createdAt() >= cutOff)
            return false;
        entry.second->cancel();
        return true;
    });
}

bool SceneMutationCoordinator::hasRetainedContext(const QString &actionKey)
{
    if (_disposed)
        return false;
    prune();
    return retained(actionKey) != nullptr;
}

void SceneMutationCoordinator::cancelAction(const QString &actionKey)
{
    cancelWhere([&](const QString &key) { return key == actionKey; });
}

void SceneMutationCoordinator::cancelWhere(const std::function<bool(const QString &)> &predicate)
{
    // Iterates over a copy because drop erases from the list and would invalidate the iterators.
    const auto snapshot = _retained;
    for (const auto &[key, context] : snapshot) {
        if (predicate(key))
            drop(key, context);
    }
}

void SceneMutationCoordinator::cancelAll()
{
    const auto snapshot = std::move(_retained);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    _retained.clear();
    for (const auto &entry : snapshot)
        entry.second->cancel();
}

// The same key changes nothing, so retained contexts survive a repeated call. A different key
// invalidates suspended runs, pending retries and transient state.
void SceneMutationCoordinator::rotateSession(QString sessionKey)
{
    ensureActive();
    if (sessionKey == _sessionKey)
        return;
    _sessionKey = std::move(sessionKey);
    ++_sessionGeneration;
    // Kept across sessions, an old higher version would make the new session's bundle look stale.
    _acknowledgedSceneVersion.reset();
    _inFlight.reset(); // the old operation runs on with a cancelled context
    cancelAll();
    clearTransientState();
}

void SceneMutationCoordinator::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    ++_sessionGeneration;
    _inFlight.reset();
    cancelAll();
    // The clearers are discarded without being run, unlike in rotateSession.
    _clearers.clear();
}

quint64 SceneMutationCoordinator::addTransientStateClearer(std::function<void()> clearer)
{
    ensureActive();
    const quint64 id = ++_nextClearer;
    _clearers.emplace_back(id, std::move(clearer));
    return id;
}

void SceneMutationCoordinator::removeTransientStateClearer(quint64 id)
{
    std::erase_if(_clearers, [id](const auto &entry) { return entry.first == id; });
}

void SceneMutationCoordinator::clearTransientState()
{
    // The copy lets a clearer add or remove clearers while running. One removed during the round
    // is still called in it, and one added waits for the next.
    const auto snapshot = _clearers;
    for (const auto &[id, clearer] : snapshot) {
        try {
            clearer();
        } catch (...) {
            // One clearer's failure never stops the others.
        }
    }
}
