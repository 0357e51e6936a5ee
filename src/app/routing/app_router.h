#pragma once

#include "app/routing/app_router_redirect.h"
#include "core/routing/route_frame.h"
#include "core/routing/vantrel_router.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace async {
class Scheduler;
}
class AuthFlowController;
class AuthoringAppCoordinator;
class ClientUpdateController;
class InitialIslandEntryHandoff;
class IslandTravelController;
class PendingAuthDestinationStore;
class QWidget;
class SessionController;

// The client's one router: the routes the features contribute, the redirect rules over the update
// gate, the auth flow and the session, the held first deep link, and the start of the session once
// the update gate allows the client to be used. It is the frame of its island pages: their reports
// to the startup cover, the authoring workspace following the island shown and the departure gate.
// Owned by appRouterProvider.
class AppRouter final : public QObject, public RouteFrame {
    Q_OBJECT
public:
    struct Dependencies {
        async::Scheduler &scheduler;
        std::shared_ptr<SessionController> session;
        std::shared_ptr<PendingAuthDestinationStore> pendingStore;
        std::shared_ptr<ClientUpdateController> update;
        std::shared_ptr<IslandTravelController> travel;
        std::shared_ptr<InitialIslandEntryHandoff> handoff;
        // Every feature's routes, in matching order.
        QList<RouteDefinition> routes;
        // The auth flow controller; the first call creates it, which starts the auth flow.
        std::function<std::shared_ptr<AuthFlowController>()> authFlow;
        // The authoring coordinator only when it already exists (never creates it).
        std::function<std::shared_ptr<AuthoringAppCoordinator>()> loadedAuthoring;
        // The authoring coordinator, created when it does not exist yet: an island being shown
        // binds the workspace to itself. Empty: enterIsland uses loadedAuthoring.
        std::function<std::shared_ptr<AuthoringAppCoordinator>()> authoring;
        // The highest island revision observed by that island's snapshot recovery, only when its
        // coordinator already exists (never creates it).
        std::function<std::optional<qint64>(const QString &islandId)> observedSnapshotRevision;
    };

    explicit AppRouter(Dependencies dependencies);
    ~AppRouter() override;

    [[nodiscard]] VantrelRouter &router() { return *_router; }
    [[nodiscard]] const std::shared_ptr<PendingAuthDestinationStore> &pendingStore() const { return _pendingStore; }

    // The redirect's view of the controllers now.
    [[nodiscard]] RedirectSession sessionInput() const;
    // Notes a sign-out since the last redirect: the pending destination of that account goes.
    void followSignedInUser();
    [[nodiscard]] RedirectAuthFlow authFlowInput() const;
    [[nodiscard]] std::optional<QString> heldDeepLink() const { return _heldDeepLink; }
    // The authoring workspace must be fenced: an update is required, nobody is signed in, a
    // password recovery is ready or the signed-in profile could not be read.
    [[nodiscard]] bool forcedAuthoringFence() const;
    // Where departure dialogs open (the routed pages).
    void setOverlayContext(QWidget *context);

    void dispose();

    // RouteFrame
    [[nodiscard]] IslandEntryReports bindIslandEntry(const QWidget *viewport, const QString &islandId) override;
    void enterIsland(const QString &islandId) override;
    [[nodiscard]] QCoro::Task<bool> leaveIsland(const RouteMatch &leaving) override;
    void invalidateAuthoring(bool clearWorkspace) override;

signals:
    // Bumped on every change of the auth flow; one of the router's refresh signals.
    void authRefreshed();

private:
    std::optional<QString> redirect(const QString &location);
    void startAllowedSession();
    void enforceAuthoringFence();
    [[nodiscard]] QCoro::Task<bool> authoringEntry(QString current, QString next);
    [[nodiscard]] QCoro::Task<bool> authoringExit(QString current);
    [[nodiscard]] QList<RouteDefinition> withArrivals(QList<RouteDefinition> routes) const;

    async::Scheduler &_scheduler;
    std::shared_ptr<SessionController> _session;
    std::shared_ptr<PendingAuthDestinationStore> _pendingStore;
    std::shared_ptr<ClientUpdateController> _update;
    std::shared_ptr<IslandTravelController> _travel;
    std::shared_ptr<InitialIslandEntryHandoff> _handoff;
    std::function<std::shared_ptr<AuthFlowController>()> _startAuthFlow;
    std::function<std::shared_ptr<AuthoringAppCoordinator>()> _loadedAuthoring;
    std::function<std::shared_ptr<AuthoringAppCoordinator>()> _authoring;
    quint64 _revisionReaderId = 0;

    std::shared_ptr<AuthFlowController> _authFlow;
    QPointer<QWidget> _overlayContext;
    std::optional<QString> _heldDeepLink;
    // Who was signed in at the last redirect, and whether the session since ended by a sign-out
    // (until someone signs in again).
    std::optional<QString> _lastSignedInUser;
    bool _signedOut = false;
    std::unique_ptr<VantrelRouter> _router;
    bool _disposed = false;
};
