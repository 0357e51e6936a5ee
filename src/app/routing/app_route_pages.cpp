/*
 * Turns locations into pages, transitions and exit checks for the router. appRouteTable only
 * assembles definitions; a page and its dependencies are made later, when the router runs that
 * route's builder, so the provider container captured by reference must outlive the table.
 * Builders for pages that can be a pending destination go through arriving, which clears the
 * destination once the page is shown. The island route derives both its page and its transition
 * from the same arrival intent, so the two agree.
 */
#include "app/routing/app_route_pages.h"
#include "app/bootstrap/vantrel_entry_wait.h"

#include "app/frame/authoring_app_coordinator.h"
#include "app/frame/authoring_app_coordinator_provider.h"
#include "app/frame/island_entry_frame_scope.h"
#include "app/routing/app_routes.h"
#include "app/routing/pending_auth_destination_arrival.h"
#include "app/routing/route_stand_in_page.h"
#include "base/async/scheduler_provider.h"
#include "core/config/app_config_provider.h"
#include "design/developer_status/developer_status_banner.h"
#include "design/developer_status/developer_status_providers.h"
#include "base/providers/provider_container.h"
#include "features/client_update/client_update_composition.h"
#include "features/client_update/domain/client_update_controller.h"
#include "features/client_update/presentation/update_required_page.h"
#include "features/default_island/presentation/no_default_island_page.h"
#include "features/diagnostics/presentation/diagnostics_page.h"
#include "features/default_island/presentation/startup_resolver_page.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_sharing/presentation/share_link_accept_page.h"
#include "features/islands/presentation/island_map_page.h"
#include "features/islands/presentation/island_travel_destination_gate.h"
#include "features/ops/presentation/ops_console_page.h"
#include "features/session/auth_flow_controller_provider.h"
#include "features/session/controllers/session_controller.h"
#include "features/session/presentation/pages/auth_flow_port.h"
#include "features/session/presentation/pages/auth_page.h"
#include "features/session/presentation/pages/recovery_password_page.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Packaged assets sit beside the executable, under the paths the pages ask for.
DiagnosticsAssetLoader packagedAssetLoader()
{
    // Failure is reported as nullopt, which differs from an existing but empty file: that one
    // gives an empty byte array.
    return [](const QString &path) -> std::optional<QByteArray> {
        // The test is on the text, not on path segments, so "../x" is refused and so is a harmless
        // name such as "a..b". Absolute paths are refused too, because QDir::filePath returns them
        // unchanged instead of joining them to the executable's directory.
        if (path.contains(QStringLiteral("..")) || QDir::isAbsolutePath(path)) {
            return std::nullopt;
        }
        QFile file(QDir(QCoreApplication::applicationDirPath()).filePath(path));
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        return file.readAll();
    };
}

using Build = std::function<QWidget *(const RoutePageContext &)>;

// Takes a match it ignores so that a constant transition has the same shape as one computed from
// the match, as islandRouteMotion does.
VantrelRouteMotion fixed(VantrelRouteMotion motion, const RouteMatch &)
{
    return motion;
}

// Builds a definition whose transition is the same for every match and which has no exit check. A
// route that needs either, such as the island route, has to fill in RouteDefinition itself. The
// pattern goes through fromLatin1, so keep it within Latin-1.
RouteDefinition route(const char *pattern, Build build, VantrelRouteMotion motion)
{
    return RouteDefinition{.pattern = QString::fromLatin1(pattern),
                           .build = std::move(build),
                           .motion = [motion](const RouteMatch &m) { return fixed(motion, m); },
                           .onExit = {}};
}

// Clears a pending destination once the page it names has been shown.
Build arriving(std::shared_ptr<PendingAuthDestinationStore> store, Build content)
{
    // Both captures are copies held by the builder, so a page can be built long after
    // appRouteTable has returned. The wrapped page is constructed first, then handed to the
    // arrival widget with the path it was matched on.
    return [store = std::move(store), content = std::move(content)](const RoutePageContext &context) -> QWidget * {
        return new PendingAuthDestinationArrival(store, context.match.path, content(context));
    };
}

// Sign-in and recovery pages replace the location through the router that shows them.
std::function<void(const QString &)> navigatorOf(VantrelRouter &router)
{
    // A page may keep this callback longer than the router lives, for example while a sign-in
    // request is running. The guarded pointer turns a late call into a no-op.
    const QPointer<VantrelRouter> guard(&router);
    return [guard](const QString &location) {
        if (guard) {
            guard->go(location);
        }
    };
}

// Makes a new port on every call, wrapping the controller that the container gives at that moment.
// The pages depend on the port and not on the controller's type.
std::shared_ptr<AuthFlowPort> authFlowPort(providers::ProviderContainer &container)
{
    return std::make_shared<AuthFlowControllerPort>(
        container.read<std::shared_ptr<AuthFlowController>>(authFlowControllerProvider));
}

