/*
 * Runs one repository read per refresh() and publishes the loading state and the outcome through
 * setState(), which emits changed. Reads may overlap; a generation counter lets only the newest
 * store its result.
 */
#include "features/developer_status/controllers/developer_status_controller.h"

#include "base/async/outcome.h"
#include "features/developer_status/domain/developer_status_repository.h"

#include <QPointer>

DeveloperStatusController::DeveloperStatusController(std::shared_ptr<DeveloperStatusRepository> repository)
    : _repository(std::move(repository))
{
}

void DeveloperStatusController::setState(DeveloperStatusControllerState state)
{
    _state = std::move(state);
    emit changed();
}

QCoro::Task<void> DeveloperStatusController::refresh()
{
    // If a second refresh() starts during the first, the counter goes from 1 to 2 and the first
    // result is dropped.
    const quint64 generation = ++_generation;
    QPointer<DeveloperStatusController> guard(this);
    const auto repository = _repository;
    setState({});
    auto fetched = co_await async::attempt<ApiFailure>(repository->fetchStatus());
    if (fetched.failedOtherwise()) {
        // The state then stays at loading.
        fetched.rethrowIfFailed();
    }
    DeveloperStatusControllerState next;
    if (const ApiFailure *failure = fetched.failure()) {
        next.status = failure->kind() == ApiFailureKind::offline ? DeveloperStatusLoadStatus::offline
                                                                 : DeveloperStatusLoadStatus::error;
        next.failure = *failure;
    } else {
        next.developerStatus = std::move(fetched).value();
        next.status = DeveloperStatusLoadStatus::ready;
    }
    // The guard is tested first, because _generation must not be read once the controller is gone.
    if (guard.isNull() || generation != _generation) {
        co_return; // gone, or a newer read owns the state
    }
    setState(std::move(next));
}
