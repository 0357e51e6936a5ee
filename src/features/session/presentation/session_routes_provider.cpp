/*
 * Collects the route dependencies from the container and turns them into the route list. The
 * configuration and the scheduler are read while the list is built; the flow controller and the
 * developer status controller are read inside callbacks, when a page or banner is made.
 */
#include "features/session/presentation/session_routes_provider.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "features/developer_status/developer_status_providers.h"
#include "features/developer_status/presentation/developer_status_banner.h"
#include "features/session/auth_flow_controller_provider.h"
#include "features/session/presentation/pages/auth_flow_port.h"
#include "features/session/presentation/session_routes.h"

const providers::Provider<QList<RouteDefinition>> sessionRoutesProvider{
    [](providers::Ref &ref) {
        // The callbacks run after this function has returned, so they capture the container and
        // not ref. The container must outlive the routes.
        providers::ProviderContainer &container = ref.container();
        return sessionRoutes(SessionRouteDependencies{
            .authFlow = [&container]() -> std::shared_ptr<AuthFlowPort> {
                // Each call wraps the controller in a new port, so pages do not share a port
                // object.
                return std::make_shared<AuthFlowControllerPort>(
                    container.read<std::shared_ptr<AuthFlowController>>(authFlowControllerProvider));
            },
            .config = ref.read<AppConfig>(appConfigProvider),
            .scheduler = *ref.read<std::shared_ptr<async::Scheduler>>(async::schedulerProvider),
            // The status is read once, when the banner is first shown.
            .developerStatusBanner = [&container]() -> QWidget * {
                return new DeveloperStatusBanner(
                    container.read<std::shared_ptr<DeveloperStatusController>>(developerStatusControllerProvider));
            },
        });
    },
    {.name = "sessionRoutes"}};
