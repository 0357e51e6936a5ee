/*
 * Builds the route definitions for sign-in and password recovery, and checks the island id of a
 * query. sessionRoutes() moves its dependencies into one shared constant object that the page
 * builders capture, so it lives as long as they do. Each builder asks authFlow() for a flow when
 * it makes a page, and gives the page a navigator bound to the router that shows it.
 */
#include "features/session/presentation/session_routes.h"

#include "core/routing/app_routes.h"
#include "design/shell/vantrel_entry_wait.h"
#include "features/session/presentation/pages/auth_flow_port.h"
#include "features/session/presentation/pages/auth_page.h"
#include "features/session/presentation/pages/recovery_password_page.h"

#include <QPointer>

namespace {

using Deps = std::shared_ptr<const SessionRouteDependencies>;

// Sign-in and recovery pages replace the location through the router that shows them.
std::function<void(const QString &)> navigatorOf(VantrelRouter &router)
{
    // The pointer becomes null when the router is destroyed, so a page that navigates late does
    // nothing instead of calling a dead router.
    const QPointer<VantrelRouter> guard(&router);
    return [guard](const QString &location) {
        if (guard) {
            guard->go(location);
        }
    };
}

RouteDefinition authRoute(const char *path, AuthEntryMode mode, const Deps &deps)
{
    return fixedRoute(
        QString::fromLatin1(path),
        [deps, mode](const RoutePageContext &context) -> QWidget * {
            AuthPageDependencies page;
            page.flow = deps->authFlow();
            page.config = deps->config;
            page.navigate = navigatorOf(context.router);
            // The member is a reference, so this takes the address of the scheduler itself, not of
            // something inside deps. The cover may therefore be made without holding deps, as long
            // as the scheduler lives.
            page.busyCover = [scheduler = &deps->scheduler]() -> QWidget * { return new VantrelEntryWait(*scheduler); };
            page.developerStatusBanner = deps->developerStatusBanner;
            return new AuthPage(std::move(page), mode, context.match.location);
        },
        VantrelRouteMotion::fade);
}

} // namespace

std::optional<QString> safeIslandIdParameter(const RouteMatch &match)
{
    const QString islandId = match.queryParameter(QStringLiteral("islandId"));
    // An id that fails the check is dropped whole, not repaired: callers get the value as it came
    // or nullopt.
    if (!AppRoutes::isSafeId(islandId)) {
        return std::nullopt;
    }
    return islandId;
}

QList<RouteDefinition> sessionRoutes(SessionRouteDependencies dependencies)
{
    const auto deps = std::make_shared<const SessionRouteDependencies>(std::move(dependencies));
    return {
        authRoute(AppRoutes::login, AuthEntryMode::automatic, deps),
        authRoute(AppRoutes::loginAccount, AuthEntryMode::account, deps),
        authRoute(AppRoutes::loginDev, AuthEntryMode::dev, deps),
        fixedRoute(QString::fromLatin1(AppRoutes::resetPassword),
                   [deps](const RoutePageContext &context) -> QWidget * {
                       return new RecoveryPasswordPage({.flow = deps->authFlow(), .navigate = navigatorOf(context.router)});
                   },
                   VantrelRouteMotion::forward),
    };
}
