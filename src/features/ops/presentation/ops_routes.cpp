/*
 * Joins the operations screens to the provider container and the router. opsRoutesProvider makes
 * the route list, the route makes a page with the router of its context, and
 * opsConsolePageDependencies() gives that page functions for reading and watching providers and
 * for asking the router. No provider is read while these functions are put together, only when a
 * page or tab calls them. They hold the container by reference, so it must outlive them; the
 * router is held through a QPointer and may go first.
 */
#include "features/ops/presentation/ops_routes.h"

#include "base/log/safe_debug_log.h"
#include "base/providers/provider_container.h"
#include "core/routing/app_routes.h"
#include "features/ops/ops_providers.h"
#include "features/ops/controllers/ops_ai_controller.h"
#include "features/ops/controllers/ops_console_controller.h"
#include "features/ops/ai_finance/ai_finance_controller.h"
#include "features/ops/ai_finance/ai_finance_providers.h"
#include "features/ops/ops_agent/agent_controller.h"
#include "features/ops/ops_keys/ops_keys_controller.h"
#include "features/ops/ops_keys/ops_keys_providers.h"
#include "features/ops/presentation/ai_finance/ai_finance_panel.h"
#include "features/ops/presentation/ops_keys/ops_keys_panel.h"
#include "features/ops/ops_agent/agent_providers.h"
#include "features/ops/presentation/ops_agent/agent_tab.h"
#include "features/ops/presentation/pages/ops_console_page.h"
#include "features/ops/topology/presentation/controllers/topology_controller.h"
#include "features/ops/presentation/topology/topology_tab.h"
#include "features/ops/topology/providers/topology_providers.h"
#include "features/session/session_controller_provider.h"

#include <QPointer>

namespace {

// Returns a function that starts to listen only when called. The callback gets no value, so the
// receiver reads the provider again. The provider and `tag` are not copied: pass a provider that
// lives as long as the function, and a string literal.
template <typename T>
std::function<async::Subscription(std::function<void()>)> watching(providers::ProviderContainer &container,
                                                                   const providers::Provider<T> &provider,
                                                                   const char *tag)
{
    return [&container, &provider, tag](std::function<void()> changed) -> async::Subscription {
        std::function<void(T &)> onChange = [changed](T &) { changed(); };
        try {
            return container.listen(provider.handle(), std::move(onChange));
        } catch (const std::exception &error) {
            // The caller gets an empty subscription instead of the exception: its screen still
            // opens, but hears of no changes through it.
            safeDebugLog(tag, error);
            return {};
        }
    };
}

} // namespace

QList<RouteDefinition> opsRoutes(OpsRouteDependencies dependencies)
{
    // Moved out of the parameter so that the route can keep its own copy and call it again for
    // each page it builds.
    auto page = std::move(dependencies.page);
    return {fixedRoute(
        QString::fromLatin1(AppRoutes::ops),
        [page](const RoutePageContext &context) -> QWidget * { return new OpsConsolePage(page(context.router)); },
        VantrelRouteMotion::forward, /*clearsPendingDestination=*/true)};
}

