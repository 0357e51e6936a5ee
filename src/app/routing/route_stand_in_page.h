#pragma once

#include <QString>

#include <optional>

class QWidget;

// The pages of routes whose screens are built elsewhere show the journey loading panel until
// their own page takes the route over.

// The sign-in page of "/login", "/login/account" or "/login/dev" (named after the route).
[[nodiscard]] QWidget *authPageStandIn(const QString &path);
[[nodiscard]] QWidget *updateRequiredPageStandIn();
[[nodiscard]] QWidget *recoveryPasswordPageStandIn();
[[nodiscard]] QWidget *accountProfilePageStandIn(std::optional<QString> islandId);
[[nodiscard]] QWidget *diagnosticsPageStandIn();
