#pragma once

// The user-facing texts of the sign-in and recovery pages, chosen from the auth flow's state: a
// failure's message by its reason, then by its code, ending with " requestId: " and the request
// id when the failure carries one.

#include "features/session/controllers/auth_flow_state.h"

#include <QString>

#include <optional>

namespace AuthFailureTexts {

// The message, followed by " requestId: " and the id when the failure has one.
[[nodiscard]] QString withRequestId(const QString &message, const AuthFailure &failure);

// The page-wide notice: failures of initialisation and of a hosted callback, in every entry.
[[nodiscard]] std::optional<QString> globalFailure(const AuthFlowState &state);
// The account entry: failures of every operation but developer sign-in, initialisation and callbacks.
[[nodiscard]] std::optional<QString> hostedFailure(const AuthFlowState &state);
// The developer entry: failures of developer sign-in only.
[[nodiscard]] std::optional<QString> devFailure(const AuthFlowState &state);
// The account entry's information, meant to be shown only when there is no failure text.
[[nodiscard]] std::optional<QString> hostedInfo(const AuthFlowState &state);

// The recovery page's form.
[[nodiscard]] std::optional<QString> recoveryFailure(const std::optional<AuthFailure> &failure);

} // namespace AuthFailureTexts
