// The archipelago map through the whole client against the local service, on a private Xvfb
// display: the demo member opens the map, taps another island of the sample world, flies into
// it under the travel veil and arrives there; back returns to the map. Screenshots of the map,
// the veil and the arrival are kept.

#include "core/routing/app_routes.h"
#include "core/routing/vantrel_router.h"
#include "features/island_home/controllers/build_mode_controller.h"
#include "features/island_home/island_home_mode_providers.h"
#include "features/island_home/presentation/island_map_departure_overlay.h"
#include "features/island_map/controllers/island_map_controller.h"
#include "features/island_map/island_map_providers.h"
#include "features/island_map/painting/island_map_display_list_cache.h"
#include "features/island_map/painting/island_map_thumbnail_assets.h"
#include "features/island_map/presentation/island_map_canvas.h"
#include "features/island_map/presentation/island_map_page.h"
#include "features/islands/presentation/island_travel_veil.h"
#include "features/islands/travel/island_travel_controller.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "design/theme/vantrel_text_scale.h"
#include "design/widgets/vantrel_text.h"
#include "features/account_profile/presentation/island_account_help_menu.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/island_home/presentation/island_scene_host.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_scene/shell/island_scene_live_inputs.h"
#include "features/island_map/presentation/island_map_huds.h"
#include "features/voice_rooms/presentation/settings/vantrel_settings_dialog.h"
#include "island_map_app_fixture.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMap>
#include <QPointingDevice>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

namespace {

using vantrel::test::waitUntil;


TEST_F(IslandMapAppTest, AMemberTravelsFromTheMapToAnotherIslandAndBack)
{
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(readyHome(kHome), nullptr);

    router().go(QStringLiteral("/island-map"));
    IslandMapPage *page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (page = shownMap()) && page->canvas() && page->isSurfaceActive(); }, 15000))
        << "the map opens with its canvas once the island scene gave the surface up";
    IslandMapCanvas *canvas = page->canvas();
    ASSERT_TRUE(waitUntil([&] { return canvas->button(kBridge) && canvas->button(kBridge)->isVisible(); }));
    ASSERT_NE(canvas->button(kHome), nullptr);
    // The landmarks of the sample islands are drawn from the packaged, verified thumbnails.
    ASSERT_TRUE(waitUntil([&] { return page->thumbnailAssets()->bitmapCount() > 0 && !page->thumbnailAssets()->isLoading(); }, 15000))
        << "the map asks for its islands' landmark pictures";
    EXPECT_EQ(page->thumbnailAssets()->decodedCount(), page->thumbnailAssets()->bitmapCount());
    // An island's miniature shows the landmarks it has: 云桥屿 its game room, 海雾屿 none.
    const auto map = container->read(islandMapControllerProvider.handle());
    ASSERT_TRUE(map->state().map);
    QMap<QString, QStringList> landmarks;
    for (const IslandMapNode &node : map->state().map->nodes) {
        landmarks[node.islandId];
        for (const IslandMapObject &object : node.visual ? node.visual->objects : QList<IslandMapObject>{}) {
            if (object.kind != u"PINE_TREE" && object.kind != u"ROCK")
                landmarks[node.islandId].append(object.kind);
        }
    }
    EXPECT_EQ(landmarks.value(kBridge), QStringList{QStringLiteral("GAME_ROOM")});
    ASSERT_TRUE(landmarks.contains(QStringLiteral("isl_haiwu_0004")));
    EXPECT_TRUE(landmarks.value(QStringLiteral("isl_haiwu_0004")).isEmpty()) << landmarks.value(QStringLiteral("isl_haiwu_0004")).join(u' ').toStdString();
    settle(600); // the 420 ms settle of the chart
    shot(QStringLiteral("island_map.png"));
    EXPECT_GE(page->displayListCache()->recordedCount(), 1) << "the background is recorded once and replayed";
    const int recorded = page->displayListCache()->recordedCount();
    canvas->update();
    settle(100);
    EXPECT_EQ(page->displayListCache()->recordedCount(), recorded) << "a repaint replays the cached picture";

    for (int i = 0; i < 12; ++i) {
        page->zoom(1.22);
    }
    settle(200);
    shot(QStringLiteral("island_map_zoomed.png"));
    page->fit();

    // The wheel zooms the chart about the pointer.
    const double before = islandMapMatrixScale(canvas->transform());
    QWheelEvent wheel(QPointF(640, 400), canvas->mapToGlobal(QPointF(640, 400)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &wheel);
    EXPECT_GT(islandMapMatrixScale(canvas->transform()), before);
    page->fit();

    // Tap the other island: the chart flies into it, the veil covers the route change.
    IslandMapNodeButton *bridge = canvas->button(kBridge);
    QTest::mouseClick(bridge, Qt::LeftButton, {}, bridge->rect().center());
    auto travelling = travel();
    // It begins after the approach, the picture and the map's detachment: seconds in a slow process.
    ASSERT_TRUE(waitUntil([&] { return travelling->state().hasActiveTravel(); }, 15000)) << "the travel begins";
    EXPECT_EQ(travelling->state().destinationIslandId, kBridge);
    auto *veil = window->findChild<IslandTravelVeil *>(QStringLiteral("island-travel-veil"));
    ASSERT_NE(veil, nullptr);
    EXPECT_TRUE(veil->isVisible());
    shot(QStringLiteral("island_travel_veil.png"));

    ASSERT_TRUE(settlesAt(AppRoutes::island(kBridge)));
    ASSERT_TRUE(waitUntil([&] { return travelling->state().phase == IslandTravelPhase::idle; }, 15000))
        << "the veil lifts once the destination is ready";
    EXPECT_FALSE(veil->isVisible());
    ASSERT_NE(readyHome(kBridge), nullptr);
    settle(400);
    shot(QStringLiteral("island_travel_arrived.png"));

    // The travel is reported once, with whitelisted values only.
    const auto travelReports = [] {
        nlohmann::json found = nlohmann::json::array();
        for (const auto &request : service().requests(QStringLiteral("POST"), QStringLiteral("/monitoring/client-events"))) {
            if (request["body"].value("code", "") == "ISLAND_TRAVEL_RESULT") {
                found.push_back(request["body"]);
            }
        }
        return found;
    };
    ASSERT_TRUE(waitUntil([&] { return travelReports().size() == 1; }, 10000)) << "one report per travel";
    settle(300);
    const nlohmann::json reported = travelReports();
    ASSERT_EQ(reported.size(), 1u);
    const nlohmann::json &metadata = reported[0]["metadata"];
    EXPECT_EQ(metadata["phase"], "revealing");
    EXPECT_EQ(metadata["result"], "presented");
    EXPECT_EQ(metadata["timeoutKind"], "none");
    EXPECT_EQ(metadata["retryBucket"], "0");
    EXPECT_TRUE(metadata["routeChanged"].get<bool>());
    EXPECT_TRUE(metadata["destinationReady"].get<bool>());
    std::vector<std::string> keys;
    for (const auto &[key, value] : metadata.items()) {
        keys.push_back(key);
        EXPECT_FALSE(value.is_string() && value.get<std::string>().find("isl_") != std::string::npos)
            << "no island id leaves the client: " << key;
    }
    EXPECT_EQ(keys.size(), 10u);

    // Back on the arrived island returns to the map.
    window->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != nullptr; }, 3000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(settlesAt(QStringLiteral("/island-map")));
    ASSERT_TRUE(waitUntil([&] { return (page = shownMap()) && page->isSurfaceActive(); }, 15000));
    ASSERT_TRUE(page->entryIntent());
    EXPECT_EQ(page->entryIntent()->sourceIslandId, kBridge);
    settle(600);
    shot(QStringLiteral("island_map_back.png"));
}