OpsConsolePageDependencies opsConsolePageDependencies(providers::ProviderContainer &container, VantrelRouter &router)
{
    OpsConsolePageDependencies deps;
    // A failed read is logged and becomes null, so the page has to cope without a controller.
    deps.controller = [&container]() -> std::shared_ptr<OpsConsoleController> {
        try {
            return container.read(opsConsoleControllerProvider.handle());
        } catch (const std::exception &error) {
            safeDebugLog("ops-console-controller", error);
            return nullptr;
        }
    };
    deps.watchController = watching(container, opsConsoleControllerProvider, "ops-console-controller");
    // No signed-in user and a user without a role give the same answer, none.
    deps.role = [&container]() -> std::optional<QString> {
        const auto session = container.read(sessionControllerProvider.handle());
        const auto &user = session->state().currentUser;
        return user ? user->ops.role : std::nullopt;
    };
    deps.watchSession = watching(container, sessionControllerProvider, "ops-console-session");
    deps.aiController = [&container] { return container.read(opsAiControllerProvider.handle()); };
    // Turns null when the router is destroyed; the lambdas below keep copies and test it before
    // use.
    const QPointer<VantrelRouter> guard(&router);
    // False when the router is gone or has no current match, so a tab counts as not current in
    // both cases.
    const auto routeIsCurrent = [guard] {
        const RouteMatch *current = guard ? guard->current() : nullptr;
        return current && current->path == QString::fromLatin1(AppRoutes::ops);
    };
    // The connection is tied to `context` and ends with it, so a tab need not disconnect.
    const auto watchRoute = [guard](QObject *context, std::function<void()> changed) {
        if (guard)
            QObject::connect(guard.data(), &VantrelRouter::changed, context, std::move(changed));
    };
    // An empty Content means that no tab is made here for this position. The order matters: a
    // super administrator at aiKeys gets the key panel, while any other role there goes on to the
    // last test and gets the agent tab only if its agentPosition() is that same number.
    deps.modulePosition = [&container, routeIsCurrent, watchRoute](int position,
                                                                    const OpsConsoleRole &role) -> OpsNavigationLayout::Content {
        if (position == OpsPosition::topology) {
            // Returns a builder, not a widget: the tab and its subscription come into being only
            // when the builder is called with a parent.
            return [&container, routeIsCurrent, watchRoute](QWidget *parent) -> QWidget * {
                return new OpsTopologyTab(
                    {.tabIndex = OpsPosition::topology,
                     .controller = [&container] { return container.read(topologyControllerProvider.handle()); },
                     .watchController = watching(container, topologyControllerProvider, "ops-topology-controller"),
                     .routeIsCurrent = routeIsCurrent,
                     .watchRoute = watchRoute},
                    parent);
            };
        }
        if (position == OpsPosition::aiKeys && role.isSuperAdmin) {
            return [&container](QWidget *parent) -> QWidget * {
                return new OpsKeysPanel(
                    {.controller = [&container] { return container.read(opsKeysControllerProvider.handle()); },
                     .watchController = watching(container, opsKeysControllerProvider, "ops-keys-controller")},
                    parent);
            };
        }
        // The position of the agent tab depends on the role, so it is asked for here and then
        // passed on as the tab index.
        if (position != role.agentPosition())
            return {};
        return [&container, routeIsCurrent, watchRoute, position](QWidget *parent) -> QWidget * {
            return new OpsAgentTab({.tabIndex = position,
                                    .controller = [&container] { return container.read(agentControllerProvider.handle()); },
                                    .watchController = watching(container, agentControllerProvider, "ops-agent-controller"),
                                    .routeIsCurrent = routeIsCurrent,
                                    .watchRoute = watchRoute},
                                   {}, parent);
        };
    };
    // Builds the panel at once, unlike modulePosition. `selectUser` is the panel's way back into
    // the page and is moved in, as it is used once here.
    deps.aiFinancePanel = [&container, routeIsCurrent, watchRoute](QWidget *parent,
                                                                   std::function<void(const QString &)> selectUser) {
        return new OpsAiFinancePanel(
            {.tabIndex = OpsPosition::aiUsage,
             .controller = [&container] { return container.read(aiFinanceControllerProvider.handle()); },
             .watchController = watching(container, aiFinanceControllerProvider, "ops-ai-finance-controller"),
             .routeIsCurrent = routeIsCurrent,
             .watchRoute = watchRoute},
            std::move(selectUser), parent);
    };
    // A page that was opened directly has nothing below it to return to; then the startup route
    // takes its place.
    deps.back = [guard] {
        if (!guard)
            return;
        if (guard->canPop())
            guard->pop();
        else
            guard->go(QString::fromLatin1(AppRoutes::startup));
    };
    return deps;
}

// The router is not known yet when the list is made. It arrives with each page's context, so only
// the container is captured.
const providers::Provider<QList<RouteDefinition>> opsRoutesProvider{
    [](providers::Ref &ref) {
        providers::ProviderContainer &container = ref.container();
        return opsRoutes({.page = [&container](VantrelRouter &router) {
            return opsConsolePageDependencies(container, router);
        }});
    },
    {.name = "opsRoutes"}};
