#pragma once

// The session's routes: the three sign-in entries, the password recovery page and the account
// profile. Read through sessionRoutesProvider (session_routes_provider.h).

#include "core/config/app_config.h"
#include "core/routing/vantrel_router.h"

#include <QList>

#include <functional>
#include <memory>

namespace async {
class Scheduler;
}
class AuthFlowPort;
class QWidget;

struct SessionRouteDependencies {
    // The auth flow the sign-in and recovery pages drive, asked for when such a page is built
    // (never earlier: its creation starts the auth flow).
    std::function<std::shared_ptr<AuthFlowPort>()> authFlow;
    AppConfig config;
    // Times the connecting cover's slow hint; outlives the routes.
    async::Scheduler &scheduler;
    // The developer status banner above the developer entry (a new one each time).
    std::function<QWidget *()> developerStatusBanner;
};

// "/login", "/login/account", "/login/dev" (fade) and "/auth/reset-password" (forward). The
// account profile feature brings "/account/profile".
[[nodiscard]] QList<RouteDefinition> sessionRoutes(SessionRouteDependencies dependencies);

// The island id of a route's "islandId" query ("/account/profile?islandId=…") when it is a safe id.
[[nodiscard]] std::optional<QString> safeIslandIdParameter(const RouteMatch &match);
