#pragma once

#include "core/network/api_failure.h"

// The failures the scene-mutation pipeline raises itself (kind validation, status 409 unless noted).
namespace SceneMutationFailures {

[[nodiscard]] ApiFailure inProgress();            // SCENE_MUTATION_IN_PROGRESS
[[nodiscard]] ApiFailure retryExpired();          // SCENE_MUTATION_RETRY_EXPIRED
[[nodiscard]] ApiFailure retryQueueFull();        // SCENE_MUTATION_RETRY_QUEUE_FULL
[[nodiscard]] ApiFailure cancelled();             // SCENE_MUTATION_CANCELLED
[[nodiscard]] ApiFailure clientUpgradeRequired(); // CLIENT_SCENE_CONTRACT_UPGRADE_REQUIRED
[[nodiscard]] ApiFailure editingUnavailable();    // SCENE_EDITING_UNAVAILABLE
[[nodiscard]] ApiFailure stateUnavailable();      // SCENE_STATE_UNAVAILABLE, invalidResponse, no status
[[nodiscard]] ApiFailure stateStale();            // SCENE_STATE_STALE, invalidResponse, no status
// The service's version conflict with the text that tells whether the scene was refreshed.
[[nodiscard]] ApiFailure conflict(const ApiFailure &serviceConflict, bool refreshed);

} // namespace SceneMutationFailures
