/*
 * Checks the router, the transition specification and the router view without the client around
 * them. The router gets a VirtualScheduler, so a signalled refresh waits until the test calls
 * runMicrotasks(). Where a hook has to wait, it awaits a promise that the test keeps in a vector;
 * resolving these in a chosen order fixes how overlapping navigations interleave. The view shows
 * pages built by labelPage, and a FixedReducedMotionSource makes the transitions independent of
 * the desktop's motion setting.
 */
#include "core/routing/vantrel_router.h"
#include "app/routing/vantrel_router_view.h"
#include "app/routing/vantrel_route_page.h"
#include "base/async/shared_future.h"
#include "base/async/virtual_scheduler.h"
#include "design/motion/vantrel_curves.h"
#include "design/motion/vantrel_motion.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace {

// Puts the pattern in the object name and the full location in the text, so a test can tell pages
// apart by route, as the view test does with /ops. The label is created without a parent and
// handed to the caller.
QWidget *labelPage(const RoutePageContext &context)
{
    auto *label = new QLabel(context.match.location);
    label->setObjectName(context.match.pattern);
    return label;
}

// motion is captured by value because the lambda lives on in the route after this call ends. The
// empty onExit means that leaving needs no consent; tests that want a guard fill it in on the
// returned route.
RouteDefinition plain(const char *pattern, VantrelRouteMotion motion = VantrelRouteMotion::forward)
{
    return RouteDefinition{.pattern = QString::fromLatin1(pattern),
                           .build = labelPage,
                           .motion = [motion](const RouteMatch &) { return motion; },
                           .onExit = {}};
}

// A refresh source for addRefreshSignal(). change() emits even when the value stays the same,
// which the no-op refresh test relies on. Q_OBJECT in a .cpp file needs the .moc include at the
// end, or the signal has no definition.
class Gate : public QObject {
    Q_OBJECT
public:
    bool signedIn = false;
    void change(bool value)
    {
        signedIn = value;
        emit changed();
    }
signals:
    void changed();
};

TEST(VantrelRouterTest, RedirectRunsOnEveryNavigationAndAgainOnRefreshSignals)
{
    async::VirtualScheduler scheduler;
    Gate gate;
    int redirects = 0;
    VantrelRouter::Options options;
    options.routes = {plain("/"), plain("/login"), plain("/islands/:islandId")};
    // nullopt means stay. Both targets are places the same state accepts, /login when signed out
    // and the island when signed in, so the redirect settles instead of looping.
    options.redirect = [&](const QString &location) -> std::optional<QString> {
        ++redirects;
        if (!gate.signedIn && location != QLatin1String("/login")) {
            return QStringLiteral("/login");
        }
        if (gate.signedIn && location == QLatin1String("/login")) {
            return QStringLiteral("/islands/home%201");
        }
        return std::nullopt;
    };
    VantrelRouter router(scheduler, std::move(options));
    router.addRefreshSignal(&gate, &Gate::changed);
    EXPECT_EQ(router.location(), QStringLiteral("/login"));

    router.go(QStringLiteral("/islands/abc"));
    EXPECT_EQ(router.location(), QStringLiteral("/login"));

    const int before = redirects;
    gate.change(true);
    gate.change(true);
    EXPECT_EQ(router.location(), QStringLiteral("/login")) << "refresh runs in a microtask";
    scheduler.runMicrotasks();
    EXPECT_EQ(router.location(), QStringLiteral("/islands/home%201"));
    // The location keeps its escape while the parameter is decoded: %20 becomes a space, so
    // home%201 reads as home 1.
    EXPECT_EQ(router.current()->param(QStringLiteral("islandId")), QStringLiteral("home 1"));
    EXPECT_LE(redirects - before, 3) << "two signals in one turn refresh once";

    router.go(QStringLiteral("/islands/"));
    EXPECT_EQ(router.location(), QStringLiteral("/islands/home%201")) << "no route matches: stay";
}

