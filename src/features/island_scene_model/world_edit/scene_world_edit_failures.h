#pragma once

#include "core/network/api_failure.h"

// The failures of world editing's data and commit (ApiFailure values).
namespace SceneWorldEditFailures {

// INVALID_SCENE_WORLD_EDIT_DATA, invalidResponse: an answer that does not match the request.
[[nodiscard]] ApiFailure invalidEditData();
// SCENE_WORLD_PREVIEW_INVALID, validation, no status.
[[nodiscard]] ApiFailure previewInvalid();
// SCENE_MUTATION_IN_PROGRESS, validation, 409: another preview is being committed.
[[nodiscard]] ApiFailure inProgress();
// SCENE_WORLD_EDIT_STALE, validation, 409: the edited world is no longer the one being edited.
[[nodiscard]] ApiFailure stale();
// INVALID_SCENE_WORLD_MUTATION_RESPONSE, invalidResponse: a patch answer of another identity.
[[nodiscard]] ApiFailure invalidMutationResponse();
// SCENE_WORLD_REFRESH_REQUIRED, invalidResponse: committed, but the scene does not show it yet.
[[nodiscard]] ApiFailure refreshRequired();

} // namespace SceneWorldEditFailures
