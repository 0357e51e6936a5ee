#pragma once

#include "core/network/api_failure.h"
#include "features/islands/domain/island_visual_state.h"

#include <optional>

enum class IslandVisualStateStatus { loading, ready, empty, offline, forbidden, notFound, error };

struct IslandVisualStateControllerState final {
    IslandVisualStateStatus status = IslandVisualStateStatus::loading;
    std::optional<IslandVisualState> visualState; // for ready and empty only
    std::optional<ApiFailure> failure;            // what produced offline, forbidden, notFound, error
    std::optional<ApiFailure> refreshFailure;     // a failed refresh or write while content stays
    bool isRefreshing = false;

    [[nodiscard]] static IslandVisualStateControllerState loading() { return {}; }
    [[nodiscard]] static IslandVisualStateControllerState empty(bool refreshing = false);
    // ready with the state, or empty when it holds nothing.
    [[nodiscard]] static IslandVisualStateControllerState showing(IslandVisualState visualState);
    [[nodiscard]] static IslandVisualStateControllerState forFailure(ApiFailure failure);

    [[nodiscard]] IslandVisualStateControllerState asRefreshing() const;
    // Content stays with the failure beside it; without content, the failure's status.
    [[nodiscard]] IslandVisualStateControllerState withRefreshFailure(ApiFailure failure) const;
};
