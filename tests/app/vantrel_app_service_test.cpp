/*
 * Runs the whole client against a scripted local service and checks which page it lands on, what
 * that page shows and which requests it sends. Replies are scripted and the user is signed in
 * before start(), because the client acts on both as it comes up. Navigation and loading go on in
 * the event loop, so their results are polled with waitUntil or settlesAt. The island cases work
 * through IslandHomePage, whose ready() is null until the home has opened. The update cases script
 * the release policy and follow the update controller; the restart cases expect stored preferences
 * to outlive the client.
 */
#include "app/routing/app_router.h"
#include "app/routing/app_router_provider.h"
#include "core/preferences/preferences_local_ui_preferences.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/controls/vantrel_tooltip.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "features/client_update/client_update_composition.h"
#include "features/client_update/domain/client_update_controller.h"
#include "features/client_update/presentation/update_required_page.h"
#include "features/default_island/presentation/no_default_island_page.h"
#include "features/default_island/presentation/onboarding_forms.h"
#include "features/island_home/controllers/island_home_state_controller.h"
#include "features/island_home/presentation/island_home_hud.h"
#include "features/island_home/presentation/island_home_modes.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_members/presentation/island_members_panel.h"
#include "features/island_proposals/presentation/build_proposals_panel.h"
#include "features/island_scene/presentation/island_scene_widget.h"
#include "features/island_sharing/presentation/island_sharing_panel.h"
#include "features/session/presentation/pages/auth_page.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/loaded_libraries.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

namespace {

// The whole client against the local service: the root, the router and the real session.
class VantrelAppServiceTest : public vantrel::test::AppServiceTest {
protected:
    // Brings up a client and then points root at its root object, in that order, since binding
    // belongs to the client just started. A test that needs a signed-in user or a scripted reply
    // must arrange it before the call. It may run several times in one test, provided the previous
    // client was ended with stopClient() or TearDown().
    void start(const QString &environment = QStringLiteral("local"))
    {
        startClient(QSize(), environment);
        root = &binding->root();
    }

    // Borrowed from binding and null until the first start(). After stopClient() it refers to the
    // client that was stopped, so it must not be used before the next start() sets it again.
    VantrelApp *root = nullptr;
};

TEST_F(VantrelAppServiceTest, ANewcomerLandsOnTheSignInPage)
{
    start();
    // From the start-up page the sign-in page carries "/" as its redirect target.
    EXPECT_TRUE(settlesAt(QStringLiteral("/login?redirect=%2F"))) << location().toStdString();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("汀澜屿 Vantrel"));
    EXPECT_TRUE(root->keepsTextChatCacheAlive());
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return window->findChild<AuthPage *>() != nullptr; }));
    const auto *veil = window->findChild<QWidget *>(QStringLiteral("island-travel-veil"));
    ASSERT_NE(veil, nullptr);
    EXPECT_FALSE(veil->isVisible()) << "no travel, no veil";
    // The fence is up while nobody is signed in; the signed-in case below expects the same call to
    // give false.
    EXPECT_TRUE(container->read<std::shared_ptr<AppRouter>>(appRouterProvider)->forcedAuthoringFence());
}