// Another program on the same display: a window of a second X client that takes the keyboard
// focus, as a click into another program does.
class OtherProgramWindow final {
public:
    OtherProgramWindow() : _connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(_connection)) {
            return;
        }
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data;
        _window = xcb_generate_id(_connection);
        xcb_create_window(_connection, XCB_COPY_FROM_PARENT, _window, screen->root, 0, 0, 240, 160, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(_connection, _window);
        xcb_flush(_connection);
    }
    ~OtherProgramWindow()
    {
        if (_window) {
            xcb_destroy_window(_connection, _window);
            xcb_flush(_connection);
        }
        xcb_disconnect(_connection);
    }
    OtherProgramWindow(const OtherProgramWindow &) = delete;
    OtherProgramWindow &operator=(const OtherProgramWindow &) = delete;

    // Once the window is on the screen, it takes the focus; false when it never showed.
    bool takeFocus()
    {
        const bool mapped = waitUntil([&] {
            xcb_get_window_attributes_reply_t *attributes =
                xcb_get_window_attributes_reply(_connection, xcb_get_window_attributes(_connection, _window), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            return viewable;
        }, 5000);
        if (!mapped) {
            return false;
        }
        xcb_set_input_focus(_connection, XCB_INPUT_FOCUS_POINTER_ROOT, _window, XCB_CURRENT_TIME);
        xcb_flush(_connection);
        return true;
    }

private:
    xcb_connection_t *_connection;
    xcb_window_t _window = 0;
};

