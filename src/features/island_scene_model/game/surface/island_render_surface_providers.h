#pragma once

#include "base/providers/provider.h"
#include "features/island_scene_model/game/surface/island_render_surface_coordinator.h"

#include <memory>

// The application-wide render-surface coordinator, disposed with the container.
extern const providers::Provider<std::shared_ptr<IslandRenderSurfaceCoordinator>> islandRenderSurfaceCoordinatorProvider;

// The same coordinator, read-only.
extern const providers::Provider<std::shared_ptr<IslandRenderSurfaceGateway>> islandRenderSurfaceGatewayProvider;
