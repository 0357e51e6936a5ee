/*
 * Owns the app's router and keeps it in step with the session, the sign-in flow and the client
 * update state. A change in any of the three makes the router run redirect again, which condenses
 * them into one input and lets settleAppRedirect choose the location. The same changes drive the
 * authoring fence, which invalidates the departure guard when the user may no longer stay.
 * Entering and leaving routes passes through coroutine gates that ask that guard. After dispose,
 * redirects, session start and the fence do nothing.
 */
#include "app/routing/app_router.h"

#include "app/frame/authoring_app_coordinator.h"
#include "app/frame/authoring_departure_dialog.h"
#include "app/frame/authoring_router_gate.h"
#include "app/frame/island_entry_frame_scope.h"
#include "app/routing/pending_auth_destination_arrival.h"
#include "core/routing/app_routes.h"
#include "core/session/initial_island_entry_handoff.h"
#include "features/client_update/domain/client_update_controller.h"
#include "features/islands/travel/island_travel_controller.h"
#include "features/session/controllers/auth_flow_controller.h"
#include "features/session/controllers/session_controller.h"
#include "features/session/domain/services/pending_auth_destination_store.h"

#include <QUrl>
#include <QWidget>

namespace {

// Maps the session's states one to one onto the redirect rules' own enum. A value outside the
// listed cases is treated as an error.
RedirectSessionStatus statusOf(SessionStatus status)
{
    switch (status) {
    case SessionStatus::resolving:
        return RedirectSessionStatus::resolving;
    case SessionStatus::noSession:
        return RedirectSessionStatus::noSession;
    case SessionStatus::unauthenticated:
        return RedirectSessionStatus::unauthenticated;
    case SessionStatus::forbidden:
        return RedirectSessionStatus::forbidden;
    case SessionStatus::banned:
        return RedirectSessionStatus::banned;
    case SessionStatus::offline:
        return RedirectSessionStatus::offline;
    case SessionStatus::error:
        return RedirectSessionStatus::error;
    case SessionStatus::noDefaultIsland:
        return RedirectSessionStatus::noDefaultIsland;
    case SessionStatus::authenticated:
        return RedirectSessionStatus::authenticated;
    }
    return RedirectSessionStatus::error;
}

// Keeps apart the phases that the redirect rules name. A failure and a wait for email verification
// both become other, so the rules cannot tell these two apart.
RedirectAuthFlow::Phase phaseOf(AuthFlowPhase phase)
{
    switch (phase) {
    case AuthFlowPhase::idle:
        return RedirectAuthFlow::Phase::idle;
    case AuthFlowPhase::submitting:
        return RedirectAuthFlow::Phase::submitting;
    case AuthFlowPhase::success:
        return RedirectAuthFlow::Phase::success;
    case AuthFlowPhase::recoveryReady:
        return RedirectAuthFlow::Phase::recoveryReady;
    case AuthFlowPhase::failure:
    case AuthFlowPhase::awaitingEmailVerification:
        return RedirectAuthFlow::Phase::other;
    }
    return RedirectAuthFlow::Phase::other;
}

// Operations without a case of their own, including ones added later, become other. Add a case
// here if the redirect rules need to recognise one.
RedirectAuthFlow::Operation operationOf(AuthOperation operation)
{
    switch (operation) {
    case AuthOperation::none:
        return RedirectAuthFlow::Operation::none;
    case AuthOperation::initialize:
        return RedirectAuthFlow::Operation::initialize;
    case AuthOperation::hostedCallback:
        return RedirectAuthFlow::Operation::hostedCallback;
    case AuthOperation::updatePassword:
        return RedirectAuthFlow::Operation::updatePassword;
    default:
        return RedirectAuthFlow::Operation::other;
    }
}

// A recommended update still lets the client run. In every other phase, required included, the
// sign-in flow is not started.
bool allowsUse(ClientUpdatePhase phase)
{
    return phase == ClientUpdatePhase::allowed || phase == ClientUpdatePhase::recommended;
}

} // namespace