TEST_F(VantrelAppServiceTest, ASignedInUserIsTakenToTheDefaultIsland)
{
    signIn(QString::fromLatin1(vantrel::test::LocalService::sampleToken));
    start();
    EXPECT_TRUE(settlesAt(QStringLiteral("/islands/isl_tinglan_0001"))) << location().toStdString();
    IslandHomePage *page = nullptr;
    // The predicate stores what it finds, so page is set as a side effect of the wait. A timeout
    // leaves it null, and the ASSERT_NE further down stops the test before it is dereferenced.
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return (page = window->findChild<IslandHomePage *>()) != nullptr; }));
    EXPECT_FALSE(container->read<std::shared_ptr<AppRouter>>(appRouterProvider)->forcedAuthoringFence());

    // The island home is ready on the sample island; sign-out from the account menu takes the
    // user to sign-in.
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return page->ready() != nullptr; }, 10000))
        << "the default island opens its home";
    ASSERT_NE(page->ready(), nullptr);
    EXPECT_EQ(page->ready()->islandId(), QStringLiteral("isl_tinglan_0001"));
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return page->ready()->hud()->isVisible(); }, 10000));
    // The island's first frame needs neither the media engine, the scene world's web engine nor
    // the audio engine: they are loaded when first used.
    EXPECT_FALSE(vantrel::test::isSharedLibraryLoaded("libmpv.so"));
    // Loaded libraries belong to the process, not to the page, so these checks come before the
    // test opens a menu or a panel, and they also count what was loaded earlier in the same
    // process.
    EXPECT_FALSE(vantrel::test::isSharedLibraryLoaded("libQt6WebEngineCore.so"));
    EXPECT_FALSE(vantrel::test::isSharedLibraryLoaded("libvantrel_scene_world_engine"));
    EXPECT_FALSE(vantrel::test::isSharedLibraryLoaded("libQt6Multimedia.so"));
    EXPECT_FALSE(vantrel::test::isSharedLibraryLoaded("libvantrel_audio_engine"));
    settle(500); // the route's fade and the cover's exit
    shot("island_home_sample.png");
    // The ready home reads the island's growth once after its first frame.
    EXPECT_TRUE(vantrel::test::waitUntil(
        [&] { return !service().requests(QStringLiteral("GET"), QStringLiteral("/islands/isl_tinglan_0001/growth")).empty(); },
        10000));
    EXPECT_EQ(service().requests(QStringLiteral("GET"), QStringLiteral("/islands/isl_tinglan_0001/growth")).size(), 1u)
        << "a fresh profile is not read again";
    // With the window against the screen's right edge, the account menu and the rail's "more"
    // menu open whole on the screen, sign-out included; a pill's tooltip is the client's own.
    // Under Xvfb the screen with the open menu is kept as it shows.
    IslandHomeHud *hud = page->ready()->hud();
    const QRect screen = window->screen()->availableGeometry();
    window->resize(std::min(1000, screen.width()), std::min(720, screen.height()));
    // QRect::right() is the last column inside the rectangle, not the one after it, hence the + 1.
    // On a screen from 0 to 1279, right() + 1 is 1280 and a frame 1000 wide gets x = 280, covering
    // 280 to 1279. frameGeometry() counts the window's border, which would otherwise hang over the
    // edge.
    window->move(screen.right() + 1 - window->frameGeometry().width(), screen.top());
    settle(400);
    struct Menu {
        VantrelSecondaryMenuButton *button;
        const char *name;
    };
    for (const Menu menu : {Menu{hud->accountMenu(), "island_home_account_menu_at_screen_edge.png"},
                            Menu{hud->moreMenu(), "island_home_more_menu_at_screen_edge.png"}}) {
        SCOPED_TRACE(menu.name);
        ASSERT_NE(menu.button, nullptr);
        QTest::mouseClick(menu.button->button(), Qt::LeftButton);
        // menu() may be null before the menu has been opened, so the pointer is tested before its
        // visibility. The wait at the end of the loop accepts a null as well as a hidden menu.
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return menu.button->menu() && menu.button->menu()->isVisible(); }));
        settle(300);
        EXPECT_TRUE(screen.contains(menu.button->menu()->frameGeometry()))
            << "menu at " << menu.button->menu()->frameGeometry().x() << "," << menu.button->menu()->frameGeometry().y();
        screenShot(menu.name);
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            // No compositor runs under Xvfb: the card's corners are cut by its shape, so what
            // lies beneath shows there rather than black.
            const QImage shown = window->screen()->grabWindow(0).toImage();
            // frameGeometry() is in desktop coordinates, while the grabbed image starts at the
            // screen's own corner. With a screen at (1280, 0) and a menu at (2000, 40) the corner
            // becomes (720, 40); the pixel sampled is one further in on both axes, inside the cut
            // corner.
            const QPoint corner = menu.button->menu()->frameGeometry().topLeft() - window->screen()->geometry().topLeft();
            EXPECT_NE(shown.pixelColor(corner + QPoint(1, 1)), QColor(Qt::black));
        }
        QTest::keyClick(menu.button->menu(), Qt::Key_Escape);
        // The first menu has to be gone before the next button is clicked, because an open menu
        // could take that click for itself.
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return !menu.button->menu() || !menu.button->menu()->isVisible(); }));
    }
    EXPECT_TRUE(hud->accountMenuLabels().contains(QStringLiteral("退出登录"))) << hud->accountMenuLabels().join(',').toStdString();
    VantrelIconButton *pill = nullptr;
    // Keeps the first visible button that has a tooltip: once pill is set, the !pill test skips
    // the rest. Hidden buttons are left out because the pointer is moved onto the chosen one.
    for (VantrelIconButton *button : hud->findChildren<VantrelIconButton *>()) {
        if (!pill && button->isVisible() && !button->toolTip().isEmpty()) {
            pill = button;
        }
    }
    ASSERT_NE(pill, nullptr);
    auto *tooltips = window->findChild<VantrelTooltipHost *>();
    ASSERT_NE(tooltips, nullptr);
    QTest::mouseMove(pill, pill->rect().center());
    // Sending the help event directly spares the wait for Qt's hover delay. It carries the
    // position twice, relative to the pill and to the screen, and may live on the stack because
    // sendEvent() delivers it before returning and takes no ownership.
    QHelpEvent help(QEvent::ToolTip, pill->rect().center(), pill->mapToGlobal(pill->rect().center()));
    QApplication::sendEvent(pill, &help);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return tooltips->shown() != nullptr; }));
    EXPECT_EQ(tooltips->shownText(), pill->toolTip());
    settle(200);
    screenShot("island_home_tooltip_at_screen_edge.png");
    tooltips->hide();
    window->resize(1280, 800);
    window->move(screen.topLeft());

    // The members entry of the more menu opens the members panel of the island.
    page->ready()->openPanel(IslandHudPanelKind::members);
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return page->findChild<IslandMembersPanel *>() != nullptr; }));
    shot("island_home_members.png");
    // Every mounted panel opens with its own content, never the placeholder.
    const auto opensWith = [&](IslandHudPanelKind kind, const char *name, auto isContent) {
        page->ready()->openPanel(kind);
        // isContent is polled because a panel's content may arrive after openPanel() returns. The
        // placeholder is then checked by itself, since finding the content would not prove the
        // placeholder absent.
        EXPECT_TRUE(vantrel::test::waitUntil(isContent)) << name;
        EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("island-hud-panel-placeholder")), nullptr) << name;
        settle(400); // the panel's entry motion
        this->shot(QString::fromLatin1(name));
    };
    opensWith(IslandHudPanelKind::buildProposals, "island_home_proposals.png",
              [&] { return page->findChild<BuildProposalsPanel *>() != nullptr; });
    opensWith(IslandHudPanelKind::sharing, "island_home_sharing.png",
              [&] { return page->findChild<IslandSharingPanel *>() != nullptr; });
    page->ready()->closePanel();
    page->ready()->hud()->chooseAccountEntry(QStringLiteral("signOut"));
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return location().startsWith(QStringLiteral("/login")); }, 10000))
        << location().toStdString();
}

