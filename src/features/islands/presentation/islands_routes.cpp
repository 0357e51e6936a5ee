#include "features/islands/presentation/islands_routes.h"

#include "base/providers/provider_container.h"
#include "core/routing/app_routes.h"
#include "features/island_map/island_map_providers.h"
#include "features/island_map/presentation/island_map_page.h"
#include "features/island_scene/game/surface/island_render_surface_providers.h"
#include "features/island_scene/game/surface/island_render_surface_contract.h"
#include "features/island_scene/render/island_scene_geometry.h"
#include "features/islands/domain/island_role_permissions.h"
#include "features/islands/travel/island_travel_controller.h"

QList<RouteDefinition> islandsRoutes(providers::ProviderContainer *container)
{
    return {fixedRoute(
        QString::fromLatin1(AppRoutes::islandMap),
        [container](const RoutePageContext &context) {
            const auto *intent = context.match.extraAs<IslandMapEntryIntent>();
            IslandMapPageDependencies dependencies;
            dependencies.router = &context.router;
            dependencies.roleLabel = [](const QString &role) { return islandRoleLabel(role); };
            dependencies.islandMetrics = [](QSizeF size) {
                const IslandSceneMetrics metrics = islandSceneMetricsForSize(size);
                return std::pair<QPointF, double>(metrics.center, metrics.width);
            };
            if (container) {
                dependencies.map = container->read<std::shared_ptr<IslandMapController>>(islandMapControllerProvider);
                dependencies.travel =
                    container->read<std::shared_ptr<IslandTravelController>>(islandTravelControllerProvider);
                dependencies.packagedAssets =
                    container->read<std::shared_ptr<const SceneWorldAssetSource>>(islandMapPackagedAssetsProvider);
                dependencies.prefetchDestination =
                    container->read<IslandTravelDestinationPrefetch>(islandTravelDestinationPrefetchProvider);
                const auto gateway =
                    container->read<std::shared_ptr<IslandRenderSurfaceGateway>>(islandRenderSurfaceGatewayProvider);
                dependencies.renderSurfaceFree = [gateway] {
                    const IslandRenderSurfacePhase phase = gateway->phase();
                    return !gateway->hasLease()
                           && (phase == IslandRenderSurfacePhase::idle || phase == IslandRenderSurfacePhase::detached);
                };
                dependencies.listenRenderSurface = [gateway](std::function<void()> listener) {
                    return gateway->listen(std::move(listener));
                };
            }
            return new IslandMapPage(intent ? std::optional(*intent) : std::nullopt, std::move(dependencies));
        },
        VantrelRouteMotion::none, true)};
}

const providers::Provider<QList<RouteDefinition>> islandsRoutesProvider{
    [](providers::Ref &ref) { return islandsRoutes(&ref.container()); }, {.name = "islandsRoutes"}};
