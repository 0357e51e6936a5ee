#pragma once

#include "core/network/api_failure.h"

#include <QString>

#include <optional>

// The failures the API client raises itself, with their fixed codes and messages.
namespace ApiClientFailures {

[[nodiscard]] ApiFailure authContextChanged();
[[nodiscard]] ApiFailure authRequestRetryRequired();
// Kind unauthenticated, status 401; carries the request id of a refused replay when there is one.
[[nodiscard]] ApiFailure authSessionExpired(std::optional<QString> requestId = std::nullopt);
[[nodiscard]] ApiFailure noStoredSession();
[[nodiscard]] ApiFailure invalidApiEnvelope();
[[nodiscard]] ApiFailure invalidApiData();
[[nodiscard]] ApiFailure invalidSceneMutationResponse(const QString &message);
[[nodiscard]] ApiFailure boundedCapabilityExpired();

} // namespace ApiClientFailures
