/*
 * Keeps the state of one island's scene and refreshes it through a coroutine that may fetch
 * several times before it settles. refresh() starts a run under a new generation number, and
 * runRefresh() compares that number after it resumes, so a superseded run ends with false and
 * publishes nothing. The required scene version only rises, and a run reads it again when a bundle
 * arrives. State changes go out through setState(), whose listeners may call back into the
 * controller.
 */
#include "features/island_scene/controllers/island_scene_controller.h"

#include "features/island_scene/domain/island_scene_repository.h"

#include <QPointer>

namespace {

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

// These failures mean the account may no longer see the scene, so a bundle already shown is taken
// away; after other kinds it stays with a refresh failure beside it.
bool dropsBundle(const ApiFailure &failure)
{
    const ApiFailureKind kind = failure.kind();
    return kind == ApiFailureKind::unauthenticated || kind == ApiFailureKind::forbidden
           || kind == ApiFailureKind::notFound;
}

} // namespace

// Builds a fresh state, which also clears an earlier refreshFailure. Without a bundle the result
// is the plain loading state, as ready requires a bundle.
IslandSceneState IslandSceneState::asRefreshing() const
{
    if (!bundle)
        return {};
    return IslandSceneState{.status = IslandSceneStatus::ready, .bundle = bundle, .refreshing = true};
}

IslandSceneState IslandSceneState::withRefreshFailure(ApiFailure failure) const
{
    if (!bundle)
        return stateForIslandSceneFailure(std::move(failure));
    return IslandSceneState{.status = IslandSceneStatus::ready, .bundle = bundle, .refreshFailure = std::move(failure)};
}

// The result carries no bundle. An unauthenticated failure has no status of its own and becomes
// error.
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
                                             SceneBundlePtr initialBundle)
    : _islandId(std::move(islandId)), _repository(std::move(repository))
{
    if (initialBundle) {
        // The initial bundle also sets the required version, so a first refresh that answers with
        // an older scene fails. The version is read before the pointer is moved away.
        _requiredSceneVersion = initialBundle->island.sceneVersion;
        _state = IslandSceneState{.status = IslandSceneStatus::ready, .bundle = std::move(initialBundle)};
    }
}

IslandSceneController::~IslandSceneController() = default;

void IslandSceneController::setState(IslandSceneState state)
{
    if (_disposed)
        return;
    _state = std::move(state);
    emit changed();
}

async::SharedFuture<bool> IslandSceneController::refresh(IslandSceneRefreshOptions options)
{
    if (_disposed)
        return async::SharedFuture<bool>::ready(false);
    // Raised before the join below, so a run already in flight sees the new requirement when its
    // bundle arrives and fetches again if it falls short.
    if (options.minimumSceneVersion)
        requireSceneVersion(*options.minimumSceneVersion);
    if (!options.force && _inFlight)
        return *_inFlight;
    // From here on an older run still waiting for its fetch no longer matches and drops its
    // result.
    const quint64 generation = ++_generation;
    // A refresh that fails leaves the receipt empty, so an old one cannot pass for its result.
    _revalidationReceipt.reset();
    auto future = async::SharedFuture<bool>::fromTask(runRefresh(generation));
    _latestRefresh = future;
    if (future.isReady())
        return future;
    _inFlight = future;
    QPointer<IslandSceneController> guard(this);
    future.onSettled([guard, future] {
        // A forced refresh may have replaced _inFlight by now; the older future must not clear the
        // newer one.
        if (guard && guard->_inFlight && guard->_inFlight->sameAs(future))
            guard->_inFlight.reset();
    });
    return future;
}

