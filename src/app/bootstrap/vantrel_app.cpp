#include "app/bootstrap/vantrel_app.h"

#include "app/bootstrap/island_travel_actions.h"
#include "app/frame/island_travel_modal_host.h"
#include "app/frame/vantrel_startup_host.h"
#include "app/routing/app_routes.h"
#include "app/routing/app_router.h"
#include "app/routing/app_router_provider.h"
#include "app/routing/router/vantrel_router_view.h"
#include "base/async/scheduler_provider.h"
#include "core/session/session_runtime_provider.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_theme.h"
#include "features/client_update/client_update_composition.h"
#include "features/client_update/domain/client_update_controller.h"
#include "features/client_update/presentation/client_update_recommendation_banner.h"
#include "features/content_rooms/text_chat_timeline_cache_store.h"
#include "features/default_island/presentation/startup_resolver_page.h"
#include "features/islands/presentation/island_travel_veil.h"
#include "features/islands/travel/island_travel_controller.h"
#include "features/session/controllers/session_controller.h"
#include "features/session/session_controller_provider.h"

#include <QMainWindow>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// The startup host filling the window, and above it, top centre, the recommendation banner.
class RoutedPageFrame final : public QWidget {
public:
    explicit RoutedPageFrame(QWidget *host)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(host);
    }

    void setBanner(QWidget *banner)
    {
        delete _banner;
        _banner = banner;
        if (_banner) {
            _banner->setParent(this);
            _banner->show();
            _banner->raise();
            place();
        }
    }
    [[nodiscard]] QWidget *banner() const { return _banner; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        place();
    }

private:
    void place()
    {
        if (!_banner) {
            return;
        }
        constexpr int margin = 12;
        const QSize hint = _banner->sizeHint().boundedTo(QSize(width() - 2 * margin, height()));
        _banner->setGeometry((width() - hint.width()) / 2, margin, hint.width(), hint.height());
    }

    QPointer<QWidget> _banner;
};

} // namespace

VantrelRoutedApp::VantrelRoutedApp(AppRouter &router, std::shared_ptr<IslandTravelController> travel,
                                   std::function<void()> retryTravel, std::function<void()> returnToMap,
                                   const PageBuilder &pageBuilder, async::Scheduler &scheduler, QWidget *parent)
    : QWidget(parent),
      _routedChild(new VantrelRouterView(router.router())),
      _retryTravel(std::move(retryTravel)),
      _returnToMap(std::move(returnToMap))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget *page = pageBuilder ? pageBuilder(_routedChild) : _routedChild;
    auto *veil = new IslandTravelVeil(travel, _retryTravel, _returnToMap);
    auto *host = new IslandTravelModalHost(bindIslandTravelModalHostTravel(travel), page ? page : _routedChild, veil,
                                           bindIslandTravelModalHostRouter(router.router()),
                                           [](const QString &islandId) { return AppRoutes::island(islandId); },
                                           scheduler);
    layout->addWidget(host);
}

VantrelApp::VantrelApp(providers::ProviderContainer &container, QMainWindow &window)
    : _container(container), _window(&window)
{
    VantrelTheme::install(&window, std::make_shared<const VantrelTheme>(VantrelTheme::light()));
    _update = container.read<std::shared_ptr<ClientUpdateController>>(clientUpdateControllerProvider);
    _updateSubscription = container.listen<std::shared_ptr<ClientUpdateController>>(
        clientUpdateControllerProvider, [this](std::shared_ptr<ClientUpdateController> &controller) {
            const Selection next{controller->state().phase, controller->state().bannerWanted()};
            if (controller != _update || !(next == _selection)) {
                _update = controller;
                build();
            } else if (_startupHost) {
                _startupHost->refresh();
            }
        });
    _routerSubscription = container.listen<std::shared_ptr<AppRouter>>(
        appRouterProvider, [this](std::shared_ptr<AppRouter> &router) {
            if (router != _router) {
                build();
            }
        });
    _epochSubscription = container.listen<qint64>(sceneMutationSessionEpochProvider, [this](qint64 &) {
        if (_startupHost) {
            _startupHost->refresh();
        }
    });
    build();
}

VantrelApp::~VantrelApp()
{
    if (_window) {
        if (QWidget *central = _window->takeCentralWidget()) {
            delete central;
        }
    }
}