// A click into another program while the chart flies into the island takes the focus from the
// client's window, which stays on the desktop: the client is still in the foreground, the approach
// goes on and the travel completes.
// It needs an X display: IslandMapAppTest.TravelUnderXvfb runs it.
using IslandMapAppOnX = IslandMapAppTest;

TEST_F(IslandMapAppOnX, FocusMovingToAnotherProgramDuringATravelLetsItComplete)
{
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb")) << "run by IslandMapAppTest.TravelUnderXvfb";
    OtherProgramWindow other;
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(readyHome(kHome), nullptr);
    router().go(QStringLiteral("/island-map"));
    IslandMapPage *page = openedMap();
    ASSERT_NE(page, nullptr);
    settle(600);
    window->activateWindow();
    ASSERT_TRUE(waitUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, 5000))
        << "the client's window has the focus";

    IslandMapNodeButton *bridge = page->canvas()->button(kBridge);
    QTest::mouseClick(bridge, Qt::LeftButton, {}, bridge->rect().center());
    ASSERT_TRUE(other.takeFocus());
    ASSERT_TRUE(waitUntil([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }, 5000))
        << "the other program took the focus";
    auto travelling = travel();
    ASSERT_TRUE(waitUntil([&] { return travelling->state().hasActiveTravel(); }, 5000))
        << "the approach was not stopped: the travel begins";
    EXPECT_NE(travelling->state().phase, IslandTravelPhase::recovery);
    shot(QStringLiteral("island_travel_unfocused.png"));
    ASSERT_TRUE(settlesAt(AppRoutes::island(kBridge)));
    ASSERT_TRUE(waitUntil([&] { return travelling->state().phase == IslandTravelPhase::idle; }, 15000))
        << "no \"行程暂时停下了\": the veil lifts once the destination is ready";
    EXPECT_NE(readyHome(kBridge), nullptr);
    EXPECT_NE(QGuiApplication::applicationState(), Qt::ApplicationActive) << "the focus stayed with the other program";
}

// Escape on an island reached from the map, in build mode: the first closes the build panel, the
// second finishes build mode and the island stays; only the next one asks to leave for the map.
TEST_F(IslandMapAppTest, EscapeOnAnArrivedIslandInBuildModeFinishesBuildModeAndStays)
{
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(readyHome(kHome), nullptr);
    router().go(QStringLiteral("/island-map"));
    IslandMapPage *page = openedMap();
    ASSERT_NE(page, nullptr);
    IslandMapNodeButton *bridge = page->canvas()->button(kBridge);
    QTest::mouseClick(bridge, Qt::LeftButton, {}, bridge->rect().center());
    auto travelling = travel();
    ASSERT_TRUE(settlesAt(AppRoutes::island(kBridge)));
    ASSERT_TRUE(waitUntil([&] { return travelling->state().phase == IslandTravelPhase::idle; }, 15000));
    IslandHomePage *home = readyHome(kBridge);
    ASSERT_NE(home, nullptr);
    IslandHomeReady *ready = home->ready();
    ASSERT_TRUE(waitUntil([&] { return ready->modes()->role().has_value(); }, 15000)) << "the admin's role is known";

    // The creation panel's build entry, as a person enters build mode.
    QWidget *entry = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        if (!ready->selectedKind()) {
            auto *creation = window->findChild<QAbstractButton *>(QStringLiteral("island-hud-button-creation"));
            if (creation && creation->isVisible()) {
                QTest::mouseClick(creation, Qt::LeftButton);
            }
        }
        entry = window->findChild<QWidget *>(QStringLiteral("island-creation-build"));
        return entry && entry->isVisible() && entry->isEnabled();
    }, 15000));
    QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
    ASSERT_TRUE(waitUntil([&] { return ready->modes()->buildModeOn() && ready->selectedKind() == IslandHudPanelKind::build; }, 10000));
    settle(400);

    const auto escape = [&] {
        window->activateWindow();
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window.get(), Qt::Key_Escape);
    };
    escape();
    ASSERT_TRUE(waitUntil([&] { return !ready->selectedKind(); }, 5000)) << "the first Escape closes the build panel";
    EXPECT_TRUE(ready->modes()->buildModeOn());
    settle(400);
    escape();
    ASSERT_TRUE(waitUntil([&] { return !ready->modes()->buildModeOn(); }, 5000)) << "the second finishes build mode";
    settle(800);
    EXPECT_EQ(location(), AppRoutes::island(kBridge)) << "and the island stays";
    EXPECT_EQ(shownMap(), nullptr);
    shot(QStringLiteral("island_arrived_build_mode_finished.png"));
    escape();
    EXPECT_TRUE(settlesAt(QStringLiteral("/island-map"))) << "out of build mode, Escape leads back to the map";
}

