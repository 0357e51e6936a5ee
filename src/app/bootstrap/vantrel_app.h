#pragma once

#include "app/bootstrap/vantrel_app_model.h"
#include "app/frame/vantrel_startup_host.h"
#include "base/providers/provider_container.h"
#include "core/network/transport_security_warmup.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class AppRouter;
class IslandTravelController;
class QMainWindow;

// The routed application: the router's pages, passed through the page builder (the startup cover
// and the recommendation banner above it), inside the travel-veil host.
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

// The root: shows the container's VantrelAppModel in the main window. A model with the same
// router keeps the routed application and only updates the banner and the startup cover; a new
// router builds the routed application anew.
class VantrelApp final : public QObject {
    Q_OBJECT
public:
    // The scheduler times the startup cover and the travel host; it outlives the root.
    VantrelApp(QMainWindow &window, async::Scheduler &scheduler);
    ~VantrelApp() override;

    void apply(const VantrelAppModel &model);

    [[nodiscard]] VantrelRoutedApp *routedApp() const { return _routedApp; }
    [[nodiscard]] VantrelStartupHost *startupHost() const { return _startupHost; }
    [[nodiscard]] bool keepsTextChatCacheAlive() const { return _model.keepsTextChatCache; }
    // How often the routed application was built.
    [[nodiscard]] int buildCount() const { return _builds; }
    // The recommendation banner above the pages; null while it is not wanted.
    [[nodiscard]] QWidget *recommendationBanner() const;

private:
    void build();
    QWidget *buildPage(QWidget *routedChild);
    void updateBanner();

    QPointer<QMainWindow> _window;
    async::Scheduler &_scheduler;
    VantrelAppModel _model;
    QPointer<VantrelRoutedApp> _routedApp;
    QPointer<VantrelStartupHost> _startupHost;
    QPointer<QWidget> _pageFrame;
    int _builds = 0;
};

// Shows the container's root model in `window` for as long as the binding lives.
class VantrelAppBinding final {
public:
    VantrelAppBinding(providers::ProviderContainer &container, QMainWindow &window);
    [[nodiscard]] VantrelApp &root() { return *_root; }

private:
    // First, so that the worker is at it while the window is built.
    TransportSecurityWarmup _transportSecurity;
    std::unique_ptr<VantrelApp> _root;
    providers::ProviderSubscription _subscription;
};
