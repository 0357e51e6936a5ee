// The travel veil's copy, actions, reduced motion and announcements, and the destination gate's
// acknowledgement, reveal and back action, against the real travel controller (the veil's copy
// timers run in real time: 900 ms, 420 ms).

#include "../island_scene/scene_data/held_scene_repository.h"
#include "base/async/virtual_scheduler.h"
#include "design/motion/vantrel_motion.h"
#include "features/island_scene_model/controllers/island_scene_controller.h"
#include "features/islands/presentation/island_travel_destination_gate.h"
#include "features/islands/presentation/island_travel_veil.h"
#include "support/async_wait.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using vantrel::test::waitUntil;

// No test here advances the virtual scheduler by hand; waiting is done in real time through the Qt
// event loop. An empty report is allowed and is what most tests use.
std::shared_ptr<IslandTravelController> makeTravel(std::shared_ptr<async::VirtualScheduler> scheduler,
                                                   IslandTravelReport report = {})
{
    return std::make_shared<IslandTravelController>(scheduler, QStringLiteral("windows"), std::move(report));
}

TEST(IslandTravelVeil, TheStatusComesAfter900MsAndRecoveryBringsBothActions)
{
    auto scheduler = std::make_shared<async::VirtualScheduler>();
    auto travel = makeTravel(scheduler);
    int retries = 0;
    int returns = 0;
    IslandTravelVeil veil(travel, [&retries] { ++retries; }, [&returns] { ++returns; });
    veil.resize(800, 600);
    veil.show();
    ASSERT_TRUE(travel->beginTravel(QStringLiteral("a"), QStringLiteral("b")));
    EXPECT_FALSE(veil.statusVisible());
    // 400 ms lies well inside the 900 ms delay. The wait below then needs about 500 ms more and
    // allows 2000, which leaves room for a slow machine.
    QTest::qWait(400);
    EXPECT_FALSE(veil.statusVisible()) << "not before 900 ms";
    ASSERT_TRUE(waitUntil([&] { return veil.statusVisible(); }, 2000));
    EXPECT_EQ(veil.statusText(), QStringLiteral("正在接近这座岛…"));
    EXPECT_FALSE(veil.actionsVisible());

    // Pausing stops the running travel. The text and the actions are checked without any wait, so
    // they have to change inside this call.
    travel->handleLifecycleState(QStringLiteral("paused"));
    EXPECT_EQ(veil.statusText(), QStringLiteral("行程暂时停下了"));
    EXPECT_TRUE(veil.actionsVisible()) << "the status was already shown: the actions come at once";
    // The button is looked up by its object name; renaming it in the veil breaks this test. Its
    // click must reach the first of the two callbacks given to the veil.
    auto *retry = veil.findChild<QAbstractButton *>(QStringLiteral("island-travel-retry"));
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_EQ(retries, 1);

    // A new travel starts its copy afresh; stopping before the status shows brings it 420 ms later.
    travel->handleLifecycleState(QStringLiteral("resumed"));
    // A stopped travel doesn't block a new one: beginTravel succeeds from recovery and hides the
    // old status again.
    ASSERT_TRUE(travel->beginTravel(QStringLiteral("a"), QStringLiteral("b")));
    EXPECT_FALSE(veil.statusVisible());
    // Stopped right after the start, with almost none of the 900 ms gone, so the actions have to
    // wait for the shorter 420 ms timer and then appear together with the status.
    travel->handleLifecycleState(QStringLiteral("hidden"));
    EXPECT_FALSE(veil.actionsVisible());
    ASSERT_TRUE(waitUntil([&] { return veil.actionsVisible(); }, 1000));
    EXPECT_TRUE(veil.statusVisible());
    travel->reset();
    EXPECT_FALSE(veil.findChild<QWidget *>(QStringLiteral("island-travel-status-hud"))->isVisible());
}