AppRouter::AppRouter(Dependencies d)
    : _scheduler(d.scheduler),
      _session(std::move(d.session)),
      _pendingStore(std::move(d.pendingStore)),
      _update(std::move(d.update)),
      _travel(std::move(d.travel)),
      _handoff(std::move(d.handoff)),
      _startAuthFlow(std::move(d.authFlow)),
      _loadedAuthoring(std::move(d.loadedAuthoring))
    , _authoring(std::move(d.authoring))
{
    // After this the callback can be called everywhere without a check; its result may still be
    // null. _authoring gets no such fallback, so enterIsland tests it first.
    if (!_loadedAuthoring) {
        _loadedAuthoring = [] { return std::shared_ptr<AuthoringAppCoordinator>(); };
    }
    // The hand-off asks for an island's highest observed revision, never creating its coordinator.
    auto revision = std::move(d.observedSnapshotRevision);
    // The returned id is kept because dispose needs it to remove this reader from the hand-off,
    // which is shared and may outlive the router. Without a revision source the reader answers
    // nullopt.
    _revisionReaderId = _handoff->installRevisionReader([revision](const QString &islandId) -> std::optional<qint64> {
        return revision ? revision(islandId) : std::nullopt;
    });

    // Runs before the router exists, so when use is already allowed, the first redirect can see
    // the flow's state. The connection covers the case where permission comes later, and is made
    // ahead of the router's own refresh on the same signal, so the flow starts before the redirect
    // is computed again.
    startAllowedSession();
    connect(_update.get(), &ClientUpdateController::changed, this, &AppRouter::startAllowedSession);

    VantrelRouter::Options options;
    options.routes = withArrivals(std::move(d.routes));
    options.frame = this;
    options.redirect = [this](const QString &location) { return redirect(location); };
    // Weak, so that the router's entry callback does not prolong the hand-off's life.
    std::weak_ptr<InitialIslandEntryHandoff> handoff = _handoff;
    const QPointer<AppRouter> self(this);
    options.onEnter = [handoff, self](const RouteMatch *current, const RouteMatch &next) -> QCoro::Task<bool> {
        if (const auto alive = handoff.lock()) {
            alive->retainRoute(QUrl(next.location));
        }
        // With the app router gone there is no authoring work left to protect, so entry is
        // allowed.
        if (!self) {
            co_return true;
        }
        // There is no current match on the first navigation; the gate then gets an empty string as
        // the location being left.
        auto entry = self->authoringEntry(current ? current->location : QString(), next.location);
        co_return co_await std::move(entry);
    };
    _router = std::make_unique<VantrelRouter>(_scheduler, std::move(options));
    // These three signals cover the inputs that redirect reads. A new input to redirect needs its
    // own refresh signal, or the router stays on a stale location until something else changes.
    _router->addRefreshSignal(_session.get(), &SessionController::changed);
    _router->addRefreshSignal(this, &AppRouter::authRefreshed);
    _router->addRefreshSignal(_update.get(), &ClientUpdateController::changed);
    connect(_session.get(), &SessionController::changed, this, &AppRouter::enforceAuthoringFence);
    connect(this, &AppRouter::authRefreshed, this, &AppRouter::enforceAuthoringFence);
    connect(_update.get(), &ClientUpdateController::changed, this, &AppRouter::enforceAuthoringFence);
}

// The authoring gates copy this widget when a navigation starts, so a new value applies from the
// next navigation on.
void AppRouter::setOverlayContext(QWidget *context)
{
    _overlayContext = context;
}

QList<RouteDefinition> AppRouter::withArrivals(QList<RouteDefinition> routes) const
{
    // A page that clears a pending destination is wrapped so that it does so once it has painted.
    for (RouteDefinition &route : routes) {
        if (!route.clearsPendingDestination || !route.build) {
            continue;
        }
        // The old builder is moved into the capture before the new one is assigned, so the wrapper
        // calls the original page builder and not itself.
        route.build = [store = _pendingStore, build = std::move(route.build)](const RoutePageContext &context) -> QWidget * {
            return new PendingAuthDestinationArrival(store, context.match.path, build(context));
        };
    }
    return routes;
}