// Shared by the three login routes, which differ only in the mode they pass. The location given to
// the page is the full match location, not just the path.
Build authPage(providers::ProviderContainer &container, AuthEntryMode mode)
{
    return [&container, mode](const RoutePageContext &context) -> QWidget * {
        AuthPageDependencies dependencies;
        dependencies.flow = authFlowPort(container);
        dependencies.config = container.read<AppConfig>(appConfigProvider);
        dependencies.navigate = navigatorOf(context.router);
        // The cover and the banner are passed as factories, so the widgets are made when the page
        // asks for them and the scheduler and status controller are read from the container at
        // that time.
        dependencies.busyCover = [&container]() -> QWidget * {
            return new VantrelEntryWait(*container.read<std::shared_ptr<async::Scheduler>>(async::schedulerProvider));
        };
        dependencies.developerStatusBanner = [&container]() -> QWidget * {
            auto controller =
                container.read<std::shared_ptr<DeveloperStatusController>>(developerStatusControllerProvider);
            auto *banner = new DeveloperStatusBanner;
            // Shows the current state at once, since the signal connected below announces later
            // changes only. Without this call a new banner would stay in its default state until
            // the next change.
            banner->apply(controller->state());
            // The banner is the connection's context object, so Qt drops the connection when the
            // banner is destroyed and the bare banner pointer is not used afterwards. The
            // controller is captured weakly because a shared pointer stored in its own connection
            // would keep it alive.
            QObject::connect(controller.get(), &DeveloperStatusController::changed, banner,
                             [banner, weak = std::weak_ptr<DeveloperStatusController>(controller)] {
                                 if (auto alive = weak.lock()) {
                                     banner->apply(alive->state());
                                 }
                             });
            return banner;
        };
        return new AuthPage(std::move(dependencies), mode, context.match.location);
    };
}

// Returns the travel intent attached to the navigation, but only if it belongs to the island in
// the path. An intent for island A on the route of island B is ignored, and the page then opens as
// a plain visit with a fade.
std::optional<IslandArrivalIntent> arrivalIntentOf(const RouteMatch &match)
{
    const auto *intent = match.extraAs<IslandArrivalIntent>();
    if (intent && intent->matchesRoute(match.param(QStringLiteral("islandId")))) {
        return *intent;
    }
    return std::nullopt;
}

// The island page reports its first frame (or that it cannot show a scene) to the startup cover
// when there is one above it; the binding happens once the page is placed under the cover.
class IslandRouteContent final : public QWidget {
public:
    IslandRouteContent(QString islandId, std::shared_ptr<SessionController> session)
        : _islandId(std::move(islandId)), _session(std::move(session))
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The report can fire after this widget has gone, so it holds a guarded pointer and checks
        // it before touching any member.
        const QPointer<IslandRouteContent> self(this);
        auto report = [self](bool unavailable) {
            if (!self) {
                return;
            }
            // The scope is looked up when the report fires and not in this constructor, where the
            // widget has no place under the cover yet. Without a cover above the page there is
            // nobody to tell, and the report ends here.
            IslandEntryFrameScope *scope = IslandEntryFrameScope::maybeOf(self);
            if (!scope) {
                return;
            }
            // Taken from the session at report time, so the scope is given the user who is signed
            // in when the frame appears. It stays empty when nobody is signed in.
            std::optional<QString> userId;
            const SessionState &state = self->_session->state();
            if (state.currentUser) {
                userId = state.currentUser->id;
            }
            // The scope may answer with an empty callback, which means this report has nothing to
            // complete; calling it unchecked would throw std::bad_function_call.
            if (const auto callback = scope->bind(userId, self->_islandId, unavailable)) {
                callback();
            }
        };
        // The two callbacks share one report: false stands for the first frame, true for a scene
        // that cannot be shown.
        layout->addWidget(new IslandHomePage(_islandId, std::nullopt, [report] { report(false); },
                                             [report] { report(true); }, this));
    }

private:
    QString _islandId;
    std::shared_ptr<SessionController> _session;
};

// Chooses between two ways of showing an island. With a matching travel intent the page sits
// inside the destination gate, which receives the scene-loaded callback; otherwise
// IslandRouteContent reports to the startup cover.
QWidget *islandContent(const RoutePageContext &context, const std::shared_ptr<SessionController> &session,
                       providers::ProviderContainer &container)
{
    // Building the page has a side effect: the authoring coordinator is moved to this island
    // before any widget is made. Both the lookup result and the shared pointer inside it can be
    // empty, hence the double check.
    const QString islandId = context.match.param(QStringLiteral("islandId"));
    // The authoring workspace follows the island shown, when this build has one loaded.
    if (auto *coordinator = container.readIfExists<std::shared_ptr<AuthoringAppCoordinator>>(authoringAppCoordinatorProvider); coordinator && *coordinator) {
        (*coordinator)->enterIsland(islandId);
    }
    if (const std::optional<IslandArrivalIntent> intent = arrivalIntentOf(context.match)) {
        // The intent is captured by value, because the gate may call this factory after the route
        // match that carried it is gone.
        return new IslandTravelDestinationGate(*intent, [islandId, intent](std::function<void()> onSceneLoaded) {
            return new IslandHomePage(islandId, intent, std::move(onSceneLoaded), {});
        });
    }
    return new IslandRouteContent(islandId, session);
}

} // namespace

