#pragma once

#include "core/network/api_failure.h"

#include <QString>

#include <exception>

// How the content rooms turn what went wrong into the one failure their views show.
namespace content_room_failure {

inline const QString operationFailedCode = QStringLiteral("CONTENT_ROOM_OPERATION_FAILED");
inline const QString validationCode = QStringLiteral("CONTENT_VALIDATION_ERROR");

// An ApiFailure passes unchanged; anything else becomes kind unknown with the operation's text.
[[nodiscard]] ApiFailure from(const std::exception_ptr &error, const QString &fallback);
// A refused input: kind validation, CONTENT_VALIDATION_ERROR.
[[nodiscard]] ApiFailure validation(const QString &message);

} // namespace content_room_failure