TEST(IslandTravelVeil, ReadsReducedMotionForEachTravelAndAnnouncesItsStatus)
{
    auto scheduler = std::make_shared<async::VirtualScheduler>();
    std::vector<IslandTravelTelemetry> reports;
    // The capture by reference holds because `reports` is declared before the controller and so
    // outlives it. The coroutine never suspends, so a report is stored by the time the call
    // returns.
    auto travel = makeTravel(scheduler, [&reports](IslandTravelTelemetry telemetry) -> QCoro::Task<void> {
        reports.push_back(std::move(telemetry));
        co_return;
    });
    QWidget window;
    // The source is attached to the window, not to the veil, which takes the setting from its
    // parent.
    VantrelMotion::attachSource(&window, std::make_shared<FixedReducedMotionSource>(false));
    // Owned by the window as its Qt parent, so it isn't deleted here. The empty callbacks do no
    // harm, as this test clicks no action.
    auto *veil = new IslandTravelVeil(travel, {}, {}, &window);
    window.resize(800, 600);
    veil->resize(800, 600);
    window.show();
    EXPECT_FALSE(veil->reducedMotion());

    // The person turns animations off while the client runs.
    VantrelMotion::attachSource(&window, std::make_shared<FixedReducedMotionSource>(true));
    auto *hud = veil->findChild<QWidget *>(QStringLiteral("island-travel-status-hud"));
    ASSERT_NE(hud, nullptr);
    // Asks Qt's accessibility interface of the status widget, the same way a screen reader gets
    // the name, instead of trusting statusText.
    const auto announced = [hud] { return QAccessible::queryAccessibleInterface(hud)->text(QAccessible::Name); };
    // The source was swapped after the veil had read false, so a value cached at construction
    // would fail the next check.
    ASSERT_TRUE(travel->beginTravel(QStringLiteral("a"), QStringLiteral("b")));
    EXPECT_TRUE(veil->reducedMotion()) << "the travel reads the setting of now";
    ASSERT_TRUE(waitUntil([&] { return veil->statusVisible(); }, 2000));
    EXPECT_EQ(announced(), QStringLiteral("正在接近这座岛…")) << "assistive technology reads the shown status";
    travel->handleLifecycleState(QStringLiteral("paused"));
    EXPECT_EQ(announced(), QStringLiteral("行程暂时停下了"));

    // An assertion that stops the test, because the next line indexes the first report. One begun
    // and paused travel must give exactly one.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].reducedMotion) << "the report carries the setting the travel ran under";
}

// A destination island page whose state the test sets, and its scene.
struct Destination {
    // The callbacks capture `this` and read the fields when called, so a test can change page or
    // grant at any time. The object must therefore stay in place and outlive the gate; the tests
    // declare it before the Arrival.
    Destination()
    {
        destination.page = [this] { return page; };
        // Keeps a single listener, and a second watcher would replace the first. Cancelling the
        // subscription empties it, after which set() merely stores the page.
        destination.watchPage = [this](std::function<void()> onChange) {
            pageChanged = std::move(onChange);
            return async::Subscription([this] { pageChanged = {}; });
        };
        destination.scene = scene;
        destination.requestMapDeparture = [this](QWidget *) -> QCoro::Task<std::optional<IslandMapDepartureAuthorization>> {
            // Counted before the grant is looked at, so a refused request shows up in `asked` too.
            ++asked;
            if (!grant) {
                co_return std::nullopt;
            }
            co_return IslandMapDepartureAuthorization{.isCurrent = [] { return true; }, .abandon = {}};
        };
    }
    ~Destination() { repository->abandon(); }

    void set(IslandArrivalPage next)
    {
        // The page is stored before the listener runs, because the listener reads it back through
        // destination.page.
        page = std::move(next);
        if (pageChanged) {
            pageChanged();
        }
    }

    std::shared_ptr<scene_test::HeldSceneRepository> repository = std::make_shared<scene_test::HeldSceneRepository>();
    // Built on the repository above, so the order of these two fields matters. The constructor
    // body then hands this same controller to the gate.
    std::shared_ptr<IslandSceneController> scene =
        std::make_shared<IslandSceneController>(QStringLiteral("isl_1"), repository);
    IslandArrivalPage page;
    std::function<void()> pageChanged;
    bool grant = true;
    int asked = 0;
    // Moved into the gate by Arrival, so one Destination serves one Arrival.
    IslandTravelDestinationGate::Destination destination;
};

struct Arrival {
    // Takes a travel from isl_0 to isl_1 up to the point where the gate waits for its page. The
    // order is fixed: the intent comes from beginTravel, and both commitRoute and the gate need
    // it. The route callback finishes at once, as there is no navigation to wait for.
    explicit Arrival(Destination &d)
    {
        intent = travel->beginTravel(QStringLiteral("isl_0"), QStringLiteral("isl_1"));
        EXPECT_TRUE(intent);
        commit = travel->commitRoute(*intent, [](IslandArrivalIntent) -> QCoro::Task<void> { co_return; });
        gate = std::make_unique<IslandTravelDestinationGate>(
            *intent, travel,
            [this](IslandTravelDestinationGate::Callbacks callbacks) {
                // Kept so that a test can fire the page's scene report by hand; the label stands
                // in for the island page.
                sceneLoaded = callbacks.sceneLoaded;
                return new QLabel(QStringLiteral("island"));
            },
            [this](const IslandMapEntryIntent &entry) { backToMap = entry; }, std::move(d.destination));
        gate->show();
        // googletest's ASSERT macros can't be used in a constructor, so a timeout marks the test
        // as failed but lets it go on.
        EXPECT_TRUE(waitUntil([&] { return travel->state().phase == IslandTravelPhase::awaitingDestination; }, 1000));
    }