// Used by the profile route. An id that fails AppRoutes::isSafeId counts as absent, so the profile
// page is still built, just without an island.
std::optional<QString> safeIslandIdParameter(const RouteMatch &match)
{
    const QString islandId = match.queryParameter(QStringLiteral("islandId"));
    if (!AppRoutes::isSafeId(islandId)) {
        return std::nullopt;
    }
    return islandId;
}

// Runs the same test as islandContent, so a visit that gets the destination gate also gets no
// transition of its own. Changing one test without the other would let a fade play over the gate.
VantrelRouteMotion islandRouteMotion(const RouteMatch &match)
{
    return arrivalIntentOf(match) ? VantrelRouteMotion::none : VantrelRouteMotion::fade;
}

QList<RouteDefinition> appRouteTable(const AppRoutePageServices &services)
{
    using Motion = VantrelRouteMotion;
    const auto store = services.pendingStore;
    const auto session = services.session;
    providers::ProviderContainer &container = services.container;
    // The startup, login, update and password reset pages are not wrapped in arriving, because
    // they are stops on the way: a destination waiting in the store must survive them. For
    // example, one for "/join/abc" is kept while "/login" shows and is cleared when the join page
    // arrives.
    QList<RouteDefinition> routes{
        route("/", [](const RoutePageContext &) { return new StartupResolverPage(); }, Motion::none),
        route("/login", authPage(container, AuthEntryMode::automatic), Motion::fade),
        route("/login/account", authPage(container, AuthEntryMode::account), Motion::fade),
        route("/login/dev", authPage(container, AuthEntryMode::dev), Motion::fade),
        route("/update-required",
              [&container](const RoutePageContext &) -> QWidget * {
                  // The page gets a bare pointer, so it relies on the container to keep the
                  // controller alive while the page exists.
                  return new UpdateRequiredPage(
                      container.read<std::shared_ptr<ClientUpdateController>>(clientUpdateControllerProvider).get());
              },
              Motion::fade),
        route("/auth/reset-password",
              [&container](const RoutePageContext &context) -> QWidget * {
                  return new RecoveryPasswordPage({.flow = authFlowPort(container), .navigate = navigatorOf(context.router)});
              },
              Motion::forward),
        route("/account/profile",
              arriving(store,
                       [](const RoutePageContext &context) {
                           return accountProfilePageStandIn(safeIslandIdParameter(context.match));
                       }),
              Motion::forward),
        route("/diagnostics",
              arriving(store,
                       [&container](const RoutePageContext &context) -> QWidget * {
                           auto *page = new DiagnosticsPage(container, packagedAssetLoader());
                           const QPointer<VantrelRouter> router(&context.router);
                           QObject::connect(page, &DiagnosticsPage::backRequested, page, [router] {
                               if (!router) {
                                   return;
                               }
                               // Goes back to the page below when there is one. If diagnostics was
                               // the first location opened, nothing can be popped, and "/" lets
                               // the startup resolver take over.
                               if (router->canPop()) {
                                   router->pop();
                               } else {
                                   router->go(QStringLiteral("/"));
                               }
                           });
                           return page;
                       }),
              Motion::forward),
        route("/ops", arriving(store, [](const RoutePageContext &) { return new OpsConsolePage(); }), Motion::forward),
        route("/onboarding/default-island",
              arriving(store, [](const RoutePageContext &) { return new NoDefaultIslandPage(); }), Motion::forward),
        route("/join/:code/preview",
              arriving(store,
                       [](const RoutePageContext &context) {
                           return new ShareLinkAcceptPage(context.match.param(QStringLiteral("code")),
                                                          ShareLinkEntryMode::preview);
                       }),
              Motion::forward),
        route("/join/:code",
              arriving(store,
                       [](const RoutePageContext &context) {
                           return new ShareLinkAcceptPage(context.match.param(QStringLiteral("code")),
                                                          ShareLinkEntryMode::autoEnter);
                       }),
              Motion::forward),
        RouteDefinition{.pattern = QStringLiteral("/islands/:islandId"),
                        .build = arriving(store,
                                          [session, &container](const RoutePageContext &context) {
                                              return islandContent(context, session, container);
                                          }),
                        .motion = islandRouteMotion,
                        .onExit = [exit = services.islandExit](const RouteMatch &leaving,
                                                               const RouteMatch &) -> QCoro::Task<bool> {
                            // No exit check supplied means leaving is allowed. Otherwise the
                            // answer of the awaited task decides: false keeps the island page in
                            // place.
                            if (!exit) {
                                co_return true;
                            }
                            auto decision = exit(leaving);
                            co_return co_await std::move(decision);
                        }},
        route("/island-map",
              arriving(store,
                       [](const RoutePageContext &context) {
                           // The map can be opened without an entry intent, for instance from a
                           // typed location. The page then receives nullopt.
                           const auto *intent = context.match.extraAs<IslandMapEntryIntent>();
                           return new IslandMapPage(intent ? std::optional(*intent) : std::nullopt);
                       }),
              Motion::none),
    };
    return routes;
}