TEST(VantrelRouterTest, HooksMayAwaitAndAnOvertakenNavigationIsDropped)
{
    async::VirtualScheduler scheduler;
    std::vector<async::SharedPromise<bool>> entries;
    bool allowExit = false;
    int exits = 0;
    VantrelRouter::Options options;
    RouteDefinition island = plain("/islands/:islandId");
    island.onExit = [&](const RouteMatch &, const RouteMatch &, RouteFrame &) -> QCoro::Task<bool> {
        ++exits;
        co_return allowExit;
    };
    options.routes = {plain("/"), island, plain("/island-map")};
    options.onEnter = [&](const RouteMatch *current, const RouteMatch &) -> QCoro::Task<bool> {
        // current is null for the navigation made by the constructor. Letting it pass at once puts
        // the router on / without using up a promise, so entries[0] belongs to the first go().
        if (!current) {
            co_return true;
        }
        entries.emplace_back();
        // The future is taken out before the wait, since a later navigation may grow entries and
        // move the promise elsewhere.
        const auto decided = entries.back().future();
        co_return co_await decided;
    };
    VantrelRouter router(scheduler, std::move(options));
    ASSERT_EQ(router.location(), QStringLiteral("/"));

    router.go(QStringLiteral("/islands/a"), std::string("first"));
    router.go(QStringLiteral("/islands/b"), std::string("second"));
    ASSERT_EQ(entries.size(), 2u);
    // Resolved in reverse order on purpose: b lands while a is still waiting, and a's later
    // consent comes too late.
    entries[1].resolve(true);
    EXPECT_EQ(router.location(), QStringLiteral("/islands/b"));
    ASSERT_NE(router.current()->extraAs<std::string>(), nullptr);
    EXPECT_EQ(*router.current()->extraAs<std::string>(), "second");
    entries[0].resolve(true);
    EXPECT_EQ(router.location(), QStringLiteral("/islands/b")) << "the overtaken navigation is dropped";

    router.go(QStringLiteral("/island-map"));
    entries[2].resolve(true);
    // The enter hook consented through entries[2], then the island's exit hook refused. One call
    // in all: arriving at b from / ran no exit hook.
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(router.location(), QStringLiteral("/islands/b")) << "the exit hook kept the island";

    allowExit = true;
    router.push(QStringLiteral("/island-map"));
    entries[3].resolve(true);
    EXPECT_EQ(exits, 1) << "a push leaves the island below";
    EXPECT_TRUE(router.canPop());
    // Going back passes the enter hook too, hence a fifth promise at entries[4].
    router.pop();
    entries[4].resolve(true);
    EXPECT_EQ(router.location(), QStringLiteral("/islands/b"));
}

TEST(VantrelRouterTest, ANoOpRefreshDoesNotOvertakeAGuardedNavigation)
{
    async::VirtualScheduler scheduler;
    Gate ticks; // stands for the resend countdown, which signals a refresh every second
    std::vector<async::SharedPromise<bool>> exits;
    VantrelRouter::Options options;
    RouteDefinition island = plain("/islands/:islandId");
    island.onExit = [&](const RouteMatch &, const RouteMatch &, RouteFrame &) -> QCoro::Task<bool> {
        exits.emplace_back();
        const auto decided = exits.back().future();
        co_return co_await decided;
    };
    options.routes = {plain("/"), island, plain("/island-map")};
    options.initialLocation = QStringLiteral("/islands/a");
    VantrelRouter router(scheduler, std::move(options));
    router.addRefreshSignal(&ticks, &Gate::changed);

    router.go(QStringLiteral("/island-map")); // the departure dialog is open
    ASSERT_EQ(exits.size(), 1u);
    for (int second = 0; second < 3; ++second) {
        // The refresh finds the location unchanged, so it must not count as a newer navigation;
        // otherwise a tick would cancel the pending departure.
        ticks.change(false);
        scheduler.runMicrotasks();
    }
    exits[0].resolve(true);
    EXPECT_EQ(router.location(), QStringLiteral("/island-map")) << "the confirmed departure lands";

    router.go(QStringLiteral("/islands/b"));
    EXPECT_EQ(router.location(), QStringLiteral("/islands/b"));
    router.go(QStringLiteral("/"));
    ASSERT_EQ(exits.size(), 2u);
    // The router is already at /islands/b, yet an explicit go() replaces the departure waiting on
    // exits[1], so resolving that promise afterwards changes nothing.
    router.go(QStringLiteral("/islands/b")); // the user stays after all
    exits[1].resolve(true);
    EXPECT_EQ(router.location(), QStringLiteral("/islands/b")) << "an explicit go still withdraws";
}