// The snapshot read decides the home: a refused read gives the forbidden panel, a failing one the
// unavailable panel; the panel's retry reads again and opens the home.
TEST_F(VantrelAppServiceTest, AFailingSnapshotReadShowsItsRecoveryPanel)
{
    const struct {
        int status;
        IslandHomeStatus shown;
    } cases[] = {{403, IslandHomeStatus::forbidden}, {500, IslandHomeStatus::unavailable}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        service().reset();
        // The refusal is scripted once and has to be used up by the first read: the retry below
        // asks again and is expected to open the home, which a lasting refusal would prevent.
        service().script(QStringLiteral("GET"), QStringLiteral("/islands/isl_tinglan_0001/snapshot"), c.status,
                         nlohmann::json::parse(R"({"message":"scripted"})"));
        signIn(QString::fromLatin1(vantrel::test::LocalService::sampleToken));
        start();
        EXPECT_TRUE(settlesAt(QStringLiteral("/islands/isl_tinglan_0001"))) << location().toStdString();
        IslandHomePage *page = nullptr;
        ASSERT_TRUE(vantrel::test::waitUntil(
            [&] {
                page = window->findChild<IslandHomePage *>();
                return page && page->stateController()->state().status == c.shown;
            },
            10000))
            << (page ? islandHomeStatusName(page->stateController()->state().status).toStdString() : "no page");
        EXPECT_EQ(page->ready(), nullptr);
        EXPECT_FALSE(service().requests(QStringLiteral("GET"), QStringLiteral("/islands/isl_tinglan_0001/snapshot")).empty());
        page->stateController()->retry();
        EXPECT_TRUE(vantrel::test::waitUntil([&] { return page->ready() != nullptr; }, 10000))
            << islandHomeStatusName(page->stateController()->state().status).toStdString();
        // Ends this pass's client before the next start(). GoogleTest calls TearDown() again after
        // the body, so after the last pass it runs twice in a row and has to bear that.
        TearDown();
    }
}

