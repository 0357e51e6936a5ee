#pragma once

#include "features/island_scene/authoring/domain/authoring_operation_states.h"

#include <exception>

// How the continuity controller reads the failures of its reads and operations.

// Unauthenticated, forbidden, or the signed-in principal changed (AUTH_CONTEXT_CHANGED).
[[nodiscard]] bool authoringAccessRevoked(const std::exception_ptr &error);
// The first that applies: an unsupported candidate, revoked access (forbidden), a format error or
// invalid response (invalidData), offline, else unavailable.
[[nodiscard]] AuthoringContinuityFailure authoringFailureKind(const std::exception_ptr &error);
// 404 SCENE_WORLD_AUTHORING_REQUEST_NOT_FOUND: the service has no request with that id.
[[nodiscard]] bool authoringRequestMissing(const std::exception_ptr &error);
// 404 SCENE_WORLD_AUTHORING_APPLY_RECEIPT_NOT_FOUND: no apply under that key.
[[nodiscard]] bool authoringReceiptMissing(const std::exception_ptr &error);
// A refusal that asking again cannot change: a 4xx answer other than 408 and 429 that does not
// revoke access (a version conflict, a job that cannot be applied).
[[nodiscard]] bool authoringRefusalDefinite(const std::exception_ptr &error);
