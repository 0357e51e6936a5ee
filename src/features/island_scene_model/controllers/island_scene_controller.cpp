/*
 * Keeps the shown scene of one island up to date. refresh() opens a generation and starts
 * runRefresh(), which fetches until a bundle covers the required version or the attempt fails, and
 * publishes through setState(). The required version and the waiting flag outlive a single refresh
 * and decide which bundles are accepted. Hooks and changed() listeners can call back into the
 * controller, so the loop checks that it is still current after running them.
 */
#include "features/island_scene_model/controllers/island_scene_controller.h"

#include "base/async/outcome.h"
#include "features/island_scene_model/domain/island_scene_repository.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"

#include <QPointer>

namespace {

ApiFailure worldUnavailable()
{
    return ApiFailure(ApiFailureKind::server, QStringLiteral("SCENE_WORLD_UNAVAILABLE"),
                      QStringLiteral("当前发布场景暂时不可用，请重试。"));
}

ApiFailure refreshIncomplete()
{
    return ApiFailure(ApiFailureKind::unknown, QStringLiteral("SCENE_REFRESH_INCOMPLETE"),
                      QStringLiteral("场景尚未同步完成，请稍后重试。"));
}

ApiFailure refreshFailed()
{
    return ApiFailure(ApiFailureKind::unknown, QStringLiteral("SCENE_REFRESH_FAILED"),
                      QStringLiteral("场景同步失败，请稍后重试。"));
}

// These kinds remove the shown bundle. An unauthenticated failure then ends in status error, since
// stateForIslandSceneFailure() has no case for it.
bool losesAccess(const ApiFailure &failure)
{
    const ApiFailureKind kind = failure.kind();
    return kind == ApiFailureKind::unauthenticated || kind == ApiFailureKind::forbidden
           || kind == ApiFailureKind::notFound;
}

// An offline failure with any other code gets no automatic retry.
bool isNetworkFailure(const ApiFailure &failure)
{
    return failure.kind() == ApiFailureKind::offline
           && (failure.code() == QLatin1String("API_TIMEOUT") || failure.code() == QLatin1String("API_OFFLINE"));
}

// A bundle without a sceneWorld counts as incomplete too.
bool hasVisualSurface(const SceneBundle &bundle)
{
    return bundle.sceneWorld && bundle.sceneWorld->visualSurface().has_value();
}

// A bundle that carries no world state is not treated as unavailable.
bool publishedWorldUnavailable(const SceneBundle &bundle)
{
    return bundle.sceneWorldState && bundle.sceneWorldState->status() == SceneWorldPublicState::Status::unavailable;
}

std::int64_t versionOf(const SceneBundle &bundle)
{
    return bundle.island.sceneVersion;
}

} // namespace

QString toString(IslandSceneStatus status)
{
    switch (status) {
    case IslandSceneStatus::loading: return QStringLiteral("IslandSceneStatus.loading");
    case IslandSceneStatus::ready: return QStringLiteral("IslandSceneStatus.ready");
    case IslandSceneStatus::offline: return QStringLiteral("IslandSceneStatus.offline");
    case IslandSceneStatus::forbidden: return QStringLiteral("IslandSceneStatus.forbidden");
    case IslandSceneStatus::notFound: return QStringLiteral("IslandSceneStatus.notFound");
    case IslandSceneStatus::error: return QStringLiteral("IslandSceneStatus.error");
    }
    return {};
}

// Builds a fresh state, so an earlier refreshFailure disappears while the new refresh runs.
// Without a bundle the result is the plain loading state.
IslandSceneState IslandSceneState::asRefreshing() const
{
    if (!bundle)
        return {};
    return IslandSceneState{.status = IslandSceneStatus::ready, .bundle = bundle, .refreshing = true};
}

// With a bundle the scene stays ready and refreshing falls back to false; without one the failure
// becomes the whole state.
IslandSceneState IslandSceneState::withRefreshFailure(ApiFailure failure) const
{
    if (!bundle)
        return stateForIslandSceneFailure(std::move(failure));
    return IslandSceneState{.status = IslandSceneStatus::ready, .bundle = bundle, .refreshFailure = std::move(failure)};
}

