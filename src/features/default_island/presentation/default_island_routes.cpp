#include "features/default_island/presentation/default_island_routes.h"

#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/routing/app_routes.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/client_update/client_update_composition.h"
#include "features/default_island/controllers/default_island_onboarding_controller.h"
#include "features/default_island/data/http_island_create.h"
#include "features/default_island/presentation/no_default_island_page.h"
#include "features/default_island/presentation/startup_resolver_page.h"
#include "features/session/auth_flow_controller_provider.h"
#include "features/session/session_controller_provider.h"

#include <QPointer>

namespace {

QCoro::Task<void> refreshProfile(std::shared_ptr<SessionController> session)
{
    (void)co_await session->refreshProfileInBackground();
}

OnboardingPageFactory onboardingFrom(providers::ProviderContainer &container)
{
    return [&container](const RoutePageContext &context) -> QWidget * {
        auto session = container.read<std::shared_ptr<SessionController>>(sessionControllerProvider);
        auto onboarding = std::make_shared<DefaultIslandOnboardingController>(
            httpIslandCreate(container.read<std::shared_ptr<VantrelApiClient>>(apiClientProvider),
                             container.read<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider)));
        QPointer<VantrelRouter> router(&context.router);
        NoDefaultIslandPage::Dependencies d;
        d.onboarding = onboarding;
        d.currentUserId = [session] {
            return session->state().currentUser ? session->state().currentUser->id : QString();
        };
        d.enterIsland = [session, router](const IslandWriteResult &result) {
            if (session->state().currentUser && result.membership.isDefault) {
                session->applyCurrentUser(session->state().currentUser->withDefaultIsland(result.island));
            }
            if (router) {
                router->go(QStringLiteral("/islands/") + result.island.id);
            }
            refreshProfile(session);
        };
        d.signOut = [&container]() -> QCoro::Task<bool> {
            const auto flow = container.read<std::shared_ptr<AuthFlowController>>(authFlowControllerProvider);
            const AuthOperationResult result = co_await flow->logout();
            co_return result.success;
        };
        return new NoDefaultIslandPage(std::move(d));
    };
}

} // namespace

QList<RouteDefinition> defaultIslandRoutes(std::shared_ptr<ClientUpdateController> update,
                                           OnboardingPageFactory onboarding)
{
    return {
        fixedRoute(QString::fromLatin1(AppRoutes::startup),
                   [update = std::move(update)](const RoutePageContext &) { return new StartupResolverPage(update.get()); },
                   VantrelRouteMotion::none),
        fixedRoute(QString::fromLatin1(AppRoutes::defaultIslandOnboarding),
                   [onboarding = std::move(onboarding)](const RoutePageContext &context) -> QWidget * {
                       if (onboarding) {
                           return onboarding(context);
                       }
                       return new NoDefaultIslandPage({});
                   },
                   VantrelRouteMotion::forward, true),
    };
}

const providers::Provider<QList<RouteDefinition>> defaultIslandRoutesProvider{
    [](providers::Ref &ref) {
        return defaultIslandRoutes(ref.read<std::shared_ptr<ClientUpdateController>>(clientUpdateControllerProvider),
                                   onboardingFrom(ref.container()));
    }, {.name = "defaultIslandRoutes"}};
