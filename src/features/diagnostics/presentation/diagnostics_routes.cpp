/*
 * Builds the diagnostics route and the provider that supplies it. The route's builder calls the
 * captured source function, makes a page from the result and wires the page's back signal to the
 * router.
 */
#include "features/diagnostics/presentation/diagnostics_routes.h"

#include "base/providers/provider_container.h"
#include "core/routing/app_routes.h"
#include "features/diagnostics/diagnostics_providers.h"
#include "features/diagnostics/presentation/diagnostics_page.h"

#include <QPointer>

QList<RouteDefinition> diagnosticsRoutes(std::function<DiagnosticsSources()> sources)
{
    return {fixedRoute(
        QString::fromLatin1(AppRoutes::diagnostics),
        [sources = std::move(sources)](const RoutePageContext &context) -> QWidget * {
            auto *page = new DiagnosticsPage(sources());
            // The router may be destroyed before the page, so the handler holds a QPointer, which
            // turns null then, instead of the context's reference.
            const QPointer<VantrelRouter> router(&context.router);
            QObject::connect(page, &DiagnosticsPage::backRequested, page, [router] {
                if (!router) {
                    return;
                }
                if (router->canPop()) {
                    router->pop();
                } else {
                    router->go(QString::fromLatin1(AppRoutes::startup));
                }
            });
            return page;
        },
        VantrelRouteMotion::forward, true)};
}

const providers::Provider<QList<RouteDefinition>> diagnosticsRoutesProvider{
    [](providers::Ref &ref) {
        // The lambda keeps this reference and uses it at page build, so the container has to
        // outlive the routes.
        providers::ProviderContainer &container = ref.container();
        return diagnosticsRoutes(
            [&container] { return containerDiagnosticsSources(container, packagedDiagnosticsAssets()); });
    },
    {.name = "diagnosticsRoutes"}};