QCoro::Task<bool> IslandSceneController::runRefresh(quint64 generation)
{
    QPointer<IslandSceneController> guard(this);
    // The state from before the refreshing flag, to which a failed run returns with its failure
    // added.
    IslandSceneState previous = _state;
    setState(previous.status == IslandSceneStatus::ready ? previous.asRefreshing() : IslandSceneState{});
    // Local copies live in the coroutine frame, so the fetch does not depend on the controller
    // outliving it.
    const auto repository = _repository;
    const QString islandId = _islandId;
    while (true) {
        const std::optional<std::int64_t> requiredAtStart = _requiredSceneVersion;
        std::optional<IslandSceneFetchResult> fetched;
        std::optional<ApiFailure> failure;
        bool otherError = false;
        try {
            fetched = co_await repository->fetchRevalidatedSceneBundle(islandId);
        } catch (const ApiFailure &caught) {
            failure = caught;
        } catch (...) {
            otherError = true;
        }
        // The guard comes first, since the members may not be read once the controller is deleted.
        if (!guard || _disposed || generation != _generation)
            co_return false;
        if (failure) {
            if (previous.status == IslandSceneStatus::ready && !dropsBundle(*failure))
                setState(previous.withRefreshFailure(*failure));
            else
                setState(stateForIslandSceneFailure(*failure));
            co_return false;
        }
        if (otherError) {
            setState(previous.withRefreshFailure(refreshFailed()));
            co_return false;
        }

        const SceneBundlePtr bundle = fetched->bundle;
        const std::int64_t version = bundle->island.sceneVersion;
        // Suppose the fetch started with requirement 5, which rose to 7 meanwhile, and version 6
        // arrives: 5 < 7, so it fetches again. If that fetch, started at 7, also brings 6, the run
        // fails as incomplete.
        if (_requiredSceneVersion && version < *_requiredSceneVersion) {
            if (requiredAtStart.value_or(-1) < *_requiredSceneVersion)
                continue; // the requirement rose while this fetch ran
            setState(previous.withRefreshFailure(refreshIncomplete()));
            co_return false;
        }
        if (previous.bundle && previous.bundle->island.sceneVersion > version) {
            // The shown scene never goes back to an older version.
            setState(previous.withRefreshFailure(refreshIncomplete()));
            co_return false;
        }
        // Set before the state is published, so listeners of changed() already find the receipt
        // that belongs to the new bundle.
        _revalidationReceipt = fetched->receipt;
        _receiptGeneration = fetched->receipt ? std::optional<quint64>(generation) : std::nullopt;
        setState(IslandSceneState{.status = IslandSceneStatus::ready, .bundle = bundle});
        // Listeners run inside setState() and may have deleted or disposed the controller or
        // started another refresh.
        if (!guard || _disposed || generation != _generation)
            co_return false;
        if (version >= _requiredSceneVersion.value_or(-1))
            co_return true;
        // A listener raised the requirement while the bundle was delivered.
        previous = _state;
        // The bundle just published becomes the one to fall back on, and the loop fetches again
        // for the higher requirement.
        setState(previous.asRefreshing());
    }
}

// Only records the number and starts no fetch. With no requirement yet the baseline is -1, so
// version 0 counts as a requirement.
void IslandSceneController::requireSceneVersion(std::int64_t version)
{
    if (_disposed || version <= _requiredSceneVersion.value_or(-1))
        return;
    _requiredSceneVersion = version;
}

bool IslandSceneController::coversRequiredSceneVersion() const
{
    if (_disposed || !_state.bundle)
        return false;
    return _state.bundle->island.sceneVersion >= _requiredSceneVersion.value_or(-1);
}

bool IslandSceneController::ownsRevalidatedRefresh(const async::SharedFuture<bool> &future) const
{
    // _receiptGeneration keeps its old value when a new refresh starts, but _generation has moved
    // on, so the two match only after the latest run delivered a receipt.
    return !_disposed && _latestRefresh && _latestRefresh->sameAs(future) && _receiptGeneration == _generation;
}

// Clears the state without emitting changed(). Raising the generation makes a suspended run end
// with false, and later refresh() calls return false at once.
void IslandSceneController::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    _state = {};
    _inFlight.reset();
    _latestRefresh.reset();
    _revalidationReceipt.reset();
    _receiptGeneration.reset();
    ++_generation;
}
