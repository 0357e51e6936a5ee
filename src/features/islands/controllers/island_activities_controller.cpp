/*
 * Keeps a list of activities with its loading state, filled by a repository read or by activities
 * handed in directly. refresh() goes through the single-flight runner, which starts runRefresh()
 * with a new generation number. replaceFromSnapshot() and dispose() raise the same number, so a
 * read that ends after them drops its result. States are built by the IslandActivitiesState
 * helpers and published through setState(), which emits changed().
 */
#include "features/islands/controllers/island_activities_controller.h"

#include "base/async/outcome.h"
#include "features/islands/domain/island_activities_repository.h"

#include <QPointer>

IslandActivitiesState IslandActivitiesState::asRefreshing() const
{
    // With no content to keep on screen, a refresh is a plain first load: the default state, which
    // is loading.
    if (!showsContent())
        return {};
    IslandActivitiesState next;
    next.status = status;
    next.activities = activities;
    next.isRefreshing = true;
    return next;
}

IslandActivitiesState IslandActivitiesState::withRefreshFailure(ApiFailure failure) const
{
    if (!showsContent())
        return forFailure(std::move(failure));
    IslandActivitiesState next;
    next.status = status;
    next.activities = activities;
    next.refreshFailure = std::move(failure);
    return next;
}

IslandActivitiesState IslandActivitiesState::forFailure(ApiFailure failure)
{
    IslandActivitiesState next;
    switch (failure.kind()) {
    case ApiFailureKind::offline: next.status = IslandActivitiesStatus::offline; break;
    case ApiFailureKind::forbidden: next.status = IslandActivitiesStatus::forbidden; break;
    case ApiFailureKind::notFound: next.status = IslandActivitiesStatus::notFound; break;
    default: next.status = IslandActivitiesStatus::error; break;
    }
    // Must follow the switch, which still reads the kind from this object.
    next.failure = std::move(failure);
    return next;
}

IslandActivitiesState IslandActivitiesState::withActivities(QList<IslandActivity> activities)
{
    IslandActivitiesState next;
    next.status = activities.isEmpty() ? IslandActivitiesStatus::empty : IslandActivitiesStatus::ready;
    next.activities = std::move(activities);
    return next;
}

IslandActivitiesController::IslandActivitiesController(QString islandId,
                                                       std::shared_ptr<IslandActivitiesRepository> repository)
    : _islandId(std::move(islandId)), _repository(std::move(repository))
{
}

IslandActivitiesController::~IslandActivitiesController() = default;

void IslandActivitiesController::setState(IslandActivitiesState state)
{
    if (_disposed)
        return;
    _state = std::move(state);
    emit changed();
}

async::SharedFuture<void> IslandActivitiesController::refresh()
{
    // The generation rises inside the lambda, so a caller that joins a running read does not make
    // that read stale.
    return _refreshes.run([this] { return runRefresh(++_generation); });
}

QCoro::Task<void> IslandActivitiesController::runRefresh(quint64 generation)
{
    QPointer<IslandActivitiesController> guard(this);
    // Taken before the loading state replaces it, so a failed refresh can put this content back
    // without the refreshing flag.
    const IslandActivitiesState previous = _state;
    setState(previous.showsContent() ? previous.asRefreshing() : IslandActivitiesState{});

    const auto repository = _repository;
    auto fetched = co_await async::attempt<ApiFailure>(repository->fetchActivities(_islandId));
    if (fetched.failedOtherwise())
        fetched.rethrowIfFailed();
    // guard comes first, since the members may be gone after the await. A read started as
    // generation 1 and overtaken by a snapshot finds 2 here and drops its list.
    if (!guard || _disposed || generation != _generation)
        co_return;
    if (const ApiFailure *failure = fetched.failure()) {
        setState(previous.showsContent() ? previous.withRefreshFailure(*failure)
                                         : IslandActivitiesState::forFailure(*failure));
        co_return;
    }
    IslandActivityList list = std::move(fetched).value();
    setState(IslandActivitiesState::withActivities(std::move(list.activities)));
}

void IslandActivitiesController::replaceFromSnapshot(QList<IslandActivity> activities)
{
    ++_generation;
    // Forgets the superseded read, so the next refresh() starts a new one instead of joining it.
    _refreshes.reset();
    setState(IslandActivitiesState::withActivities(std::move(activities)));
}

void IslandActivitiesController::dispose()
{
    _disposed = true;
    ++_generation;
    _refreshes.reset();
}