// Returns two reports for the startup cover, the first for a shown frame and the second for a
// scene that is unavailable. Both are bound to the user signed in at this call, not at the time
// they fire. With no cover above the viewport both are empty, so callers must check before
// calling.
RouteFrame::IslandEntryReports AppRouter::bindIslandEntry(const QWidget *viewport, const QString &islandId)
{
    const IslandEntryFrameScope *scope = IslandEntryFrameScope::maybeOf(viewport);
    if (!scope) {
        return {};
    }
    std::optional<QString> userId;
    if (const SessionState &state = _session->state(); state.currentUser) {
        userId = state.currentUser->id;
    }
    return {scope->bind(userId, islandId, false), scope->bind(userId, islandId, true)};
}

void AppRouter::enterIsland(const QString &islandId)
{
    // The authoring workspace follows the island shown, when this build has authoring.
    if (const auto coordinator = _authoring ? _authoring() : _loadedAuthoring()) {
        coordinator->enterIsland(islandId);
    }
}

QCoro::Task<bool> AppRouter::leaveIsland(const RouteMatch &leaving)
{
    // Copied before the first suspension, since the match is a reference and need not live as long
    // as the coroutine.
    const QString location = leaving.location;
    auto decision = authoringExit(location);
    co_return co_await std::move(decision);
}

void AppRouter::invalidateAuthoring(bool clearWorkspace)
{
    if (_disposed) {
        return;
    }
    if (const auto coordinator = _loadedAuthoring()) {
        coordinator->guard().invalidate(clearWorkspace);
    }
}

// True when authoring must give way without asking: an update is required, no user is signed in, a
// password recovery is ready, or the profile failed to load. One condition is enough, so a session
// that is still resolving without a user counts too.
bool AppRouter::forcedAuthoringFence() const
{
    const RedirectAuthFlow flow = authFlowInput();
    return _update->state().phase == ClientUpdatePhase::required || !_session->state().currentUser
           || flow.phase == RedirectAuthFlow::Phase::recoveryReady || flow.profileFailure;
}

// Runs on each session, flow or update change. While the fence holds, every such change
// invalidates the guard again and clears the workspace.
void AppRouter::enforceAuthoringFence()
{
    if (_disposed || !forcedAuthoringFence()) {
        return;
    }
    if (const auto coordinator = _loadedAuthoring()) {
        coordinator->guard().invalidate(true);
    }
}

// The locations are taken by value so that the coroutine owns them while it waits for an answer.
QCoro::Task<bool> AppRouter::authoringEntry(QString current, QString next)
{
    const auto coordinator = _loadedAuthoring();
    if (!coordinator) {
        co_return true;
    }
    const QPointer<AppRouter> self(this);
    QPointer<AuthoringDepartureGuard> guard(&coordinator->guard());
    AuthoringRouterGateContext gate{.context = _overlayContext,
                                    .guard = guard,
                                    .decide = authoringDepartureDialogDecision(_overlayContext, guard),
                                    .forced = [self] { return !self || self->forcedAuthoringFence(); }};
    auto decision = authoringRouteOnEnter(std::move(gate), std::move(current), std::move(next));
    co_return co_await std::move(decision);
}

QCoro::Task<bool> AppRouter::authoringExit(QString current)
{
    const auto coordinator = _loadedAuthoring();
    if (!coordinator) {
        co_return true;
    }
    const QPointer<AppRouter> self(this);
    QPointer<AuthoringDepartureGuard> guard(&coordinator->guard());
    AuthoringRouterGateContext gate{.context = _overlayContext,
                                    .guard = guard,
                                    .decide = authoringDepartureDialogDecision(_overlayContext, guard),
                                    .forced = [self] { return !self || self->forcedAuthoringFence(); }};
    // Lets the exit gate navigate by itself. Both checks matter, since the call can come after a
    // wait during which the app router was torn down.
    std::function<void(const QString &)> go = [self](const QString &location) {
        if (self && self->_router) {
            self->_router->go(location);
        }
    };
    auto decision = authoringRouteOnExit(std::move(gate), std::move(go), std::move(current));
    co_return co_await std::move(decision);
}

