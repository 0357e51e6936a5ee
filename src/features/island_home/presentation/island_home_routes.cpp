#include "features/island_home/presentation/island_home_routes.h"

#include "features/island_home/presentation/island_home_page.h"
#include "base/providers/provider_container.h"
#include "core/routing/app_routes.h"
#include "features/islands/presentation/island_travel_destination_gate.h"
#include "features/session/auth_flow_controller_provider.h"

#include <QPointer>

namespace {

std::optional<IslandArrivalIntent> arrivalIntentOf(const RouteMatch &match)
{
    const auto *intent = match.extraAs<IslandArrivalIntent>();
    if (intent && intent->matchesRoute(match.param(QStringLiteral("islandId")))) {
        return *intent;
    }
    return std::nullopt;
}

QWidget *islandContent(const RoutePageContext &context, const IslandHomeRouteDependencies &dependencies)
{
    const QString islandId = context.match.param(QStringLiteral("islandId"));
    context.frame.enterIsland(islandId);
    QPointer<VantrelRouter> router(&context.router);
    IslandHomeActions actions{.signOut = dependencies.signOut, .openDiagnostics = [router] {
                                  if (router) {
                                      router->go(QString::fromLatin1(AppRoutes::diagnostics));
                                  }
                              }};
    if (const std::optional<IslandArrivalIntent> intent = arrivalIntentOf(context.match)) {
        return new IslandTravelDestinationGate(*intent, [islandId, intent, actions](std::function<void()> onSceneLoaded) {
            return new IslandHomePage(islandId, intent, std::move(onSceneLoaded), {}, actions);
        });
    }
    // Bound while the page is built, so a report carries the journey the page was built for.
    RouteFrame::IslandEntryReports reports = context.frame.bindIslandEntry(context.viewport, islandId);
    return new IslandHomePage(islandId, std::nullopt, std::move(reports.firstFrame), std::move(reports.unavailable),
                              std::move(actions));
}

} // namespace

VantrelRouteMotion islandRouteMotion(const RouteMatch &match)
{
    return arrivalIntentOf(match) ? VantrelRouteMotion::none : VantrelRouteMotion::fade;
}

QList<RouteDefinition> islandHomeRoutes(IslandHomeRouteDependencies dependencies)
{
    return {RouteDefinition{
        .pattern = QStringLiteral("/islands/:islandId"),
        .build = [dependencies = std::move(dependencies)](const RoutePageContext &context) {
            return islandContent(context, dependencies);
        },
        .motion = islandRouteMotion,
        .onExit = [](const RouteMatch &leaving, const RouteMatch &, RouteFrame &frame) -> QCoro::Task<bool> {
            return frame.leaveIsland(leaving);
        },
        .clearsPendingDestination = true}};
}

const providers::Provider<QList<RouteDefinition>> islandHomeRoutesProvider{
    [](providers::Ref &ref) {
        providers::ProviderContainer &container = ref.container();
        // The auth flow is read when the user asks to sign out, never before.
        return islandHomeRoutes({.signOut = [&container]() -> QCoro::Task<bool> {
            const auto flow = container.read<std::shared_ptr<AuthFlowController>>(authFlowControllerProvider);
            const AuthOperationResult result = co_await flow->logout();
            co_return result.success;
        }});
    },
    {.name = "islandHomeRoutes"}};
