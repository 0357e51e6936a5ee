/*
 * Builds the archipelago map's route and, whenever its page is created, gathers what the page
 * needs from the provider container. The page receives plain values and callbacks instead of the
 * container: account values are read once at creation, while navigation, settings and sign-out act
 * when called. addAccount adds the account part after the map, travel and render surface have been
 * read.
 */
#include "features/islands/presentation/islands_routes.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/routing/app_routes.h"
#include "features/island_map/island_map_providers.h"
#include "features/island_map/presentation/island_map_page.h"
#include "features/island_map/presentation/island_map_settings_opener.h"
#include "features/island_scene_model/game/surface/island_render_surface_providers.h"
#include "features/island_scene_model/game/surface/island_render_surface_contract.h"
#include "features/island_scene_model/render/island_scene_geometry.h"
#include "features/islands/domain/island_role_permissions.h"
#include "features/islands/travel/island_travel_controller.h"
#include "features/media/avatar_providers.h"
#include "features/session/auth_flow_controller_provider.h"
#include "features/session/session_controller_provider.h"

namespace {

// The auth flow is read when the person asks to sign out, never before.
QCoro::Task<bool> logout(providers::ProviderContainer *container)
{
    // The container is used only before the coroutine first suspends. The local shared pointer
    // then keeps the flow alive until its logout has finished, and the caller learns only whether
    // it succeeded.
    const auto flow = container->read<std::shared_ptr<AuthFlowController>>(authFlowControllerProvider);
    const AuthOperationResult result = co_await flow->logout();
    co_return result.success;
}

// The account panel's person and entries: settings, diagnostics, the operations console (only
// with operations access) and sign-out.
void addAccount(IslandMapPageDependencies &dependencies, providers::ProviderContainer &container, VantrelRouter *router)
{
    // The callbacks may be called after the router is gone; the guarded pointer then reads null
    // and the navigation callbacks do nothing.
    QPointer<VantrelRouter> guarded(router);
    const auto session = container.read<std::shared_ptr<SessionController>>(sessionControllerProvider);
    // With nobody signed in, the person's fields and openOps keep their defaults, while
    // diagnostics and sign-out are still set. A later session change does not alter values already
    // taken here.
    if (const auto &user = session->state().currentUser) {
        dependencies.userId = user->id;
        dependencies.displayName = user->displayName;
        dependencies.avatarMediaId = user->avatarMediaId;
        if (user->defaultIsland) {
            dependencies.defaultIslandId = user->defaultIsland->id;
        }
        if (user->ops.canAccess) {
            dependencies.openOps = [guarded] {
                if (guarded) {
                    guarded->go(QString::fromLatin1(AppRoutes::ops));
                }
            };
        }
    }
    dependencies.avatars = container.read<std::shared_ptr<AvatarImageController>>(avatarImageControllerProvider);
    dependencies.openDiagnostics = [guarded] {
        if (guarded) {
            guarded->go(QString::fromLatin1(AppRoutes::diagnostics));
        }
    };
    // The opener may be empty; openSettings then stays unset.
    if (const auto open = container.read<IslandMapSettingsOpener>(islandMapSettingsOpenerProvider)) {
        dependencies.openSettings = [open, guarded](QWidget *over, std::optional<QString> islandId) {
            open(over, guarded, std::move(islandId));
        };
    }
    // Sign-out keeps a plain pointer, so the container must outlive every page holding these
    // dependencies.
    providers::ProviderContainer *held = &container;
    dependencies.signOut = [held] { return logout(held); };
}

} // namespace

// A null container is allowed: the page then gets only the router, the role labels, the island
// metrics and the entry intent.
QList<RouteDefinition> islandsRoutes(providers::ProviderContainer *container)
{
    return {fixedRoute(
        QString::fromLatin1(AppRoutes::islandMap),
        [container](const RoutePageContext &context) {
            // Null when the navigation carried no intent of this type. It is copied into the
            // page's optional below, so the page does not rely on the route match staying alive.
            const auto *intent = context.match.extraAs<IslandMapEntryIntent>();
            IslandMapPageDependencies dependencies;
            dependencies.router = &context.router;
            dependencies.roleLabel = [](const QString &role) { return islandRoleLabel(role); };
            // Reduces the scene's metrics to the centre and width for a given size, so the map
            // uses the same geometry function as the scene.
            dependencies.islandMetrics = [](QSizeF size) {
                const IslandSceneMetrics metrics = islandSceneMetricsForSize(size);
                return std::pair<QPointF, double>(metrics.center, metrics.width);
            };
            if (container) {
                dependencies.map = container->read<std::shared_ptr<IslandMapController>>(islandMapControllerProvider);
                dependencies.scheduler = container->read(async::schedulerProvider.handle());
                dependencies.travel =
                    container->read<std::shared_ptr<IslandTravelController>>(islandTravelControllerProvider);
                dependencies.packagedAssets =
                    container->read<std::shared_ptr<const SceneWorldAssetSource>>(islandMapPackagedAssetsProvider);
                dependencies.prefetchDestination =
                    container->read<IslandTravelDestinationPrefetch>(islandTravelDestinationPrefetchProvider);
                const auto gateway =
                    container->read<std::shared_ptr<IslandRenderSurfaceGateway>>(islandRenderSurfaceGatewayProvider);
                // Both conditions are needed: a surface in the detached phase whose lease is still
                // held does not count as free. The callback shares ownership of the gateway and
                // asks it anew on each call.
                dependencies.renderSurfaceFree = [gateway] {
                    const IslandRenderSurfacePhase phase = gateway->phase();
                    return !gateway->hasLease()
                           && (phase == IslandRenderSurfacePhase::idle || phase == IslandRenderSurfacePhase::detached);
                };
                dependencies.listenRenderSurface = [gateway](std::function<void()> listener) {
                    return gateway->listen(std::move(listener));
                };
                addAccount(dependencies, *container, &context.router);
            }
            return new IslandMapPage(intent ? std::optional(*intent) : std::nullopt, std::move(dependencies));
        },
        VantrelRouteMotion::none, true)};
}

// Passes on the container that is resolving this provider, so the page's later reads go to that
// same container.
const providers::Provider<QList<RouteDefinition>> islandsRoutesProvider{
    [](providers::Ref &ref) { return islandsRoutes(&ref.container()); }, {.name = "islandsRoutes"}};
