#pragma once

#include "app/frame/vantrel_startup_host.h"
#include "base/providers/provider_container.h"
#include "features/client_update/domain/client_update_state.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class AppRouter;
class ClientUpdateController;
class IslandTravelController;
class QMainWindow;

// The routed application: the router's pages, passed through the page builder (the startup cover
// and, later, the recommendation banner above it).
class VantrelRoutedApp final : public QWidget {
    Q_OBJECT
public:
    // Given the routed child, returns what is shown (it takes the child over).
    using PageBuilder = std::function<QWidget *(QWidget *routedChild)>;

    VantrelRoutedApp(AppRouter &router, std::shared_ptr<IslandTravelController> travel,
                     std::function<void()> retryTravel, std::function<void()> returnToMap,
                     const PageBuilder &pageBuilder, async::Scheduler &scheduler, QWidget *parent = nullptr);

    [[nodiscard]] QWidget *routedChild() const { return _routedChild; }

private:
    QWidget *_routedChild;
    std::function<void()> _retryTravel;
    std::function<void()> _returnToMap;
};

// The root: turns the container's shared objects into the one routed application inside the main
// window. It rebuilds only when the update phase or the wish for the recommendation banner
// changes, or when the router is replaced; while the client may be used it keeps the text-chat
// timeline cache alive.
class VantrelApp final : public QObject {
    Q_OBJECT
public:
    VantrelApp(providers::ProviderContainer &container, QMainWindow &window);
    ~VantrelApp() override;

    [[nodiscard]] VantrelRoutedApp *routedApp() const { return _routedApp; }
    [[nodiscard]] VantrelStartupHost *startupHost() const { return _startupHost; }
    [[nodiscard]] bool keepsTextChatCacheAlive() const { return _textChatCache.has_value(); }
    [[nodiscard]] int buildCount() const { return _builds; }
    // The recommendation banner above the pages; null while it is not wanted.
    [[nodiscard]] QWidget *recommendationBanner() const;

private:
    struct Selection {
        ClientUpdatePhase phase = ClientUpdatePhase::checking;
        bool bannerWanted = false;
        friend bool operator==(const Selection &, const Selection &) = default;
    };

    void build();
    QWidget *buildPage(QWidget *routedChild);
    void updateBanner();

    providers::ProviderContainer &_container;
    QPointer<QMainWindow> _window;
    std::shared_ptr<ClientUpdateController> _update;
    std::shared_ptr<AppRouter> _router;
    Selection _selection;
    std::optional<providers::KeepAliveLink> _textChatCache;
    providers::ProviderSubscription _updateSubscription;
    providers::ProviderSubscription _routerSubscription;
    providers::ProviderSubscription _epochSubscription;
    QPointer<VantrelRoutedApp> _routedApp;
    QPointer<VantrelStartupHost> _startupHost;
    QPointer<QWidget> _pageFrame;
    int _builds = 0;
};