AppRouter::~AppRouter()
{
    dispose();
}

void AppRouter::dispose()
{
    if (_disposed) {
        return;
    }
    // Set first, so that signals or redirects triggered by the steps below return early. It also
    // makes the destructor's call harmless after an explicit dispose.
    _disposed = true;
    _handoff->removeRevisionReader(_revisionReaderId);
    _travel->handleRouterDisposal();
    if (_router) {
        _router->dispose();
    }
    // The object can live on after an explicit dispose, and Qt drops connections by itself only on
    // destruction, so they are cut here.
    disconnect(_update.get(), nullptr, this, nullptr);
    disconnect(_session.get(), nullptr, this, nullptr);
    if (_authFlow) {
        disconnect(_authFlow.get(), nullptr, this, nullptr);
    }
}

RedirectSession AppRouter::sessionInput() const
{
    const SessionState &state = _session->state();
    RedirectSession session;
    session.status = statusOf(state.status);
    if (state.currentUser && state.currentUser->defaultIsland) {
        session.defaultIslandId = state.currentUser->defaultIsland->id;
    }
    // The remembered sign-out counts only while the status is noSession; in any other status it is
    // hidden from the redirect rules.
    session.signedOut = _signedOut && state.status == SessionStatus::noSession;
    return session;
}

// Tells a sign-out from a start without a session. If user u1 was seen and the status becomes
// noSession, the pending destination is cleared and _signedOut set, once. If no user was ever
// seen, nothing happens and a link opened before sign-in is kept. Losing the user while offline
// changes nothing either.
void AppRouter::followSignedInUser()
{
    const SessionState &state = _session->state();
    if (state.currentUser) {
        _lastSignedInUser = state.currentUser->id;
        _signedOut = false;
        return;
    }
    if (state.status == SessionStatus::noSession && _lastSignedInUser) {
        _lastSignedInUser.reset();
        _signedOut = true;
        _pendingStore->clear();
    }
}

RedirectAuthFlow AppRouter::authFlowInput() const
{
    // Before the flow has started, the rules see a default value.
    if (!_authFlow) {
        return RedirectAuthFlow{};
    }
    const AuthFlowState &state = _authFlow->state();
    return RedirectAuthFlow{phaseOf(state.phase), operationOf(state.operation), state.profileFailure};
}

std::optional<QString> AppRouter::redirect(const QString &location)
{
    if (_disposed) {
        return std::nullopt;
    }
    // Must come before the input is filled: it updates _signedOut, which sessionInput reads, and
    // may clear the pending store that settleAppRedirect is given.
    followSignedInUser();
    AppRedirectInput input;
    input.updatePhase = _update->state().phase;
    input.authFlow = authFlowInput();
    input.session = sessionInput();
    input.location = location;
    input.heldDeepLink = _heldDeepLink;
    const AppRedirectSettled settled = settleAppRedirect(std::move(input), *_pendingStore);
    // Carried from one call to the next, so a deep link held back now is offered again at the next
    // redirect.
    _heldDeepLink = settled.heldDeepLink;
    // nullopt tells the router to stay; returning the same location would ask for a redirect to
    // where it already is.
    if (settled.location == location) {
        return std::nullopt;
    }
    return settled.location;
}

void AppRouter::startAllowedSession()
{
    if (_disposed || _authFlow || !allowsUse(_update->state().phase)) {
        return;
    }
    // Started once, at the first moment the client may be used; the flow's own initialisation
    // resolves the session. A later required update does not stop it.
    _authFlow = _startAuthFlow ? _startAuthFlow() : nullptr;
    // A factory that yields nothing leaves _authFlow empty, so the next update change tries again.
    if (!_authFlow) {
        return;
    }
    connect(_authFlow.get(), &AuthFlowController::changed, this, &AppRouter::authRefreshed);
    // Sent by hand because having a flow at all changes what authFlowInput returns, even if the
    // flow itself has not signalled yet.
    emit authRefreshed();
}