// Wheel down over the island: the view zooms out below its normal size, the map loads meanwhile,
// and at 0.68 the departure commits and the map opens from the island, the island's scene held
// still while it commits. With a side panel open the wheel does not start a departure.
TEST_F(IslandMapAppTest, ScrollingOutOfTheIslandDepartsToTheMap)
{
    QWidget *scene = startOnHomeScene();
    ASSERT_NE(scene, nullptr);
    IslandMapDepartureOverlay *overlay = departureOverlay();
    IslandHomePage *home = readyHome(kHome);
    const QPointF centre(scene->width() / 2.0, scene->height() / 2.0);
    auto wheelDown = [&](int notches) {
        for (int i = 0; i < notches; ++i) {
            QWheelEvent wheel(centre, scene->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(scene, &wheel);
        }
    };
    // A small burst asks for no permit, so the view stays at its normal size.
    wheelDown(1);
    EXPECT_EQ(overlay->controller().state().phase, IslandMapTransitionPhase::idle);
    EXPECT_EQ(overlay->controller().state().transitionScale, 1.0);
    EXPECT_EQ(overlay->controller().state().localScale, 1.0);
    EXPECT_FALSE(overlay->holdsAuthorization());
    settle(200); // the wheel gesture ends 90 ms after its last event
    EXPECT_EQ(location(), AppRoutes::island(kHome));

    // With a side panel open the island stays: the wheel starts nothing.
    home->ready()->openPanel(IslandHudPanelKind::status);
    ASSERT_TRUE(waitUntil([&] { return home->ready()->selectedKind() == IslandHudPanelKind::status; }));
    wheelDown(3);
    settle(200);
    EXPECT_EQ(overlay->controller().state().phase, IslandMapTransitionPhase::idle) << "no departure with a panel open";
    EXPECT_FALSE(overlay->holdsAuthorization());
    EXPECT_EQ(location(), AppRoutes::island(kHome));
    home->ready()->closePanel();
    ASSERT_TRUE(waitUntil([&] { return !home->ready()->selectedKind(); }));

    // While the departure commits the scene steps no frames.
    auto *host = home->findChild<IslandSceneHost *>();
    auto *shell = home->findChild<IslandSceneShell *>();
    ASSERT_TRUE(host && shell);
    bool sceneHeldStill = false;
    QObject::connect(host->liveInputs().get(), &IslandSceneLiveInputs::changed, host->liveInputs().get(),
                     [&sceneHeldStill, live = host->liveInputs().get(), shell = QPointer<IslandSceneShell>(shell)] {
                         if (live->framesSuspended() && shell && shell->session().config().framesSuspended) {
                             sceneHeldStill = true;
                         }
                     });
    // A burst to 0.68 or below asks the departure guard; with nothing unfinished it grants at once.
    wheelDown(3);
    ASSERT_TRUE(settlesAt(QStringLiteral("/island-map"))) << "0.68 with the map ready departs";
    EXPECT_TRUE(sceneHeldStill) << "the commit held the island's frames still";
    IslandMapPage *page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (page = shownMap()) && page->isSurfaceActive(); }, 15000));
    ASSERT_TRUE(page->entryIntent());
    EXPECT_EQ(page->entryIntent()->sourceIslandId, kHome);
    EXPECT_TRUE(page->entryIntent()->entryScale.has_value());
    const auto map = container->read<std::shared_ptr<IslandMapController>>(islandMapControllerProvider);
    EXPECT_EQ(map->state().status, IslandMapStatus::ready);
    ASSERT_TRUE(map->state().map);
    EXPECT_EQ(map->state().map->nodes.size(), 5);
    EXPECT_TRUE(map->state().map->nodes.first().visual) << "the service sends each island's miniature";
    // The reload the map page asks for is answered 304 and keeps the map.
    ASSERT_TRUE(waitUntil([&] { return !map->state().refreshing; }));
    EXPECT_EQ(map->state().status, IslandMapStatus::ready);
    EXPECT_EQ(map->state().map->nodes.size(), 5);
    settle(600);
    shot(QStringLiteral("island_map_after_departure.png"));
}

