/*
 * Builds the profile page's location and route, and fills the page's dependency struct with
 * closures over the provider container and the router. The route provider passes
 * accountProfileRoutes a factory; when the route is shown, its page builder calls that factory
 * with the island id from the match and the router on display. The closures read their providers
 * when called, so the page sees the current controller, upload account and session instead of
 * values fixed at construction.
 */
#include "features/account_profile/presentation/account_profile_routes.h"

#include "base/log/safe_debug_log.h"
#include "base/providers/provider_container.h"
#include "core/routing/app_routes.h"
#include "features/account_profile/account_profile_controller_provider.h"
#include "features/account_profile/presentation/account_profile_page.h"
#include "features/media/avatar_providers.h"
#include "features/media/media_providers.h"
#include "features/session/auth_flow_controller_provider.h"
#include "features/session/presentation/session_routes.h"
#include "features/session/session_controller_provider.h"

#include <QPointer>
#include <QUrl>

QString accountProfileLocation(const std::optional<QString> &islandId)
{
    QString location = QString::fromLatin1(AppRoutes::accountProfile);
    if (islandId && AppRoutes::isSafeId(*islandId)) {
        // The id is appended without percent-encoding, so the isSafeId check has to come first. An
        // id that fails is dropped and the plain location is returned.
        location += QStringLiteral("?islandId=") + *islandId;
    }
    return location;
}

void openAccountProfile(VantrelRouter &router, const std::optional<QString> &islandId)
{
    router.push(accountProfileLocation(islandId));
}

QList<RouteDefinition> accountProfileRoutes(AccountProfileRouteDependencies dependencies)
{
    // Taken out of the parameter so that the builder lambda can hold its own copy, since the route
    // definition is used after this call has returned.
    auto page = std::move(dependencies.page);
    return {fixedRoute(
        QString::fromLatin1(AppRoutes::accountProfile),
        [page](const RoutePageContext &context) -> QWidget * {
            return new AccountProfilePage(page(safeIslandIdParameter(context.match), context.router));
        },
        VantrelRouteMotion::forward, /*clearsPendingDestination=*/true)};
}

namespace {

// A free coroutine that takes the pointer by value: its frame keeps the flow alive across the
// await, which the captures of a temporary lambda would not do.
QCoro::Task<bool> revokeEverySession(std::shared_ptr<AuthFlowController> flow)
{
    const AuthOperationResult result = co_await flow->revokeAllSessions();
    co_return result.success;
}

} // namespace

// The container is captured by reference and must outlive the returned closures; the router is
// guarded separately.
AccountProfilePageDependencies accountProfilePageDependencies(providers::ProviderContainer &container,
                                                              std::optional<QString> islandId, VantrelRouter &router,
                                                              bool embedded)
{
    const auto controllerHandle = accountProfileControllerProvider(islandId.value_or(QString()));
    AccountProfilePageDependencies deps;
    deps.islandId = islandId;
    deps.embedded = embedded;
    // A failed read becomes null, so callers have to test the pointer on each call.
    deps.controller = [&container, controllerHandle]() -> std::shared_ptr<AccountProfileController> {
        try {
            return container.read(controllerHandle);
        } catch (const std::exception &error) {
            // No signed-in user: the router's redirect takes the page away.
            safeDebugLog("account-profile-controller", error);
            return nullptr;
        }
    };
    deps.watchController = [&container, controllerHandle](std::function<void()> changed) -> async::Subscription {
        // The listener is handed the controller but passes on only the signal; the page fetches
        // the controller itself through deps.controller.
        std::function<void(std::shared_ptr<AccountProfileController> &)> onChange =
            [changed](std::shared_ptr<AccountProfileController> &) { changed(); };
        try {
            return container.listen(controllerHandle, std::move(onChange));
        } catch (const std::exception &error) {
            safeDebugLog("account-profile-controller", error);
            return {};
        }
    };
    deps.avatars = [&container] { return container.read(avatarImageControllerProvider.handle()); };
    deps.recoveryPanel = [&container](QString scope) { return mediaUploadRecoveryPanelDependencies(container, scope); };
    deps.uploadAccount = [&container] { return container.read(mediaUploadAccountProvider.handle()); };
    deps.revokeAllSessions = [&container] {
        return revokeEverySession(container.read(authFlowControllerProvider.handle()));
    };
    // Becomes null when the router is destroyed, after which go does nothing and back returns
    // false.
    const QPointer<VantrelRouter> guard(&router);
    deps.go = [guard](QString location) {
        if (guard) {
            guard->go(location);
        }
    };
    deps.back = [guard] {
        if (!guard || !guard->canPop()) {
            return false;
        }
        guard->pop();
        return true;
    };
    deps.home = [&container] {
        // Held in a local while user refers into its state.
        const auto session = container.read(sessionControllerProvider.handle());
        const auto &user = session->state().currentUser;
        // Signed out, no default island and an unsafe id all end at onboarding.
        if (user && user->defaultIsland && AppRoutes::isSafeId(user->defaultIsland->id)) {
            return AppRoutes::island(user->defaultIsland->id);
        }
        return QString::fromLatin1(AppRoutes::defaultIslandOnboarding);
    };
    return deps;
}

const providers::Provider<QList<RouteDefinition>> accountProfileRoutesProvider{
    [](providers::Ref &ref) {
        providers::ProviderContainer &container = ref.container();
        return accountProfileRoutes({.page = [&container](std::optional<QString> islandId, VantrelRouter &router) {
            return accountProfilePageDependencies(container, std::move(islandId), router, /*embedded=*/false);
        }});
    },
    {.name = "accountProfileRoutes"}};
