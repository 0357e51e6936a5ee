#pragma once

#include <QString>

// Paths of the client's routes, for every subsystem that navigates.
namespace AppRoutes {

inline constexpr const char *startup = "/";
inline constexpr const char *login = "/login";
inline constexpr const char *loginAccount = "/login/account";
inline constexpr const char *loginDev = "/login/dev";
inline constexpr const char *updateRequired = "/update-required";
inline constexpr const char *resetPassword = "/auth/reset-password";
inline constexpr const char *accountProfile = "/account/profile";
inline constexpr const char *diagnostics = "/diagnostics";
inline constexpr const char *ops = "/ops";
inline constexpr const char *defaultIslandOnboarding = "/onboarding/default-island";
inline constexpr const char *islandMap = "/island-map";

// "/islands/" and the id unchanged; callers pass ids that match ^[A-Za-z0-9_-]{1,128}$.
[[nodiscard]] QString island(const QString &islandId);
// "/join/" and the URI-component-encoded share code.
[[nodiscard]] QString join(const QString &shareCode);
// The join path followed by "/preview".
[[nodiscard]] QString previewJoin(const QString &shareCode);

// ^[A-Za-z0-9_-]{1,128}$: the id pattern of everything the service names.
[[nodiscard]] bool isSafeId(const QString &id);

} // namespace AppRoutes
