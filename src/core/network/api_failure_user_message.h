#pragma once

// The text a view shows for a failure: its message, except for a response the client could not
// read (kind invalidResponse), whose message is the decoder's English account of the field it
// refused, kept for logs and diagnostics; the kind's Chinese text stands in for it there.
//
//   line->setText(apiFailureUserMessage(*state.failure));

#include <QString>

class ApiFailure;

[[nodiscard]] QString apiFailureUserMessage(const ApiFailure &failure);