// "回到全岛" from the rail's more menu brings the island back to its normal size: the next wheel
// zooms from there instead of jumping back to the zoom before.
TEST_F(IslandMapAppTest, ReturningToTheWholeIslandResetsTheZoom)
{
    QWidget *scene = startOnHomeScene();
    ASSERT_NE(scene, nullptr);
    IslandMapDepartureOverlay *overlay = departureOverlay();
    const auto zoomIn = [&] {
        wheelDown(scene, 1, 120);
        settle(200); // the wheel gesture ends 90 ms after its last event
        return overlay->controller().state().localScale;
    };
    const double oneNotch = zoomIn();
    ASSERT_GT(oneNotch, 1.0);
    ASSERT_GT(zoomIn(), oneNotch);

    VantrelSecondaryMenuButton *more = nullptr;
    for (auto *button : window->findChildren<VantrelSecondaryMenuButton *>(QStringLiteral("island-hud-button-more"))) {
        if (button->isVisible()) {
            more = button;
        }
    }
    ASSERT_NE(more, nullptr);
    QTest::mouseClick(more->button(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return more->menu() && more->menu()->isVisible(); }));
    auto *reset = more->menu()->findChild<VantrelSecondaryMenuRow *>(QStringLiteral("island-hud-overflow-reset"));
    ASSERT_NE(reset, nullptr);
    QTest::mouseClick(reset, Qt::LeftButton, {}, reset->rect().center());
    ASSERT_TRUE(waitUntil([&] { return overlay->controller().state().localScale == 1.0; }, 3000));
    EXPECT_EQ(overlay->controller().state().localOffset, QPointF());
    // The menu's card takes the wheel until it has faded out.
    ASSERT_TRUE(waitUntil([] { return QApplication::activePopupWidget() == nullptr; }, 3000));
    settle(500);
    shot(QStringLiteral("island_reset_view.png"));
    EXPECT_NEAR(zoomIn(), oneNotch, 1e-6) << "the next wheel starts from the whole island";
    EXPECT_EQ(location(), AppRoutes::island(kHome));
}

// A service that has not opened the map for this account: the page says so with its own title.
TEST_F(IslandMapAppTest, AMapNotYetOpenedSaysSo)
{
    service().script(QStringLiteral("GET"), QStringLiteral("/users/me/island-map"), 403,
                     nlohmann::json{{"code", "ISLAND_MAP_NOT_ENABLED"}, {"message", "scripted"}},
                     nlohmann::json::object(), 0, 20);
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(readyHome(kHome), nullptr);
    router().go(QStringLiteral("/island-map"));
    QWidget *message = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        IslandMapPage *page = shownMap();
        message = page ? page->findChild<QWidget *>(QStringLiteral("island-map-unavailable")) : nullptr;
        return message && message->isVisible();
    }, 15000));
    QStringList texts;
    for (const VantrelText *text : message->findChildren<VantrelText *>()) {
        texts.append(text->text());
    }
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts.first(), QStringLiteral("群岛地图暂未开放"));
    settle(400);
    shot(QStringLiteral("island_map_unavailable.png"));
}