void VantrelApp::build()
{
    ++_builds;
    const ClientUpdateState &state = _update->state();
    _selection = Selection{state.phase, state.bannerWanted()};

    const bool usable = state.phase == ClientUpdatePhase::allowed || state.phase == ClientUpdatePhase::recommended;
    if (usable && !_textChatCache) {
        _textChatCache.emplace(_container.keepAlive<std::shared_ptr<TextChatTimelineCacheStore>>(
            textChatTimelineCacheStoreProvider));
    } else if (!usable) {
        _textChatCache.reset();
    }

    auto router = _container.read<std::shared_ptr<AppRouter>>(appRouterProvider);
    if (router == _router && _routedApp) {
        updateBanner();
        return;
    }
    _router = router;
    auto travel = _container.read<std::shared_ptr<IslandTravelController>>(islandTravelControllerProvider);
    providers::ProviderContainer *container = &_container;
    std::weak_ptr<AppRouter> weakRouter = router;
    std::weak_ptr<IslandTravelController> weakTravel = travel;
    auto retry = [container, weakRouter, weakTravel] {
        const auto r = weakRouter.lock();
        const auto t = weakTravel.lock();
        if (r && t) {
            retryIslandTravelDestination(
                *t, container->read<IslandTravelDestinationPrefetch>(islandTravelDestinationPrefetchProvider),
                r->router());
        }
    };
    auto returnToMap = [weakRouter, weakTravel] {
        const auto r = weakRouter.lock();
        const auto t = weakTravel.lock();
        if (r && t) {
            returnIslandTravelToMap(*t, r->router());
        }
    };
    auto scheduler = _container.read<std::shared_ptr<async::Scheduler>>(async::schedulerProvider);
    auto *routed = new VantrelRoutedApp(*router, travel, retry, returnToMap,
                                        [this](QWidget *child) { return buildPage(child); }, *scheduler);
    if (_window) {
        if (QWidget *old = _window->takeCentralWidget()) {
            old->deleteLater();
        }
        _window->setCentralWidget(routed);
    }
    _routedApp = routed;
    router->setOverlayContext(routed);
    updateBanner();
}

void VantrelApp::updateBanner()
{
    auto *frame = static_cast<RoutedPageFrame *>(_pageFrame.data());
    if (!frame) {
        return;
    }
    // Shown only while the phase of this build is recommended and the recommendation stands.
    const bool wanted = _selection.phase == ClientUpdatePhase::recommended && _update->state().bannerWanted();
    if (wanted && !frame->banner()) {
        frame->setBanner(new ClientUpdateRecommendationBanner(_update.get()));
    } else if (!wanted && frame->banner()) {
        frame->setBanner(nullptr);
    }
}

QWidget *VantrelApp::recommendationBanner() const
{
    const auto *frame = static_cast<const RoutedPageFrame *>(_pageFrame.data());
    return frame ? frame->banner() : nullptr;
}

QWidget *VantrelApp::buildPage(QWidget *routedChild)
{
    providers::ProviderContainer *container = &_container;
    const std::weak_ptr<AppRouter> weakRouter = _router;
    const std::weak_ptr<ClientUpdateController> weakUpdate = _update;
    const auto session = _container.read<std::shared_ptr<SessionController>>(sessionControllerProvider);
    const std::weak_ptr<SessionController> weakSession = session;
    const QPointer<QWidget> context(routedChild);

    VantrelStartupHostSources sources;
    sources.currentPath = [weakRouter] {
        const auto router = weakRouter.lock();
        return router ? router->router().matchedLocation() : QString();
    };
    sources.signedInUserId = [weakSession]() -> std::optional<QString> {
        const auto controller = weakSession.lock();
        if (!controller || !controller->state().currentUser) {
            return std::nullopt;
        }
        return controller->state().currentUser->id;
    };
    sources.sessionEpoch = [container] { return container->read<qint64>(sceneMutationSessionEpochProvider); };
    sources.updateAllowsEntry = [weakUpdate] {
        const auto update = weakUpdate.lock();
        return update && (update->state().phase == ClientUpdatePhase::allowed
                          || update->state().phase == ClientUpdatePhase::recommended);
    };
    sources.reducedMotion = [context] { return VantrelMotion::isReduced(context.data()); };
    sources.coverFactory = [](QWidget *parent) -> QWidget * { return new StartupResolverPage(parent); };

    auto scheduler = _container.read<std::shared_ptr<async::Scheduler>>(async::schedulerProvider);
    auto *host = new VantrelStartupHost(routedChild, std::move(sources), *scheduler);
    connect(&_router->router(), &VantrelRouter::changed, host, &VantrelStartupHost::refresh);
    connect(session.get(), &SessionController::changed, host, &VantrelStartupHost::refresh);
    _startupHost = host;
    auto *frame = new RoutedPageFrame(host);
    _pageFrame = frame;
    return frame;
}
