/*
 * Keeps the window's widget tree in step with the app model. VantrelAppBinding reads the model
 * from the provider container, listens for new ones and passes them to VantrelApp::apply, which
 * builds a new tree when the router changes and otherwise only refreshes the startup host and the
 * banner. From the inside out, the tree is the router view, the startup host, the frame that
 * carries the banner, and the modal host that adds the travel veil. Callbacks given to the startup
 * host use weak or guarded pointers, so they neither keep the model's objects alive nor fail once
 * those are gone.
 */
#include "app/bootstrap/vantrel_app.h"

#include "app/frame/island_travel_modal_host.h"
#include "app/frame/vantrel_startup_host.h"
#include "app/routing/app_router.h"
#include "app/routing/vantrel_router_view.h"
#include "base/providers/provider_container.h"
#include "core/routing/app_routes.h"
#include "design/design_providers.h"
#include "design/motion/vantrel_motion.h"
#include "design/controls/vantrel_tooltip.h"
#include "design/theme/vantrel_theme.h"
#include "features/client_update/domain/client_update_controller.h"
#include "features/client_update/presentation/client_update_recommendation_banner.h"
#include "features/island_scene/presentation/shell/island_scene_world_views.h"
#include "features/islands/presentation/island_travel_veil.h"
#include "features/islands/travel/island_travel_controller.h"
#include "features/session/controllers/session_controller.h"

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

    // Replaces the banner, deleting the previous one; null just removes it. The frame owns the
    // banner as its parent.
    void setBanner(QWidget *banner)
    {
        delete _banner;
        _banner = banner;
        if (_banner) {
            _banner->setParent(this);
            // Needed after setParent, which hides a widget.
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
    // The banner lies outside the layout, so it is placed by hand here and again on every resize.
    // In a frame 800 wide the limit is 776: a hint of 400 sits at x = 200, and a hint of 1000 is
    // cut to 776 at x = 12.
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
    // The builder runs here, inside the constructor, and wraps the router view. With no builder,
    // or one that returns null, the bare router view becomes the page.
    QWidget *page = pageBuilder ? pageBuilder(_routedChild) : _routedChild;
    auto *veil = new IslandTravelVeil(travel, _retryTravel, _returnToMap);
    auto *host = new IslandTravelModalHost(bindIslandTravelModalHostTravel(travel), page ? page : _routedChild, veil,
                                           bindIslandTravelModalHostRouter(router.router()),
                                           [](const QString &islandId) { return AppRoutes::island(islandId); },
                                           scheduler);
    layout->addWidget(host);
}

VantrelApp::VantrelApp(QMainWindow &window, async::Scheduler &scheduler) : _window(&window), _scheduler(scheduler)
{
    VantrelTheme::install(&window, std::make_shared<const VantrelTheme>(VantrelTheme::light()));
    new VantrelTooltipHost(&window); // the window's tooltips in the client's look; owned by the window
}

// Takes the central widget back from the window and deletes it immediately, while this object's
// members still exist, so the pages do not outlive the app they call into.
VantrelApp::~VantrelApp()
{
    if (_window) {
        if (QWidget *central = _window->takeCentralWidget()) {
            delete central;
        }
    }
}

// Compares the incoming model with the stored one before overwriting it; after the assignment a
// changed router or update controller could no longer be detected.
void VantrelApp::apply(const VantrelAppModel &model)
{
    const bool newRouter = model.router != _model.router || !_routedApp;
    if (model.update != _model.update) {
        if (_model.update) {
            // Done while the stored model still holds the previous controller, so its changes no
            // longer reach updateBanner.
            disconnect(_model.update.get(), nullptr, this, nullptr);
        }
        // The banner goes the moment the recommendation is dismissed, before the model follows.
        connect(model.update.get(), &ClientUpdateController::changed, this, &VantrelApp::updateBanner);
    }
    _model = model;
    if (newRouter) {
        build();
        return;
    }
    updateBanner();
    if (_startupHost) {
        _startupHost->refresh();
    }
}

// Constructing the routed app calls buildPage, so the startup host and page frame already belong
// to the new tree when the old one is taken out below.
void VantrelApp::build()
{
    ++_builds;
    AppRouter &router = *_model.router;
    auto *routed = new VantrelRoutedApp(router, _model.travel, _model.retryTravel, _model.returnToMap,
                                        [this](QWidget *child) { return buildPage(child); }, _scheduler);
    if (_window) {
        if (QWidget *old = _window->takeCentralWidget()) {
            // The old tree is out of the window at once but is deleted from the event loop, so a
            // handler still running in one of its widgets can finish first.
            old->deleteLater();
        }
        _window->setCentralWidget(routed);
    }
    _routedApp = routed;
    router.setOverlayContext(routed);
    // A new frame starts without a banner, so one that is still wanted has to be created again.
    updateBanner();
}

// Runs after each applied model and on each change of the update controller. It can be called at
// any time: without a frame it does nothing, and a banner already in the right state is left
// alone.
void VantrelApp::updateBanner()
{
    // The cast holds because buildPage stores a RoutedPageFrame in this pointer.
    auto *frame = static_cast<RoutedPageFrame *>(_pageFrame.data());
    if (!frame) {
        return;
    }
    // Shown only while the phase of this build is recommended and the recommendation stands.
    const bool wanted = _model.phase == ClientUpdatePhase::recommended && _model.update->state().bannerWanted();
    if (wanted && !frame->banner()) {
        frame->setBanner(new ClientUpdateRecommendationBanner(_model.update.get()));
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
    // Locked on each call. Once the object is gone, the sources answer with an empty path, no
    // user, or no entry.
    const std::weak_ptr<AppRouter> weakRouter = _model.router;
    const std::weak_ptr<ClientUpdateController> weakUpdate = _model.update;
    const std::weak_ptr<SessionController> weakSession = _model.session;
    // The window is looked up through this at call time, because the router view has not been
    // placed in a window yet while the page is being built.
    const QPointer<QWidget> context(routedChild);
    const QPointer<VantrelApp> self(this);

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
    // Reads the stored model on each call, so an epoch from a later apply is seen without a
    // rebuild; it gives 0 once the app is gone.
    sources.sessionEpoch = [self]() -> qint64 { return self ? self->_model.sessionEpoch : 0; };
    sources.updateAllowsEntry = [weakUpdate] {
        const auto update = weakUpdate.lock();
        return update && (update->state().phase == ClientUpdatePhase::allowed
                          || update->state().phase == ClientUpdatePhase::recommended);
    };
    // The window's setting: the routed layer itself holds still while the cover is up.
    sources.reducedMotion = [context] { return VantrelMotion::isReduced(context ? context->window() : nullptr); };
    // Taken once per build, unlike the epoch: a cover in a later model is used only when the tree
    // is next built.
    sources.coverFactory = _model.startupCover;

    auto *host = new VantrelStartupHost(routedChild, std::move(sources), _scheduler);
    // The host is the receiver of both connections, so they end by themselves when an old tree is
    // deleted.
    connect(&_model.router->router(), &VantrelRouter::changed, host, &VantrelStartupHost::refresh);
    connect(_model.session.get(), &SessionController::changed, host, &VantrelStartupHost::refresh);
    _startupHost = host;
    auto *frame = new RoutedPageFrame(host);
    _pageFrame = frame;
    return frame;
}

VantrelAppBinding::VantrelAppBinding(providers::ProviderContainer &container, QMainWindow &window)
    : _root(std::make_unique<VantrelApp>(window, container.scheduler()))
{
    // What the design system shares across the window comes from the container.
    HudThemeCache::attachTo(&window, container.read<std::shared_ptr<HudThemeCache>>(hudThemeCacheProvider));
    VantrelMotion::attachSource(
        &window, container.read<std::shared_ptr<const ReducedMotionSource>>(reducedMotionSourceProvider));
    // The callback holds a plain pointer to the app, so the subscription must not deliver a model
    // after _root is destroyed.
    _subscription = container.listen<VantrelAppModel>(vantrelAppModelProvider,
                                                      [root = _root.get()](VantrelAppModel &model) { root->apply(model); });
    VantrelAppModel model = container.read<VantrelAppModel>(vantrelAppModelProvider);
    // The island's scene world starts its web engine and page while the session is restored and
    // the island fetched, and before the window's pages are built: the page is the longest part
    // of the island's start, and its render process starts meanwhile.
    warmUpIslandSceneWorld(container);
    // The first apply finds no routed app and therefore builds the tree, after the theme cache and
    // motion source have been attached to the window.
    _root->apply(model);
}
