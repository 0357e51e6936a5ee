#pragma once

// The account profile's route, "/account/profile" with an optional "islandId" query, and the
// opener the account menu calls. Read through accountProfileRoutesProvider.

#include "base/providers/provider.h"
#include "core/routing/vantrel_router.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

struct AccountProfilePageDependencies;

struct AccountProfileRouteDependencies {
    // The page's dependencies for an island id (none outside an island), navigating with the
    // router that shows the page.
    std::function<AccountProfilePageDependencies(std::optional<QString> islandId, VantrelRouter &router)> page;
};

[[nodiscard]] QList<RouteDefinition> accountProfileRoutes(AccountProfileRouteDependencies dependencies);

// "/account/profile", with "?islandId=" and the id when a safe island id is given.
[[nodiscard]] QString accountProfileLocation(const std::optional<QString> &islandId);
// Opens the profile on top of the current page, so that its back action returns there.
void openAccountProfile(VantrelRouter &router, const std::optional<QString> &islandId = std::nullopt);

extern const providers::Provider<QList<RouteDefinition>> accountProfileRoutesProvider;

namespace providers {
class ProviderContainer;
}

// The page's dependencies from the container: the route's page, and the account section of the
// settings dialog (embedded, with the dialog's island id). Only provider code and the dialog's
// builder call it.
[[nodiscard]] AccountProfilePageDependencies accountProfilePageDependencies(providers::ProviderContainer &container,
                                                                            std::optional<QString> islandId,
                                                                            VantrelRouter &router, bool embedded);