    // Whether the travel is revealing after the gate's next frame.
    bool reveals()
    {
        // The phase is sampled once after 30 ms of running events, so false means that nothing was
        // revealed in that time.
        QTest::qWait(30);
        return travel->state().phase == IslandTravelPhase::revealing;
    }

    std::shared_ptr<async::VirtualScheduler> scheduler = std::make_shared<async::VirtualScheduler>();
    std::shared_ptr<IslandTravelController> travel = makeTravel(scheduler);
    std::optional<IslandArrivalIntent> intent;
    std::optional<QCoro::Task<void>> commit;
    std::function<void()> sceneLoaded;
    std::optional<IslandMapEntryIntent> backToMap;
    // Declared last and so destroyed first, while the travel and the fields its callbacks write to
    // still exist.
    std::unique_ptr<IslandTravelDestinationGate> gate;
};

// The conditions are added one by one: scene report, wrong island isl_9, right island isl_1,
// failed scene, loaded scene. The failure uses up the first fetch, so a second refresh is needed
// before answer(4). The page stays ready from before, so the scene's change alone must bring the
// reveal.
TEST(IslandTravelDestinationGate, RevealsOnlyTheReadyDestinationWithItsScene)
{
    Destination d;
    (void)d.scene->refresh();
    Arrival arrival(d);
    arrival.sceneLoaded();
    EXPECT_FALSE(arrival.reveals()) << "the page's scene report alone, while the home still loads";
    d.set({.status = IslandArrivalPage::Status::ready, .islandId = QStringLiteral("isl_9")});
    EXPECT_FALSE(arrival.reveals()) << "a home of another island";
    d.set({.status = IslandArrivalPage::Status::ready, .islandId = QStringLiteral("isl_1")});
    EXPECT_FALSE(arrival.reveals()) << "the scene is still loading";
    d.repository->fail(ApiFailureKind::server, "SCENE_UNAVAILABLE");
    EXPECT_FALSE(arrival.reveals()) << "a scene that could not be read keeps the veil up";
    (void)d.scene->refresh();
    d.repository->answer(4);
    EXPECT_TRUE(arrival.reveals());
}

TEST(IslandTravelDestinationGate, ATerminalPageIsRevealed)
{
    Destination d;
    Arrival arrival(d);
    EXPECT_FALSE(arrival.reveals());
    // No island id, scene load or scene report is given: the terminal status is enough by itself.
    d.set({.status = IslandArrivalPage::Status::terminal});
    EXPECT_TRUE(arrival.reveals()) << "the user sees the recovery page, not a veil that never lifts";
}

TEST(IslandTravelDestinationGate, BackFromTheReadyHomeNeedsTheDeparturePermit)
{
    Destination d;
    // Set directly, as no gate is listening yet. The scene is never loaded, so the travel stays
    // unrevealed and its state can be compared before and after the refused request.
    d.page = {.status = IslandArrivalPage::Status::ready, .islandId = QStringLiteral("isl_1")};
    d.grant = false;
    Arrival arrival(d);
    const IslandTravelState before = arrival.travel->state();
    QTest::keyClick(arrival.gate.get(), Qt::Key_Escape);
    QTest::qWait(30);
    EXPECT_EQ(d.asked, 1);
    EXPECT_FALSE(arrival.backToMap) << "the guard kept the person on the island";
    EXPECT_EQ(arrival.travel->state().travelId, before.travelId) << "and the travel untouched";
    EXPECT_EQ(arrival.travel->state().phase, before.phase);

    // A refusal must not stick: the same key asks again and now gets through.
    d.grant = true;
    QTest::keyClick(arrival.gate.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return arrival.backToMap.has_value(); }, 1000));
    // The map is entered from isl_1, the island being left, and not from isl_0, where the travel
    // began.
    EXPECT_EQ(arrival.backToMap->sourceIslandId, QStringLiteral("isl_1"));
    EXPECT_EQ(arrival.travel->state().phase, IslandTravelPhase::idle);
}

TEST(IslandTravelDestinationGate, BackFromALoadingPageGoesStraightToTheMap)
{
    Destination d;
    Arrival arrival(d);
    QTest::keyClick(arrival.gate.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return arrival.backToMap.has_value(); }, 1000));
    // With the default page, which isn't ready, the departure guard is not consulted at all.
    EXPECT_EQ(d.asked, 0);
}

} // namespace