// A user without a default island creates one on the onboarding page and lands on its home.
TEST_F(VantrelAppServiceTest, AUserWithoutAnIslandCreatesOneAndLandsOnIt)
{
    signIn(QStringLiteral("vantrel-second-token"));
    start();
    EXPECT_TRUE(settlesAt(QStringLiteral("/onboarding/default-island"))) << location().toStdString();
    NoDefaultIslandPage *onboarding = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return (onboarding = window->findChild<NoDefaultIslandPage *>()) != nullptr; }));
    onboarding->createSection()->click();
    // The two spaces on either side are there to be trimmed: the request checked at the end
    // carries the bare three-character name.
    onboarding->createForm()->nameField()->setText(QStringLiteral("  晨雾岛  "));
    onboarding->createForm()->submitButton()->click();
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return location().startsWith(QStringLiteral("/islands/isl_")); }, 10000))
        << location().toStdString();
    IslandHomePage *page = nullptr;
    EXPECT_TRUE(vantrel::test::waitUntil(
        [&] { return (page = window->findChild<IslandHomePage *>()) != nullptr && page->ready() != nullptr; }, 10000))
        << "the created island opens its home";
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->ready(), nullptr) << islandHomeStatusName(page->stateController()->state().status).toStdString()
                                      << " " << page->stateController()->state().message.value_or(QString()).toStdString();
    EXPECT_EQ(QStringLiteral("/islands/") + page->ready()->islandId(), location());
    EXPECT_NE(page->ready()->hud()->findChild<QWidget *>(QStringLiteral("island-hud-button-creation")), nullptr)
        << "the owner of the new island gets the creation panel on the rail";
    const auto creates = service().requests(QStringLiteral("POST"), QStringLiteral("/islands"));
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0]["body"]["name"], "晨雾岛");
}