IslandSceneState stateForIslandSceneFailure(ApiFailure failure)
{
    IslandSceneStatus status = IslandSceneStatus::error;
    switch (failure.kind()) {
    case ApiFailureKind::offline: status = IslandSceneStatus::offline; break;
    case ApiFailureKind::forbidden: status = IslandSceneStatus::forbidden; break;
    case ApiFailureKind::notFound: status = IslandSceneStatus::notFound; break;
    default: break;
    }
    return IslandSceneState{.status = status, .failure = std::move(failure)};
}

IslandSceneController::IslandSceneController(QString islandId, std::shared_ptr<IslandSceneRepository> repository,
                                             SceneBundlePtr initialBundle, IslandSceneControllerHooks hooks)
    : _islandId(std::move(islandId)), _repository(std::move(repository)), _hooks(std::move(hooks))
{
    if (initialBundle) {
        // Read before the bundle is moved into _state. A cached version 7 makes 7 the requirement,
        // so an answer with version 6 will not replace it.
        _requiredSceneVersion = versionOf(*initialBundle);
        _state = IslandSceneState{.status = IslandSceneStatus::ready, .bundle = std::move(initialBundle)};
        if (_hooks.onRequiredSceneVersion)
            _hooks.onRequiredSceneVersion(*_requiredSceneVersion);
    }
}

IslandSceneController::~IslandSceneController() = default;

void IslandSceneController::setState(IslandSceneState state)
{
    if (_disposed)
        return;
    // The state is stored before the signal, so listeners read the new one. A listener may dispose
    // the controller or start another refresh from here.
    _state = std::move(state);
    emit changed();
}

void IslandSceneController::invalidateTravelPrefetch() const
{
    if (_hooks.invalidateTravelPrefetch)
        _hooks.invalidateTravelPrefetch();
}

async::SharedFuture<bool> IslandSceneController::refresh(IslandSceneRefreshOptions options)
{
    if (_disposed)
        return async::SharedFuture<bool>::ready(false);
    if (options.minimumSceneVersion)
        requireSceneVersion(*options.minimumSceneVersion);
    // Joined refreshes report the requirement as well, so a call that has just raised it passes
    // the same number to the hook twice.
    if (_requiredSceneVersion && _hooks.onRequiredSceneVersion)
        _hooks.onRequiredSceneVersion(*_requiredSceneVersion);
    // Joining is enough even after the requirement was raised above: the running loop compares
    // against the current requirement when its fetch returns, and fetches again if it rose
    // meanwhile.
    if (!options.force && _inFlight)
        return *_inFlight;
    invalidateTravelPrefetch();
    // From here on a loop of an earlier generation is no longer current; it publishes nothing more
    // and ends with false.
    const quint64 generation = ++_generation;
    // _receiptGeneration may keep its old number: it no longer equals _generation, so
    // ownsRevalidatedRefresh() is false until a receipt arrives.
    _revalidationReceipt.reset();

    // The future is the latest refresh before the loop publishes anything, so that listeners
    // notified by the loop already see it.
    async::SharedPromise<bool> promise;
    const async::SharedFuture<bool> future = promise.future();
    _inFlight = future;
    _latestRefresh = future;
    QPointer<IslandSceneController> guard(this);
    // The coroutine takes everything as parameters, which are kept in its frame. Captures would
    // live in the lambda object, which is gone once refresh() returns.
    auto drive = [](QPointer<IslandSceneController> guard, QCoro::Task<bool> loop,
                    async::SharedPromise<bool> promise) -> QCoro::Task<void> {
        const bool result = co_await std::move(loop);
        // A forced refresh may have put its own future here, so only the matching one is cleared.
        // This comes before resolve(), so that a waiter calling refresh() again starts a new one
        // instead of joining a finished one.
        if (guard && guard->_inFlight && guard->_inFlight->sameAs(promise.future()))
            guard->_inFlight.reset();
        promise.resolve(result);
    };
    QCoro::Task<void> running = drive(guard, runRefresh(generation), promise);
    (void)running; // runs to its end on its own
    // The local copy is returned because _inFlight may already be empty, for example when a
    // listener disposed the controller during the first publication.
    return future;
}

