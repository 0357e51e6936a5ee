#include "features/island_home/presentation/island_home_routes.h"

#include "features/island_home/presentation/island_home_page.h"
#include "features/islands/presentation/island_travel_destination_gate.h"

namespace {

std::optional<IslandArrivalIntent> arrivalIntentOf(const RouteMatch &match)
{
    const auto *intent = match.extraAs<IslandArrivalIntent>();
    if (intent && intent->matchesRoute(match.param(QStringLiteral("islandId")))) {
        return *intent;
    }
    return std::nullopt;
}

QWidget *islandContent(const RoutePageContext &context)
{
    const QString islandId = context.match.param(QStringLiteral("islandId"));
    context.frame.enterIsland(islandId);
    if (const std::optional<IslandArrivalIntent> intent = arrivalIntentOf(context.match)) {
        return new IslandTravelDestinationGate(*intent, [islandId, intent](std::function<void()> onSceneLoaded) {
            return new IslandHomePage(islandId, intent, std::move(onSceneLoaded), {});
        });
    }
    // Bound while the page is built, so a report carries the journey the page was built for.
    RouteFrame::IslandEntryReports reports = context.frame.bindIslandEntry(context.viewport, islandId);
    return new IslandHomePage(islandId, std::nullopt, std::move(reports.firstFrame), std::move(reports.unavailable));
}

} // namespace

VantrelRouteMotion islandRouteMotion(const RouteMatch &match)
{
    return arrivalIntentOf(match) ? VantrelRouteMotion::none : VantrelRouteMotion::fade;
}

QList<RouteDefinition> islandHomeRoutes()
{
    return {RouteDefinition{
        .pattern = QStringLiteral("/islands/:islandId"),
        .build = islandContent,
        .motion = islandRouteMotion,
        .onExit = [](const RouteMatch &leaving, const RouteMatch &, RouteFrame &frame) -> QCoro::Task<bool> {
            return frame.leaveIsland(leaving);
        },
        .clearsPendingDestination = true}};
}

const providers::Provider<QList<RouteDefinition>> islandHomeRoutesProvider{
    [](providers::Ref &) { return islandHomeRoutes(); }, {.name = "islandHomeRoutes"}};
