#include "app/wiring/island_map_departure_wiring.h"

#include "app/frame/authoring_app_coordinator.h"
#include "app/frame/authoring_app_coordinator_provider.h"
#include "base/providers/provider_container.h"
#include "core/routing/app_routes.h"
#include "features/island_home/controllers/island_home_local_action.h"
#include "features/island_map/travel/island_map_departure_authorizer.h"

#include <QWidget>

namespace {

// The guard's permit from `source` to the map, kept while the asking view lives and the guard
// still holds it. The permit stays the guard's active one after the departure: the router's gate
// consumes it when the route changes.
QCoro::Task<std::optional<IslandMapDepartureAuthorization>>
authorizeMap(std::shared_ptr<AuthoringAppCoordinator> coordinator, QPointer<QObject> context, QString source)
{
    QPointer<QWidget> view(qobject_cast<QWidget *>(context.data()));
    if (!view) {
        co_return std::nullopt;
    }
    if (!coordinator) {
        co_return IslandMapDepartureAuthorization{.isCurrent = [view] { return !view.isNull(); }, .abandon = {}};
    }
    const QString map = QString::fromLatin1(AppRoutes::islandMap);
    const AuthoringPermitAnswer permit = co_await coordinator->request(view, source, map);
    if (!permit) {
        co_return std::nullopt;
    }
    QPointer<AuthoringDepartureGuard> guard(&coordinator->guard());
    const auto current = [view, guard, permit = *permit] { return view && guard && guard->isCurrent(permit); };
    if (!current()) {
        if (guard) {
            guard->abandon(*permit);
        }
        co_return std::nullopt;
    }
    co_return IslandMapDepartureAuthorization{.isCurrent = current, .abandon = [guard, permit = *permit] {
                                                  if (guard) {
                                                      guard->abandon(permit);
                                                  }
                                              }};
}

// Runs a local action of the island home through the guard: it may ask first (a typed idea, a
// running job), and a refusal leaves the action undone. Without the guard (no coordinator) the
// action runs while the asking view lives.
QCoro::Task<bool> runLocalAction(std::shared_ptr<AuthoringAppCoordinator> coordinator, QPointer<QObject> context,
                                 QString source, QString name, std::function<QCoro::Task<void>()> action)
{
    QPointer<QWidget> view(qobject_cast<QWidget *>(context.data()));
    if (!view || !action) {
        co_return false;
    }
    if (!coordinator) {
        co_await action();
        co_return true;
    }
    const bool ran = co_await coordinator->localAction(view, std::move(action), std::move(source),
                                                       islandHomeLocalActionDestination(name));
    co_return ran;
}

} // namespace

providers::ProviderOverride islandMapDepartureWiring()
{
    return islandMapDepartureAuthorizerProvider.overrideWith([](providers::Ref &ref) -> IslandMapDepartureAuthorizer {
        providers::ProviderContainer *container = &ref.container();
        return [container](QPointer<QObject> context, QString source) {
            return authorizeMap(container->read<std::shared_ptr<AuthoringAppCoordinator>>(authoringAppCoordinatorProvider),
                                std::move(context), std::move(source));
        };
    });
}

providers::ProviderOverride islandHomeLocalActionWiring()
{
    return islandHomeLocalActionProvider.overrideWith([](providers::Ref &ref) -> IslandHomeLocalAction {
        providers::ProviderContainer *container = &ref.container();
        return [container](QPointer<QObject> context, QString source, QString name,
                           std::function<QCoro::Task<void>()> action) {
            return runLocalAction(
                container->read<std::shared_ptr<AuthoringAppCoordinator>>(authoringAppCoordinatorProvider),
                std::move(context), std::move(source), std::move(name), std::move(action));
        };
    });
}