// The home's two modes in the whole client: the build panel puts the scene in build mode and the
// build navigation's finish leaves it; voice priority trims the rail and is restored at the next
// start of the client.
TEST_F(VantrelAppServiceTest, TheModesReachTheSceneAndVoicePrioritySurvivesARestart)
{
    signIn(QStringLiteral("vantrel-second-token"));
    start();
    NoDefaultIslandPage *onboarding = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return (onboarding = window->findChild<NoDefaultIslandPage *>()) != nullptr; }, 10000));
    onboarding->createSection()->click();
    onboarding->createForm()->nameField()->setText(QStringLiteral("晨雾岛"));
    onboarding->createForm()->submitButton()->click();
    IslandHomePage *page = nullptr;
    // Both lambdas hold page by reference. After the restart the old page is gone with its client,
    // and calling homeIsReady() again is what points page at the new one; railKeys() then reads
    // from that home.
    const auto homeIsReady = [&] {
        return vantrel::test::waitUntil(
            [&] { return (page = window->findChild<IslandHomePage *>()) != nullptr && page->ready() != nullptr; }, 10000);
    };
    ASSERT_TRUE(homeIsReady());
    const auto railKeys = [&] {
        return page->ready()->hud()->railButtonKeys();
    };
    auto *scene = page->ready()->findChild<IslandSceneWidget *>();
    ASSERT_NE(scene, nullptr);
    EXPECT_FALSE(scene->buildMode());

    page->ready()->modes()->selectPanel(IslandHudPanelKind::build);
    // Checked without a wait: selecting the panel has to switch the scene before selectPanel()
    // returns, and the finish button's click() has to undo it in the same way.
    EXPECT_TRUE(scene->buildMode()) << "the owner's scene enters build mode";
    EXPECT_EQ(page->ready()->selectedKind(), IslandHudPanelKind::build);
    page->ready()->hud()->rail()->findChild<QAbstractButton *>(QStringLiteral("island-build-finish-button"))->click();
    EXPECT_FALSE(scene->buildMode());
    EXPECT_EQ(page->ready()->selectedKind(), std::nullopt);

    page->ready()->hud()->chooseMoreEntry(QStringLiteral("voice"));
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return page->ready()->modes()->voicePriorityOn(); }, 10000));
    // Voice priority keeps the voice rooms' entry on the rail.
    const QStringList voiceRail{QStringLiteral("island-hud-button-voiceRooms")};
    EXPECT_EQ(railKeys(), voiceRail);
    // The stored value is awaited before the stop, since the write may still be on its way when
    // voicePriorityOn() turns true; a restart without it would have nothing to restore.
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return prefs->peek(QStringLiteral("vantrel.ui.voicePriorityMode")).has_value(); }, 10000));

    // Copied out while the page lives, because stopClient() takes it down.
    const QString island = QStringLiteral("/islands/") + page->ready()->islandId();
    stopClient();
    start();
    // The created island became the user's default: the next start lands on it.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return location() == island; }, 10000)) << location().toStdString();
    ASSERT_TRUE(homeIsReady()) << location().toStdString();
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return railKeys() == voiceRail; }, 10000))
        << railKeys().join(u',').toStdString();
    EXPECT_NE(page->ready()->hud()->findChild<QWidget *>(QStringLiteral("island-hud-notice-voice-priority")), nullptr);
}

TEST_F(VantrelAppServiceTest, ARequiredUpdateHoldsTheClientOnTheUpdatePage)
{
    // 426 is HTTP's Upgrade Required. The reply is scripted before start() because the update
    // check is part of coming up, and start() is given staging instead of the default local.
    service().script(QStringLiteral("GET"), QStringLiteral("/client-release-policy"), 426,
                     {{"code", "CLIENT_UPGRADE_REQUIRED"}, {"message", "old"}});
    start(QStringLiteral("staging"));
    EXPECT_TRUE(settlesAt(QStringLiteral("/update-required"))) << location().toStdString();
    const auto update = container->read<std::shared_ptr<ClientUpdateController>>(clientUpdateControllerProvider);
    EXPECT_EQ(update->state().phase, ClientUpdatePhase::required);
    EXPECT_FALSE(root->keepsTextChatCacheAlive());
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return window->findChild<UpdateRequiredPage *>() != nullptr; }));
    EXPECT_TRUE(service().requests(QStringLiteral("GET"), QStringLiteral("/users/me")).empty())
        << "the session is not started while an update is required";
}

TEST_F(VantrelAppServiceTest, AFailedUpdateCheckShowsTheGateWhoseRetryIsTheWayPast)
{
    service().script(QStringLiteral("GET"), QStringLiteral("/client-release-policy"), 503,
                     {{"code", "SERVICE_UNAVAILABLE"}, {"message", "down"}});
    start(QStringLiteral("staging"));
    const auto update = container->read<std::shared_ptr<ClientUpdateController>>(clientUpdateControllerProvider);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return update->state().phase == ClientUpdatePhase::error; }));
    // A failed check counts neither as passed nor as a required update: the client stays at the
    // start location, with no redirect to sign-in or to /update-required.
    EXPECT_EQ(location(), QStringLiteral("/"));
    // The start-up content shows the gate's error, not an endless wait.
    QPushButton *retry = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        // More than one widget may carry this name, so all are searched and one with a visible
        // button counts. retry is null until then, which keeps the poll going.
        const auto errors = window->findChildren<QWidget *>(QStringLiteral("client-update-error"));
        for (QWidget *error : errors) {
            if (auto *button = error->findChild<QPushButton *>(QStringLiteral("gate-action")); button && button->isVisible()) {
                retry = button;
            }
        }
        return retry != nullptr;
    }));
    EXPECT_EQ(retry->text(), QStringLiteral("重新检查"));
    // The failure was scripted for the first check, so asking again gets through and the client
    // goes on to sign-in as it does for a newcomer.
    retry->click();
    EXPECT_TRUE(settlesAt(QStringLiteral("/login?redirect=%2F"))) << location().toStdString();
}