// Touch, through the display's own delivery: two fingers zoom the island view and one pans it
// within its limits; pinching in below 0.68 asks for the permit and departs to the map; there one
// finger drags the chart, two zoom it, and a tap on another island starts the travel.
TEST_F(IslandMapAppTest, TouchPinchesAndDragsTheIslandAndTheMap)
{
    QWidget *scene = startOnHomeScene();
    ASSERT_NE(scene, nullptr);
    IslandMapDepartureOverlay *overlay = departureOverlay();
    static QPointingDevice *screen = QTest::createTouchDevice(); // one for the process, as Qt advises
    QWidget *top = window.get();
    const QPointF centre(scene->width() / 2.0, scene->height() / 2.0);
    // Points are worked out in the window before the gesture: the gesture may take the widget away.
    const auto pinch = [&](QWidget *widget, QPointF middle, double gap, double to) {
        const QPoint origin = top->mapFromGlobal(widget->mapToGlobal(QPoint(0, 0)));
        const auto at = [origin](QPointF p) { return origin + p.toPoint(); };
        QTest::touchEvent(top, screen).press(0, at(middle - QPointF(gap / 2, 0))).press(1, at(middle + QPointF(gap / 2, 0)));
        for (int step = 1; step <= 6; ++step) {
            const double g = gap + (to - gap) * step / 6;
            QTest::touchEvent(top, screen).move(0, at(middle - QPointF(g / 2, 0))).move(1, at(middle + QPointF(g / 2, 0)));
        }
        QTest::touchEvent(top, screen).release(0, at(middle - QPointF(to / 2, 0))).release(1, at(middle + QPointF(to / 2, 0)));
    };
    const auto drag = [&](QWidget *widget, QPointF from, QPointF by) {
        const QPoint origin = top->mapFromGlobal(widget->mapToGlobal(QPoint(0, 0)));
        const auto at = [origin](QPointF p) { return origin + p.toPoint(); };
        QTest::touchEvent(top, screen).press(0, at(from));
        for (int step = 1; step <= 5; ++step) {
            QTest::touchEvent(top, screen).move(0, at(from + by * step / 5));
        }
        QTest::touchEvent(top, screen).release(0, at(from + by));
    };

    pinch(scene, centre, 200, 300);
    EXPECT_NEAR(overlay->controller().state().localScale, 1.5, 0.01) << "spreading two fingers zooms the island in";
    drag(scene, QPointF(20, centre.y()), QPointF(scene->width() - 40.0, 0));
    const double s = overlay->controller().state().localScale - 1;
    const double limit = std::min((0.4 + 0.5 * s) * scene->width(), std::min(0.22 * scene->width(), 168.0) + 0.75 * s * scene->width());
    EXPECT_NEAR(overlay->controller().state().localOffset.x(), limit, 0.5) << "a long drag stops at the pan limit";
    EXPECT_EQ(location(), AppRoutes::island(kHome));
    shot(QStringLiteral("island_touch_zoomed.png"));

    // Pinching in from 1.5 below 0.68 of the normal size departs.
    pinch(scene, centre, 400, 60);
    ASSERT_TRUE(settlesAt(QStringLiteral("/island-map"))) << "a pinch to 0.68 departs to the map";
    IslandMapPage *page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (page = shownMap()) && page->canvas() && page->isSurfaceActive(); }, 15000));
    IslandMapCanvas *canvas = page->canvas();
    ASSERT_TRUE(waitUntil([&] { return canvas->button(kBridge) && canvas->button(kBridge)->isVisible(); }));
    settle(600);
    page->fit();
    settle(100);

    const QTransform fitted = canvas->transform();
    drag(canvas, QPointF(300, 300), QPointF(-120, -60));
    EXPECT_NEAR(canvas->transform().dx(), canvas->bounded(QTransform(fitted.m11(), 0, 0, fitted.m22(), fitted.dx() - 120,
                                                                      fitted.dy() - 60)).dx(), 0.5)
        << "one finger drags the chart";
    const double before = islandMapMatrixScale(canvas->transform());
    pinch(canvas, QPointF(canvas->width() / 2.0, canvas->height() / 2.0), 100, 160);
    EXPECT_NEAR(islandMapMatrixScale(canvas->transform()), std::min(before * 1.6, IslandMapCanvas::maximumScale), 0.01)
        << "two fingers zoom the chart";
    page->fit();
    settle(100);
    shot(QStringLiteral("island_map_touch.png"));

    // A tap on the other island's miniature starts the travel there.
    ASSERT_TRUE(waitUntil([&] { return (canvas = page->canvas()) && canvas->button(kBridge); }));
    IslandMapNodeButton *bridge = canvas->button(kBridge);
    const QPointF tap = bridge->mapTo(canvas, bridge->rect().center());
    const QPoint tapAt = top->mapFromGlobal(canvas->mapToGlobal(tap.toPoint()));
    QTest::touchEvent(top, screen).press(0, tapAt);
    QTest::touchEvent(top, screen).release(0, tapAt);
    auto travelling = travel();
    ASSERT_TRUE(waitUntil([&] { return travelling->state().hasActiveTravel(); }, 5000)) << "the tap visits the island";
    EXPECT_EQ(travelling->state().destinationIslandId, kBridge);
    ASSERT_TRUE(settlesAt(AppRoutes::island(kBridge)));
}

// In build mode an object dragged near an edge pans the island view toward it at 120 px/s, up to
// the pan limit; outside build mode nothing moves.
TEST_F(IslandMapAppTest, DraggingAnObjectNearAnEdgeInBuildModePansTheIsland)
{
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(readyHome(kHome), nullptr);
    IslandMapDepartureOverlay *overlay = departureOverlay();
    ASSERT_NE(overlay, nullptr);
    auto *scene = qobject_cast<QWidget *>(overlay->parent());
    settle(400);
    overlay->updateBuildDragPosition(QPointF(10, scene->height() / 2.0));
    EXPECT_FALSE(overlay->isEdgePanning()) << "only in build mode";

    auto build = container->read(buildModeControllerProvider(kHome));
    ASSERT_TRUE(build->setEnabled(true));
    settle(100);
    overlay->updateBuildDragPosition(QPointF(10, scene->height() / 2.0));
    ASSERT_TRUE(overlay->isEdgePanning());
    const double limit = std::min(0.4 * scene->width(), std::min(0.22 * scene->width(), 168.0));
    ASSERT_TRUE(waitUntil([&] { return !overlay->isEdgePanning(); }, 4000));
    EXPECT_NEAR(overlay->controller().state().localOffset.x(), limit, 0.5) << "the pan stops at its limit";
    EXPECT_EQ(overlay->controller().state().localOffset.y(), 0);
    // Away from the edges it stops; the end of the drag stops it too.
    overlay->updateBuildDragPosition(QPointF(scene->width() - 10.0, scene->height() / 2.0));
    EXPECT_TRUE(overlay->isEdgePanning());
    overlay->updateBuildDragPosition(QPointF(scene->width() / 2.0, scene->height() / 2.0));
    EXPECT_FALSE(overlay->isEdgePanning());
    overlay->updateBuildDragPosition(std::nullopt);
    EXPECT_FALSE(overlay->isEdgePanning());
    EXPECT_TRUE(build->setEnabled(false));
}

