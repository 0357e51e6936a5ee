/*
 * Creates one coordinator per container and offers the same object under a second, read-only type,
 * so holders and observers share one state.
 */
#include "features/island_scene_model/game/surface/island_render_surface_providers.h"

#include "base/providers/provider_container.h"

const providers::Provider<std::shared_ptr<IslandRenderSurfaceCoordinator>> islandRenderSurfaceCoordinatorProvider{
    [](providers::Ref &ref) {
        auto coordinator = std::make_shared<IslandRenderSurfaceCoordinator>();
        // The captured pointer keeps the coordinator alive until its disposal has been called.
        ref.onDispose([coordinator] { coordinator->dispose(); });
        return coordinator;
    },
    {.name = "islandRenderSurfaceCoordinator"}};

const providers::Provider<std::shared_ptr<IslandRenderSurfaceGateway>> islandRenderSurfaceGatewayProvider{
    [](providers::Ref &ref) -> std::shared_ptr<IslandRenderSurfaceGateway> {
        // Watching the first provider and upcasting avoids a second instance.
        return ref.watch<std::shared_ptr<IslandRenderSurfaceCoordinator>>(islandRenderSurfaceCoordinatorProvider);
    },
    {.name = "islandRenderSurfaceGateway"}};