QCoro::Task<bool> IslandSceneController::runRefresh(quint64 generation)
{
    QPointer<IslandSceneController> guard(this);
    // guard is tested first, since the other two conditions read members through this.
    const auto current = [this, guard, generation] { return guard && !_disposed && generation == _generation; };
    // The state from before this refresh; the failure paths below build on it to keep its bundle
    // on screen.
    IslandSceneState previous = _state;
    setState(previous.status == IslandSceneStatus::ready ? previous.asRefreshing() : IslandSceneState{});
    const auto repository = _repository;
    const QString islandId = _islandId;

    enum class Step { endFalse, endTrue, fetchAgain };
    while (true) {
        // Sampled before the fetch, to tell an answer that was too old from a requirement that
        // rose while it was under way.
        const std::optional<std::int64_t> requiredAtStart = _requiredSceneVersion;
        auto outcome = co_await async::attempt<ApiFailure>(repository->fetchRevalidatedSceneBundle(islandId));
        // The controller may have been destroyed during the fetch, so this must come before any
        // member is read.
        if (!guard)
            co_return false;
        if (const ApiFailure *failure = outcome.failure(); failure && isNetworkFailure(*failure)
            && !_initialRetryUsed && previous.status != IslandSceneStatus::ready && current()
            && _hooks.canRetryInitialLoad && _hooks.canRetryInitialLoad()) {
            // This is not reset by later refreshes, so the retry happens once in the controller's
            // life, not once per refresh.
            _initialRetryUsed = true;
            continue; // the one automatic retry of a first load, at once
        }
        if (!current())
            co_return false;

        std::optional<ApiFailure> failure;
        bool otherError = false;
        Step step = Step::endFalse;
        if (const ApiFailure *fetchFailure = outcome.failure()) {
            failure = *fetchFailure;
        } else if (outcome.failedOtherwise()) {
            otherError = true;
        } else {
            // An exception thrown while the bundle is being accepted, for instance by
            // onBundleLoaded, goes through the same failure handling as a failed fetch.
            try {
                step = [&]() -> Step {
                    const IslandSceneFetchResult &fetched = outcome.value();
                    const SceneBundlePtr &bundle = fetched.bundle;
                    const std::int64_t version = versionOf(*bundle);
                    // Checked before the version, so an unavailable world is reported as such even
                    // when its version is also too low.
                    if (publishedWorldUnavailable(*bundle)) {
                        retainCompletePublication(bundle, previous);
                        return Step::endFalse;
                    }
                    // An incomplete bundle is refused only after a complete one was shown or while
                    // one is awaited; on a plain first load it is accepted.
                    if (!hasVisualSurface(*bundle)
                        && (_waitingForCompletePublication || (previous.bundle && hasVisualSurface(*previous.bundle)))) {
                        retainCompletePublication(bundle, previous);
                        return Step::endFalse;
                    }
                    if (_requiredSceneVersion && version < *_requiredSceneVersion) {
                        // If 5 was required at the start, 8 is required now and version 7 arrived,
                        // 5 < 8 leads to another fetch. Had 8 been required from the start, the
                        // same answer would end the refresh as incomplete, which keeps the loop
                        // from repeating without a new demand.
                        if (requiredAtStart.value_or(-1) < *_requiredSceneVersion)
                            return Step::fetchAgain; // the requirement rose while this fetch ran
                        setState(previous.withRefreshFailure(refreshIncomplete()));
                        return Step::endFalse;
                    }
                    // Accepting a bundle does not raise the requirement. With 5 required and 7
                    // shown, an answer of 6 passes the check above but must still not replace 7.
                    if (_state.bundle && versionOf(*_state.bundle) > version) {
                        setState(previous.withRefreshFailure(refreshIncomplete()));
                        return Step::endFalse;
                    }
                    _waitingForCompletePublication = false;
                    // Set before the state is published, so a changed() listener can already use
                    // ownsRevalidatedRefresh(). A result without a receipt clears the generation.
                    _revalidationReceipt = fetched.receipt;
                    _receiptGeneration = fetched.receipt ? std::optional<quint64>(generation) : std::nullopt;
                    if (_hooks.onBundleLoaded)
                        _hooks.onBundleLoaded(bundle);
                    setState(IslandSceneState{.status = IslandSceneStatus::ready, .bundle = bundle});
                    // The listeners just notified may have disposed the controller or forced a
                    // newer refresh.
                    if (!current())
                        return Step::endFalse;
                    if (version >= _requiredSceneVersion.value_or(-1))
                        return Step::endTrue;
                    // The requirement rose while the bundle was delivered (a listener or a hook).
                    previous = _state;
                    setState(previous.asRefreshing());
                    return Step::fetchAgain;
                }();
            } catch (const ApiFailure &caught) {
                failure = caught;
            } catch (...) {
                otherError = true;
            }
        }

        if (failure) {
            if (!current())
                co_return false;
            if (losesAccess(*failure) && _hooks.onAccessLost)
                _hooks.onAccessLost();
            // Checked again because onAccessLost may itself have disposed the controller.
            if (!current())
                co_return false;
            // Lost access takes the bundle off the screen even if it was ready.
            if (previous.status == IslandSceneStatus::ready && !losesAccess(*failure))
                setState(previous.withRefreshFailure(*failure)); // the old bundle stays on screen
            else
                setState(stateForIslandSceneFailure(*failure));
            co_return false;
        }
        if (otherError) {
            // Without an earlier bundle this gives status error, as the failure's kind is unknown.
            if (current())
                setState(previous.withRefreshFailure(refreshFailed()));
            co_return false;
        }
        if (step == Step::fetchAgain)
            continue;
        co_return step == Step::endTrue;
    }
}