TEST_F(VantrelAppServiceTest, TheRecommendationBannerGoesAtOnceWhenDismissed)
{
    // nlohmann::json reads a brace list of pairs that start with a string as an object. Build 2 is
    // on offer while build 1 is the minimum, and the scene contract is 3 in both, so the update is
    // offered and not required. The address comes from the client's own function, so the two
    // cannot drift apart.
    const nlohmann::json policy{
        {"data",
         {{"decision", "update_available"},
          {"platform", "windows"},
          {"minimum", {{"version", "0.1.0"}, {"buildNumber", 1}, {"sceneContractVersion", 3}}},
          {"target", {{"version", "0.2.0"}, {"buildNumber", 2}, {"sceneContractVersion", 3}}},
          {"action", {{"type", "open_download_page"}, {"url", clientDownloadPageUrl().toStdString()}}}}}};
    service().script(QStringLiteral("GET"), QStringLiteral("/client-release-policy"), 200, policy);
    start(QStringLiteral("staging"));
    const auto update = container->read<std::shared_ptr<ClientUpdateController>>(clientUpdateControllerProvider);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return update->state().phase == ClientUpdatePhase::recommended; }));
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return root->recommendationBanner() != nullptr; }));
    EXPECT_TRUE(root->keepsTextChatCacheAlive());

    update->dismissRecommendation();
    // Dismissal hides the banner but leaves the phase at recommended, so the phase alone does not
    // tell whether a banner is up. The banner is checked without a wait, as it has to go within
    // dismissRecommendation().
    EXPECT_EQ(update->state().phase, ClientUpdatePhase::recommended);
    EXPECT_EQ(root->recommendationBanner(), nullptr);
}

// The open side panel is remembered on the device for the signed-in user and the island, and
// the next start of the client reopens it.
TEST_F(VantrelAppServiceTest, TheOpenPanelIsReopenedAfterARestart)
{
    signIn(QString::fromLatin1(vantrel::test::LocalService::sampleToken));
    // Waits for an opened home and gives null on timeout. The pointer belongs to the page of the
    // running client, so it has to be fetched again after a restart, as is done below.
    const auto homeReady = [this]() -> IslandHomeReady * {
        IslandHomePage *page = nullptr;
        const bool ready = vantrel::test::waitUntil(
            [&] { return (page = window->findChild<IslandHomePage *>()) != nullptr && page->ready() != nullptr; }, 10000);
        return ready ? page->ready() : nullptr;
    };
    start();
    EXPECT_TRUE(settlesAt(QStringLiteral("/islands/isl_tinglan_0001"))) << location().toStdString();
    IslandHomeReady *home = homeReady();
    ASSERT_NE(home, nullptr);
    home->openPanel(IslandHudPanelKind::members);
    const QString key = QString::fromLatin1(PreferencesLocalUiPreferences::islandWorkspaceKey);
    // Waiting for the key proves that the choice has reached the preferences; stopping earlier
    // could lose it.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return prefs->peek(key).has_value(); }, 5000)) << "the panel is kept";

    stopClient();
    start();
    EXPECT_TRUE(settlesAt(QStringLiteral("/islands/isl_tinglan_0001"))) << location().toStdString();
    home = homeReady();
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return home->selectedKind() == IslandHudPanelKind::members; }, 10000))
        << "the restarted client reopens the members panel";
}

} // namespace
