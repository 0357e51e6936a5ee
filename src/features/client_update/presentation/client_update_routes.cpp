/*
 * Binds the update-required path to a page factory and publishes the resulting one-element list
 * through a provider. The provider reads the shared controller and passes it to
 * clientUpdateRoutes, which stores it in the factory.
 */
#include "features/client_update/presentation/client_update_routes.h"

#include "base/providers/provider_container.h"
#include "core/routing/app_routes.h"
#include "features/client_update/client_update_composition.h"
#include "features/client_update/domain/client_update_controller.h"
#include "features/client_update/presentation/update_required_page.h"

QList<RouteDefinition> clientUpdateRoutes(std::shared_ptr<ClientUpdateController> controller)
{
    return {fixedRoute(
        QString::fromLatin1(AppRoutes::updateRequired),
        [controller = std::move(controller)](const RoutePageContext &) -> QWidget * {
            return new UpdateRequiredPage(controller.get());
        },
        VantrelRouteMotion::fade)};
}

const providers::Provider<QList<RouteDefinition>> clientUpdateRoutesProvider{
    [](providers::Ref &ref) {
        return clientUpdateRoutes(ref.read<std::shared_ptr<ClientUpdateController>>(clientUpdateControllerProvider));
    },
    {.name = "clientUpdateRoutes"}};