TEST(VantrelRouteTransitionTest, InAndOutDurationsAndReducedMotion)
{
    QWidget moving;
    VantrelMotion::attachSource(&moving, std::make_shared<FixedReducedMotionSource>(false));
    const RouteTransitionSpec forward = vantrelRouteTransition(VantrelRouteMotion::forward, &moving);
    EXPECT_EQ(forward.inMs, 260);
    EXPECT_EQ(forward.outMs, 160);
    EXPECT_EQ(forward.slideFrom, QPointF(0.018, 0.012));
    EXPECT_DOUBLE_EQ(forward.inCurve.valueForProgress(0.3), VantrelCurves::emphasisedEntrance().valueForProgress(0.3));
    EXPECT_DOUBLE_EQ(forward.outCurve.valueForProgress(0.3), VantrelCurves::accelerateExit().valueForProgress(0.3));
    const RouteTransitionSpec fade = vantrelRouteTransition(VantrelRouteMotion::fade, &moving);
    EXPECT_EQ(fade.inMs, 260);
    EXPECT_EQ(fade.slideFrom, QPointF());
    EXPECT_FALSE(vantrelRouteTransition(VantrelRouteMotion::none, &moving).animated());

    QWidget still;
    VantrelMotion::attachSource(&still, std::make_shared<FixedReducedMotionSource>(true));
    const RouteTransitionSpec reduced = vantrelRouteTransition(VantrelRouteMotion::forward, &still);
    EXPECT_EQ(reduced.inMs, 0);
    EXPECT_EQ(reduced.outMs, 0);
}

TEST(VantrelRouterViewTest, ShowsTheTopPageWithItsTransition)
{
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "motion");
        async::VirtualScheduler scheduler;
        VantrelRouter::Options options;
        options.routes = {plain("/", VantrelRouteMotion::none), plain("/ops")};
        VantrelRouter router(scheduler, std::move(options));
        QWidget window;
        VantrelMotion::attachSource(&window, std::make_shared<FixedReducedMotionSource>(reduced));
        window.resize(400, 300);
        // window owns the view and is declared after router, so it is destroyed first and the view
        // does not outlive the router it refers to.
        auto *view = new VantrelRouterView(router, &window);
        view->resize(400, 300);
        window.show();
        ASSERT_NE(view->currentPage(), nullptr);
        EXPECT_EQ(view->currentPage()->objectName(), QStringLiteral("/"));
        QPointer<QWidget> start = view->currentPage();

        router.go(QStringLiteral("/ops"));
        EXPECT_EQ(view->currentPage()->objectName(), QStringLiteral("/ops"));
        EXPECT_EQ(view->isTransitioning(), !reduced);
        EXPECT_EQ(view->transitionInMs(), reduced ? 0 : 260);
        EXPECT_EQ(view->transitionOutMs(), reduced ? 0 : 160);
        // deleteLater() takes effect in the event loop, which is not running here, so the deferred
        // deletions are delivered by hand; the QPointer then turns null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(start.isNull()) << "the replaced page is gone";

        router.go(QStringLiteral("/"));
        EXPECT_FALSE(view->isTransitioning()) << "a route without a transition appears at once";
    }
}

} // namespace

#include "vantrel_router_test.moc"
