/*
 * Numbers the changes of principal and ends the API transition that belongs to the current one.
 * With epoch 4 current, begin returns 5, and ensureCurrent(4) throws from then on. The holder of 5
 * ends the transition through finishIfCurrent or complete; a late call for 4 does nothing in the
 * first and throws in the second.
 */
#include "features/session/data/repositories/auth_state_epoch_coordinator.h"

#include "core/network/api_auth_transition.h"
#include "core/network/api_client_failures.h"

quint64 AuthStateEpochCoordinator::begin()
{
    if (_beginHook) {
        _beginHook();
    }
    ++_epoch;
    _inTransition = true;
    // Callers in the new epoch must not join a refresh started for the older one.
    _refresh.reset();
    _transition = _starter ? _starter() : nullptr;
    return _epoch;
}

quint64 AuthStateEpochCoordinator::captureRefreshEpoch() const
{
    if (_inTransition) {
        throw ApiClientFailures::authContextChanged();
    }
    return _epoch;
}

void AuthStateEpochCoordinator::ensureCurrent(quint64 epoch) const
{
    if (epoch != _epoch) {
        throw ApiClientFailures::authContextChanged();
    }
}

void AuthStateEpochCoordinator::ensureCurrent(quint64 epoch, const std::function<void()> &ensureExternalContextCurrent) const
{
    if (epoch != _epoch) {
        throw ApiClientFailures::authContextChanged();
    }
    if (ensureExternalContextCurrent) {
        ensureExternalContextCurrent();
    }
}

void AuthStateEpochCoordinator::finishIfCurrent(quint64 epoch, bool restorePreviousContext)
{
    if (epoch != _epoch || !_inTransition) {
        return;
    }
    _inTransition = false;
    // State is reset before the transition is ended, so a re-entrant call returns at the guard
    // above.
    const std::shared_ptr<ApiAuthTransition> transition = std::move(_transition);
    _transition.reset();
    if (!transition) {
        return;
    }
    if (restorePreviousContext) {
        transition->restorePreviousContext();
    } else {
        transition->finishWithoutSession();
    }
}

void AuthStateEpochCoordinator::complete(quint64 epoch)
{
    ensureCurrent(epoch);
    finishIfCurrent(epoch);
}
