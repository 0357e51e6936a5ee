#pragma once

#include "app/routing/app_router_redirect.h"
#include "app/routing/router/vantrel_router.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace async {
class Scheduler;
}
namespace providers {
class ProviderContainer;
}
class AuthFlowController;
class ClientUpdateController;
class InitialIslandEntryHandoff;
class IslandTravelController;
class PendingAuthDestinationStore;
class SessionController;

// The client's one router: the route table, the redirect rules over the update gate, the auth
// flow and the session, the held first deep link, and the start of the session once the update
// gate allows the client to be used. Owned by appRouterProvider.
class AppRouter final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        providers::ProviderContainer &container;
        async::Scheduler &scheduler;
        std::shared_ptr<SessionController> session;
        std::shared_ptr<PendingAuthDestinationStore> pendingStore;
        std::shared_ptr<ClientUpdateController> update;
        std::shared_ptr<IslandTravelController> travel;
        std::shared_ptr<InitialIslandEntryHandoff> handoff;
    };

    explicit AppRouter(Dependencies dependencies);
    ~AppRouter() override;

    [[nodiscard]] VantrelRouter &router() { return *_router; }
    [[nodiscard]] const std::shared_ptr<PendingAuthDestinationStore> &pendingStore() const { return _pendingStore; }

    // The redirect's view of the controllers now.
    [[nodiscard]] RedirectSession sessionInput() const;
    [[nodiscard]] RedirectAuthFlow authFlowInput() const;
    [[nodiscard]] std::optional<QString> heldDeepLink() const { return _heldDeepLink; }
    // The authoring workspace must be fenced: an update is required, nobody is signed in, a
    // password recovery is ready or the signed-in profile could not be read.
    [[nodiscard]] bool forcedAuthoringFence() const;
    // Where departure dialogs open (the routed pages).
    void setOverlayContext(QWidget *context) { _overlayContext = context; }

    void dispose();

signals:
    // Bumped on every change of the auth flow; one of the router's refresh signals.
    void authRefreshed();

private:
    std::optional<QString> redirect(const QString &location);
    void startAllowedSession();
    void enforceAuthoringFence();
    [[nodiscard]] QCoro::Task<bool> authoringEntry(QString current, QString next);
    [[nodiscard]] QCoro::Task<bool> authoringExit(QString current);
    [[nodiscard]] QList<RouteDefinition> routes();

    providers::ProviderContainer &_container;
    async::Scheduler &_scheduler;
    std::shared_ptr<SessionController> _session;
    std::shared_ptr<PendingAuthDestinationStore> _pendingStore;
    std::shared_ptr<ClientUpdateController> _update;
    std::shared_ptr<IslandTravelController> _travel;
    std::shared_ptr<InitialIslandEntryHandoff> _handoff;
    quint64 _revisionReaderId = 0;

    std::shared_ptr<AuthFlowController> _authFlow;
    QPointer<QWidget> _overlayContext;
    std::optional<QString> _heldDeepLink;
    std::unique_ptr<VantrelRouter> _router;
    bool _disposed = false;
};
