/*
 * Builds the start-up and onboarding routes and connects their pages to the container's
 * controllers. The factories capture the container and read controllers from it when a page is
 * built or an action runs, not when the routes are made. The onboarding page gets its outside
 * effects as callbacks; after a successful write, enterIsland updates the session and the island
 * list before it navigates. The container is held by reference, so it must outlive the routes and
 * the pages built from them.
 */
#include "features/default_island/presentation/default_island_routes.h"

#include "base/providers/provider_container.h"
#include "core/routing/app_routes.h"
#include "features/client_update/client_update_composition.h"
#include "features/default_island/default_island_providers.h"
#include "features/islands/controllers/my_islands_providers.h"
#include "features/default_island/presentation/no_default_island_page.h"
#include "features/default_island/presentation/startup_resolver_page.h"
#include "features/session/auth_flow_controller_provider.h"
#include "features/session/session_controller_provider.h"

#include <QPointer>

namespace {

// Takes the shared pointer by value so that the coroutine's frame owns a copy: the caller does not
// await the task, and the session must live until the refresh ends.
QCoro::Task<void> refreshProfile(std::shared_ptr<SessionController> session)
{
    (void)co_await session->refreshProfileInBackground();
}

// Entering the island of a create or join: the session learns a new default island, the island
// list shows the island at once, the router goes there, and both are read again in the
// background.
void enterIsland(providers::ProviderContainer &container, const std::shared_ptr<SessionController> &session,
                 const QPointer<VantrelRouter> &router, const IslandWriteResult &result)
{
    // The local updates come before the navigation, so the session and the list already hold the
    // island when the router moves. A join whose membership is not the default leaves the
    // session's user as it is.
    if (session->state().currentUser && result.membership.isDefault) {
        session->applyCurrentUser(session->state().currentUser->withDefaultIsland(result.island));
    }
    const auto myIslands = container.read(myIslandsControllerProvider.handle());
    myIslands->applyMembership(result.island, result.membership);
    // With the router gone or an id that fails the check, there is no navigation, but the updates
    // above stay and the refreshes below still run.
    if (router && AppRoutes::isSafeId(result.island.id)) {
        router->go(AppRoutes::island(result.island.id));
    }
    refreshProfile(session);
    (void)myIslands->refresh();
}

OnboardingPageFactory onboardingFrom(providers::ProviderContainer &container)
{
    return [&container](const RoutePageContext &context) -> QWidget * {
        auto session = container.read<std::shared_ptr<SessionController>>(sessionControllerProvider);
        // The callbacks below can run after an await, so they hold the router weakly and test it
        // before use.
        QPointer<VantrelRouter> router(&context.router);
        NoDefaultIslandPage::Dependencies d;
        d.onboarding = container.read(defaultIslandOnboardingControllerProvider.handle());
        // Asked anew at each call, so the page can compare the user before and after a write. An
        // empty string stands for nobody signed in.
        d.currentUserId = [session] {
            return session->state().currentUser ? session->state().currentUser->id : QString();
        };
        d.enterIsland = [&container, session, router](const IslandWriteResult &result) {
            enterIsland(container, session, router, result);
        };
        // The captured container is read before the await only. A coroutine lambda's captures live
        // in the lambda object, not in the coroutine frame, whereas flow is a local that lives on
        // across the suspension.
        d.signOut = [&container]() -> QCoro::Task<bool> {
            const auto flow = container.read<std::shared_ptr<AuthFlowController>>(authFlowControllerProvider);
            const AuthOperationResult result = co_await flow->logout();
            co_return result.success;
        };
        d.openProfile = [router] {
            if (router) {
                router->push(QString::fromLatin1(AppRoutes::accountProfile));
            }
        };
        d.openShareCode = [router](const QString &code) {
            if (router) {
                router->go(AppRoutes::previewJoin(code));
            }
        };
        return new NoDefaultIslandPage(std::move(d));
    };
}

} // namespace

QList<RouteDefinition> defaultIslandRoutes(StartupPageFactory startup, OnboardingPageFactory onboarding)
{
    return {
        fixedRoute(QString::fromLatin1(AppRoutes::startup),
                   [startup = std::move(startup)](const RoutePageContext &) -> QWidget * {
                       return startup ? startup(nullptr) : new StartupResolverPage(nullptr);
                   },
                   VantrelRouteMotion::none),
        fixedRoute(QString::fromLatin1(AppRoutes::defaultIslandOnboarding),
                   [onboarding = std::move(onboarding)](const RoutePageContext &context) -> QWidget * {
                       if (onboarding) {
                           return onboarding(context);
                       }
                       // Without a factory the page still opens, but with no controller its forms
                       // are locked, and with no signOut action that button is disabled.
                       return new NoDefaultIslandPage({});
                   },
                   VantrelRouteMotion::forward, true),
    };
}

StartupPageFactory startupResolverPageFrom(providers::ProviderContainer &container)
{
    // The update controller is handed over as a raw pointer, which gives the page no ownership, so
    // the controller has to stay alive elsewhere for as long as the page uses it.
    return [&container](QWidget *parent) -> QWidget * {
        return new StartupResolverPage(
            {.update = container.read<std::shared_ptr<ClientUpdateController>>(clientUpdateControllerProvider).get(),
             .session = container.read<std::shared_ptr<SessionController>>(sessionControllerProvider),
             .authFlow = container.read<std::shared_ptr<AuthFlowController>>(authFlowControllerProvider)},
            parent);
    };
}

const providers::Provider<QList<RouteDefinition>> defaultIslandRoutesProvider{
    [](providers::Ref &ref) {
        return defaultIslandRoutes(startupResolverPageFrom(ref.container()), onboardingFrom(ref.container()));
    },
    {.name = "defaultIslandRoutes"}};
