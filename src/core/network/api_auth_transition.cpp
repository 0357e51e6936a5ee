/*
 * Passes the two possible endings of a transition to the coordinator, which decides whether this
 * handle still counts. The link is weak, so an ending after the coordinator is gone does nothing.
 */
#include "core/network/api_auth_transition.h"

#include "core/network/api_auth_recovery_coordinator.h"

QString toString(ApiAuthTransitionOutcome outcome)
{
    switch (outcome) {
    case ApiAuthTransitionOutcome::restoredPreviousContext:
        return QStringLiteral("ApiAuthTransitionOutcome.restoredPreviousContext");
    case ApiAuthTransitionOutcome::finishedWithoutSession:
        break;
    }
    return QStringLiteral("ApiAuthTransitionOutcome.finishedWithoutSession");
}

ApiAuthTransition::ApiAuthTransition(std::weak_ptr<ApiAuthRecoveryCoordinator> coordinator, quint64 authGeneration,
                                     std::optional<QString> previousPrincipal)
    : _coordinator(std::move(coordinator))
    , _authGeneration(authGeneration)
    , _previousPrincipal(std::move(previousPrincipal))
{
}

void ApiAuthTransition::addOutcomeListener(OutcomeListener listener)
{
    // A listener added after settlement is stored but not called.
    _listeners.push_back(std::move(listener));
}

void ApiAuthTransition::finishWithoutSession()
{
    if (auto coordinator = _coordinator.lock()) {
        coordinator->settle(*this, std::nullopt, ApiAuthTransitionOutcome::finishedWithoutSession);
    }
}

void ApiAuthTransition::restorePreviousContext()
{
    if (auto coordinator = _coordinator.lock()) {
        // Brings back the principal, not its generation: 5 before the transition becomes 6 during
        // it and 7 here, so requests from 5 stay stale.
        coordinator->settle(*this, _previousPrincipal, ApiAuthTransitionOutcome::restoredPreviousContext);
    }
}
