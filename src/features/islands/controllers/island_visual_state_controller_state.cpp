/*
 * Builds the immutable-style states that the visual-state controller publishes. The factories fill
 * a fresh state for one outcome, and the two transitions derive the next state from the current
 * one, keeping content only for ready and empty.
 */
#include "features/islands/controllers/island_visual_state_controller_state.h"

using State = IslandVisualStateControllerState;

State State::empty(bool refreshing)
{
    State state;
    state.status = IslandVisualStateStatus::empty;
    // An empty value, not a missing one: both transitions below test visualState to tell shown
    // content from none.
    state.visualState = IslandVisualState::empty();
    state.isRefreshing = refreshing;
    return state;
}

State State::showing(IslandVisualState visualState)
{
    if (visualState.isEmpty())
        return empty();
    State state;
    state.status = IslandVisualStateStatus::ready;
    state.visualState = std::move(visualState);
    return state;
}

State State::forFailure(ApiFailure failure)
{
    State state;
    switch (failure.kind()) {
    case ApiFailureKind::offline: state.status = IslandVisualStateStatus::offline; break;
    case ApiFailureKind::forbidden: state.status = IslandVisualStateStatus::forbidden; break;
    case ApiFailureKind::notFound: state.status = IslandVisualStateStatus::notFound; break;
    // Kinds without a status of their own become error; the failure kept in the state still tells
    // them apart.
    default: state.status = IslandVisualStateStatus::error; break;
    }
    state.failure = std::move(failure);
    return state;
}

State State::asRefreshing() const
{
    if (!visualState)
        return loading();
    if (status == IslandVisualStateStatus::empty)
        return empty(true);
    if (status == IslandVisualStateStatus::ready) {
        // A fresh state rather than a copy, so the failure of an earlier refresh disappears when a
        // new one starts.
        State state;
        state.status = IslandVisualStateStatus::ready;
        state.visualState = visualState;
        state.isRefreshing = true;
        return state;
    }
    return loading();
}

State State::withRefreshFailure(ApiFailure failure) const
{
    // The result is no longer refreshing, since the fresh state leaves that flag false. A failure
    // while loading has no content and falls through to forFailure.
    if (visualState && status == IslandVisualStateStatus::empty) {
        State state = empty();
        state.refreshFailure = std::move(failure);
        return state;
    }
    if (visualState && status == IslandVisualStateStatus::ready) {
        State state;
        state.status = IslandVisualStateStatus::ready;
        state.visualState = visualState;
        state.refreshFailure = std::move(failure);
        return state;
    }
    return forFailure(std::move(failure));
}