void IslandSceneController::retainCompletePublication(const SceneBundlePtr &fetched, const IslandSceneState &previous)
{
    // Stays set until a bundle is accepted. Until then incomplete bundles are refused and
    // coversRequiredSceneVersion() is false.
    _waitingForCompletePublication = true;
    // If version 9 arrives unavailable while a complete 7 is shown, 7 stays but 9 becomes
    // required, so a later answer of 8 cannot count as up to date.
    requireSceneVersion(versionOf(*fetched));
    // A complete (or itself unavailable) shown scene stays; so does any shown scene newer than
    // the fetched one: the shown scene never moves to a lower version.
    SceneBundlePtr kept = fetched;
    if (previous.bundle
        && (hasVisualSurface(*previous.bundle) || publishedWorldUnavailable(*previous.bundle)
            || versionOf(*previous.bundle) > versionOf(*fetched))) {
        kept = previous.bundle;
    }
    setState(IslandSceneState{.status = IslandSceneStatus::ready, .bundle = kept, .refreshFailure = worldUnavailable()});
}

void IslandSceneController::requireSceneVersion(std::int64_t version)
{
    // No requirement counts as -1, so version 0 can be the first one. An equal version returns
    // here and triggers no hook.
    if (_disposed || version <= _requiredSceneVersion.value_or(-1))
        return;
    invalidateTravelPrefetch();
    _requiredSceneVersion = version;
    if (_hooks.onRequiredSceneVersion)
        _hooks.onRequiredSceneVersion(version);
}

bool IslandSceneController::coversRequiredSceneVersion() const
{
    if (_disposed || _waitingForCompletePublication || !_state.bundle || publishedWorldUnavailable(*_state.bundle))
        return false;
    return versionOf(*_state.bundle) >= _requiredSceneVersion.value_or(-1);
}

bool IslandSceneController::ownsRevalidatedRefresh(const async::SharedFuture<bool> &future) const
{
    // An empty _receiptGeneration never equals a number, so a refresh that brought no receipt is
    // not owned.
    return !_disposed && _latestRefresh && _latestRefresh->sameAs(future) && _receiptGeneration == _generation;
}

async::SharedFuture<bool> IslandSceneController::prefetchForTravel(quint64 travelSequence)
{
    if (_disposed)
        return async::SharedFuture<bool>::ready(false);
    if (_hooks.startTravelPrefetch) {
        // Called through a copy, because the hook may dispose the controller, and that clears the
        // stored function while it would still be running.
        const auto start = _hooks.startTravelPrefetch;
        return start(travelSequence);
    }
    return refresh();
}

void IslandSceneController::dispose()
{
    if (_disposed)
        return;
    invalidateTravelPrefetch();
    _hooks.startTravelPrefetch = nullptr;
    _disposed = true;
    // Assigned directly, so disposal emits no changed().
    _state = {};
    _inFlight.reset();
    _latestRefresh.reset();
    _revalidationReceipt.reset();
    _receiptGeneration.reset();
    // Running fetches are not cancelled; their futures resolve with false when the fetch returns.
    ++_generation;
    disconnect(this, &IslandSceneController::changed, nullptr, nullptr);
}
