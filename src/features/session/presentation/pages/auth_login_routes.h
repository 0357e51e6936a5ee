#pragma once

// Locations the sign-in page reads and builds.

#include "features/session/presentation/pages/hosted_auth_entry_section.h"

#include <QString>

#include <optional>

namespace AuthLoginRoutes {

inline constexpr const char *loginAccount = "/login/account";
inline constexpr const char *loginDev = "/login/dev";
inline constexpr const char *loginAccountReset = "/login/account?mode=reset";
inline constexpr const char *diagnostics = "/diagnostics";

// The first value of a query parameter of a location, fully decoded; none when absent.
[[nodiscard]] std::optional<QString> queryParameter(const QString &location, const QString &name);

// The path, followed only by a non-empty "redirect" parameter of the current location (every
// other parameter, "mode" included, is dropped).
[[nodiscard]] QString forPath(const QString &path, const QString &currentLocation);

// The account entry's mode for a "mode" parameter: "reset", "signup", else signing in.
[[nodiscard]] HostedAuthMode hostedModeFor(const std::optional<QString> &mode);

} // namespace AuthLoginRoutes