// The map's panels: the account panel with the shared account menu and, wide, the map options and
// show-all; the zoom pair under it; narrow, the view controls across the bottom with the options.
TEST_F(IslandMapAppTest, TheMapsPanelsOfferTheAccountMenuAndTheMapOptions)
{
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(readyHome(kHome), nullptr);
    router().go(QStringLiteral("/island-map"));
    IslandMapPage *page = openedMap();
    ASSERT_NE(page, nullptr);
    settle(600);

    auto *hud = page->findChild<QWidget *>(QStringLiteral("island-map-visible-hud"));
    ASSERT_NE(hud, nullptr);
    auto *actions = hud->findChild<QWidget *>(QStringLiteral("island-map-hud-actions"));
    auto *identity = hud->findChild<QWidget *>(QStringLiteral("island-map-hud-identity"));
    ASSERT_TRUE(actions && identity);
    EXPECT_EQ(actions->geometry().right(), page->width() - 17) << "the account panel sits at the top right";
    EXPECT_EQ(actions->height(), 64);
    EXPECT_LT(identity->geometry().right(), actions->geometry().left());
    const auto *summary = identity->findChild<VantrelText *>(QStringLiteral("island-map-summary"));
    ASSERT_NE(summary, nullptr);
    const auto map = container->read<std::shared_ptr<IslandMapController>>(islandMapControllerProvider);
    ASSERT_TRUE(map->state().map);
    EXPECT_EQ(summary->text(), QStringLiteral("5 座岛 · %1 条关系").arg(map->state().map->edges.size()));

    IslandMapAccountHud *account = page->accountHud();
    ASSERT_NE(account, nullptr);
    ASSERT_NE(account->toolsMenu(), nullptr) << "wide: the map options stand in the account panel";
    EXPECT_NE(account->findChild<QAbstractButton *>(QStringLiteral("island-map-fit")), nullptr);
    IslandAccountHelpMenu *menu = account->accountMenu();
    EXPECT_EQ(menu->menuButton()->objectName(), QStringLiteral("island-map-account-button"));
    EXPECT_TRUE(menu->isMenuEnabled()) << "the application gives the map its settings";
    EXPECT_EQ(menu->labels(), (QStringList{QStringLiteral("设置"), QStringLiteral("诊断信息"), QStringLiteral("退出登录")}))
        << "the demo member has no operations access";
    EXPECT_NE(menu->findChild<QWidget *>(QStringLiteral("account-help-menu-avatar")), nullptr)
        << "the account button shows the member's avatar";
    auto *zoomIn = hud->findChild<QAbstractButton *>(QStringLiteral("island-map-zoom-in"));
    ASSERT_NE(zoomIn, nullptr);
    EXPECT_GT(zoomIn->mapTo(page, QPoint(0, 0)).y(), actions->geometry().bottom()) << "the zoom pair under the lane";
    EXPECT_EQ(hud->findChildren<IslandMapToolsMenu *>().size(), 1);

    // The map options: refresh, then the legend that cannot be chosen.
    VantrelSecondaryMenuButton *tools = account->toolsMenu()->menuButton();
    QTest::mouseClick(tools->button(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return tools->menu() && tools->menu()->isVisible(); }));
    auto *refreshRow = tools->menu()->findChild<VantrelSecondaryMenuRow *>(QStringLiteral("island-map-tools-refresh"));
    auto *legendRow = tools->menu()->findChild<VantrelSecondaryMenuRow *>(QStringLiteral("island-map-tools-legend"));
    ASSERT_TRUE(refreshRow && legendRow);
    EXPECT_TRUE(refreshRow->isEnabled());
    EXPECT_FALSE(legendRow->isEnabled());
    EXPECT_NE(legendRow->findChild<IslandMapLegend *>(), nullptr);
    EXPECT_LE(tools->menu()->width(), 320);
    settle(400);
    tools->menu()->grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/island_map_options_menu.png"));
    QTest::mouseClick(legendRow, Qt::LeftButton);
    EXPECT_NE(tools->menu(), nullptr) << "the legend is not an entry";
    int changes = 0;
    const auto counted = QObject::connect(map.get(), &IslandMapController::changed, [&] { ++changes; });
    QTest::mouseClick(refreshRow, Qt::LeftButton, {}, refreshRow->rect().center());
    ASSERT_TRUE(waitUntil([&] { return changes >= 2 && !map->state().refreshing; }, 15000)) << "刷新地图 reloads the map";
    QObject::disconnect(counted);
    EXPECT_EQ(map->state().status, IslandMapStatus::ready);

    // A manual refresh that fails for a moment says so briefly; one the service refuses stays as
    // the notice under the identity, with the last map still on screen.
    const QString mapPath = QStringLiteral("/users/me/island-map");
    service().script(QStringLiteral("GET"), mapPath, 503,
                     nlohmann::json{{"error", {{"code", "SERVICE_UNAVAILABLE"}, {"message", "scripted"}}}});
    page->refreshWithFeedback();
    ASSERT_TRUE(waitUntil([&] { return !page->snackMessage().isEmpty(); }, 10000)) << "a snack for a transient failure";
    EXPECT_EQ(page->findChild<IslandMapRefreshNotice *>(), nullptr);
    shot(QStringLiteral("island_map_refresh_snack.png"));
    service().script(QStringLiteral("GET"), mapPath, 403,
                     nlohmann::json{{"error", {{"code", "ISLAND_MAP_FORBIDDEN"}, {"message", "scripted"}}}});
    page->refreshWithFeedback();
    IslandMapRefreshNotice *notice = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (notice = page->findChild<IslandMapRefreshNotice *>()) && notice->isVisible(); },
                          10000));
    EXPECT_FALSE(notice->accessibleName().isEmpty());
    EXPECT_EQ(map->state().status, IslandMapStatus::ready) << "the last map stays";
    EXPECT_NE(page->canvas(), nullptr);
    settle(300);
    shot(QStringLiteral("island_map_refresh_notice.png"));
    page->refreshWithFeedback(); // answered normally again: the notice goes
    ASSERT_TRUE(waitUntil([&] { return !map->state().refreshing && !map->state().refreshFailure; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return page->findChild<IslandMapRefreshNotice *>() == nullptr; }));

    // The account menu opens over the map; 设置 opens the settings dialog.
    ASSERT_TRUE(waitUntil([&] { return (account = page->accountHud()) != nullptr; }));
    menu = account->accountMenu();
    QTest::mouseClick(menu->menuButton()->button(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return menu->menuButton()->menu() && menu->menuButton()->menu()->isVisible(); }));
    settle(400);
    shot(QStringLiteral("island_map_account_menu.png"));
    menu->menuButton()->menu()->grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/island_map_account_menu_card.png"));
    auto *settings = menu->menuButton()->menu()->findChild<VantrelSecondaryMenuRow *>(QStringLiteral("account-menu-settings"));
    ASSERT_NE(settings, nullptr);
    QTest::mouseClick(settings, Qt::LeftButton, {}, settings->rect().center());
    VantrelSettingsDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *found = top->findChild<VantrelSettingsDialog *>(); found && found->isVisible()) {
                dialog = found;
            } else if (auto *self = qobject_cast<VantrelSettingsDialog *>(top); self && self->isVisible()) {
                dialog = self;
            }
        }
        return dialog != nullptr;
    })) << "设置 opens the settings";
    dialog->close();
    ASSERT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));
    settle(300);

    // Compact (large text on a 1000 px window): the account button alone, the view controls across
    // the bottom with the options, and the identity without its count.
    VantrelTextScale::attach(window.get(), 1.5);
    window->resize(1000, 700);
    ASSERT_TRUE(waitUntil([&] { return page->accountHud() && !page->accountHud()->toolsMenu(); }));
    settle(600);
    hud = page->findChild<QWidget *>(QStringLiteral("island-map-visible-hud"));
    ASSERT_TRUE(waitUntil([&] {
        hud = page->findChild<QWidget *>(QStringLiteral("island-map-visible-hud"));
        return hud && hud->findChild<IslandMapViewControls *>();
    }));
    auto *controls = hud->findChild<IslandMapViewControls *>();
    ASSERT_NE(controls->toolsMenu(), nullptr);
    EXPECT_EQ(page->accountHud()->size(), QSize(64, 64));
    EXPECT_GT(controls->geometry().top(), page->height() / 2) << "across the bottom";
    EXPECT_EQ(hud->findChild<IslandMapLegend *>(), nullptr) << "no legend outside the options when compact";
    EXPECT_EQ(hud->findChild<VantrelText *>(QStringLiteral("island-map-summary")), nullptr);
    shot(QStringLiteral("island_map_compact.png"));

    // 退出登录 from the map signs out.
    page->accountHud()->accountMenu()->choose(QStringLiteral("signOut"));
    EXPECT_TRUE(waitUntil([&] { return location().startsWith(QStringLiteral("/login")); }, 10000))
        << location().toStdString();
}

} // namespace
