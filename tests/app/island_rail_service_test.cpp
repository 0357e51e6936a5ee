// The island home's rail panels and the onboarding page against the local service, through the
// whole client: the sample world's owner, its my-islands panel, and a user without a default
// island joining one by its member invite code; the secondary menus kept inside the window.

#include "app/routing/app_router.h"
#include "core/routing/route_frame.h"
#include "core/routing/route_match.h"
#include "core/routing/vantrel_router.h"
#include "design/hud/vantrel_hud_paint_cache.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "features/island_home/presentation/island_home_routes.h"
#include "features/default_island/presentation/no_default_island_page.h"
#include "features/default_island/presentation/onboarding_forms.h"
#include "features/default_island/presentation/startup_resolver_page.h"
#include "features/island_home/controllers/island_membership_projection.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_status_panel.h"
#include "features/island_scene/presentation/canvas/island_scene_canvas.h"
#include "features/island_scene/presentation/island_scene_widget.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_sharing/presentation/island_sharing_panel.h"
#include "features/island_sharing/presentation/my_islands_panel.h"
#include "features/islands/controllers/my_islands_providers.h"
#include "features/island_members/island_members_providers.h"
#include "features/islands/recovery/island_snapshot_recovery_providers.h"
#include "features/islands/snapshot/island_snapshot_seed.h"
#include "features/reports/presentation/report_dialogs.h"
#include "features/session/session_controller_provider.h"
#include "features/voice_rooms/presentation/settings/vantrel_settings_dialog.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

namespace {

class IslandRailServiceTest : public vantrel::test::AppServiceTest {};

// The sample world spells the owner's role in lower case ("owner"); the role of the default
// island (whose entry reads no island list) still comes through, and with it link management.
TEST_F(IslandRailServiceTest, TheOwnerOfTheDefaultIslandManagesItsShareLink)
{
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_TRUE(settlesAt(QStringLiteral("/islands/isl_tinglan_0001"))) << location().toStdString();
    IslandHomePage *page = readyHome(QStringLiteral("isl_tinglan_0001"));
    ASSERT_NE(page, nullptr);
    EXPECT_NE(page->ready()->hud()->findChild<QWidget *>(QStringLiteral("island-hud-button-creation")), nullptr)
        << "the owner of the default island gets the creation button on the rail";
    // The home watches the membership projection of the island: the members controller's view
    // of the viewer's own membership, as the service spells it.
    EXPECT_TRUE(vantrel::test::waitUntil(
        [&] {
            const auto *projection = container->readIfExists(islandMembershipProjectionProvider(QStringLiteral("isl_tinglan_0001")));
            return projection && projection->role == QStringLiteral("owner") &&
                   projection->currentMemberId == QStringLiteral("mem_tl_demo");
        },
        10000));
    page->ready()->openPanel(IslandHudPanelKind::sharing);
    EXPECT_TRUE(vantrel::test::waitUntil(
        [&] {
            auto *panel = page->findChild<IslandSharingPanel *>();
            return panel && (panel->findChild<QWidget *>(QStringLiteral("share-link-rotate")) ||
                             panel->findChild<QWidget *>(QStringLiteral("share-link-enable-button")));
        },
        10000))
        << "the owner gets the link management of the sharing panel";
    // The scene inside the live island's host keeps clear of the HUD: its canvas learns the
    // HUD's insets and the open panel.
    auto *scene = page->findChild<IslandSceneWidget *>();
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(vantrel::test::waitUntil(
        [&] {
            const VantrelHudViewportLayout &hud = scene->canvas()->hudViewportLayout();
            return hud.sidePanelOpen && hud.topInset >= 16 + 64 + 8 && hud.sidePanelRect;
        },
        5000))
        << "the scene's overlays get the HUD's insets";
    EXPECT_FALSE(service().requests(QStringLiteral("GET"), QStringLiteral("/islands/isl_tinglan_0001/share-link")).empty());
    settle(400);
    shot("rail_sharing_owner.png");
}

// With the window's right edge well inside the screen (here the window stands mostly off the
// screen's left side), the rail's "更多" menu and the account menu still open inside the window.
TEST_F(IslandRailServiceTest, TheSecondaryMenusOpenInsideTheWindow)
{
    startAs(vantrel::test::LocalService::sampleToken);
    IslandHomePage *page = readyHome(QStringLiteral("isl_tinglan_0001"));
    ASSERT_NE(page, nullptr);
    window->move(400 - window->width(), 0);
    settle(400);
    ASSERT_LT(window->geometry().right(), window->screen()->availableGeometry().right() - 300)
        << "the screen reaches well past the window";
    for (const QString &key : {QStringLiteral("account-help-menu-button"), QStringLiteral("island-hud-button-more")}) {
        auto *button = window->findChild<VantrelSecondaryMenuButton *>(key);
        ASSERT_NE(button, nullptr) << key.toStdString();
        QTest::mouseClick(button->button(), Qt::LeftButton);
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return button->menu() && button->menu()->isVisible(); }))
            << key.toStdString();
        settle(250);
        const QRect menu = button->menu()->frameGeometry();
        const QRect inside = window->geometry();
        EXPECT_TRUE(inside.contains(menu)) << key.toStdString() << ": menu " << menu.x() << "," << menu.y() << " "
                                           << menu.width() << "x" << menu.height() << " in " << inside.width() << "x"
                                           << inside.height();
        // The whole screen: the menu is a window of its own.
        window->screen()->grabWindow(0).save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/menu_narrow_")
                                             + key + QStringLiteral(".png"));
        QTest::keyClick(button->menu(), Qt::Key_Escape);
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return !button->menu() || !button->menu()->isVisible(); }));
        settle(150);
    }
}

// The home's snapshot read admits the user only on their own, active membership, and only once
// the island's scene is as new as the snapshot: a refused snapshot feeds no controller and leaves
// nothing in the island's seed for the controllers made later.
TEST_F(IslandRailServiceTest, TheSnapshotReadAdmitsAndSyncsTheSceneBeforeItFeedsAnything)
{
    const QString island = QStringLiteral("isl_tinglan_0001");
    const auto read = service().send("GET", QStringLiteral("/islands/isl_tinglan_0001/snapshot"), {},
                                     {{"Authorization", QByteArray("Bearer ") + vantrel::test::LocalService::sampleToken}});
    ASSERT_EQ(read.status, 200);
    const nlohmann::json served = read.json();
    ASSERT_TRUE(served["data"]["snapshot"]["sceneVersion"].is_number_integer()) << served.dump().substr(0, 400);
    struct Case {
        const char *name;
        std::function<void(nlohmann::json &)> edit;
        const char *panel;
    };
    const Case cases[] = {
        {"a membership that is not active",
         [](nlohmann::json &snapshot) { snapshot["membership"]["status"] = "SUSPENDED"; }, "island-home-forbidden"},
        {"another user's membership",
         [](nlohmann::json &snapshot) { snapshot["membership"]["user"]["id"] = "usr_demo_0003"; },
         "island-home-forbidden"},
        {"a scene version the scene cannot reach",
         [](nlohmann::json &snapshot) { snapshot["sceneVersion"] = snapshot["sceneVersion"].get<int>() + 100000; },
         "island-home-unavailable"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        nlohmann::json body = served;
        c.edit(body["data"]["snapshot"]);
        service().script({.method = QStringLiteral("GET"), .path = QStringLiteral("/islands/isl_tinglan_0001/snapshot"),
                          .body = body, .times = 0});
        startAs(vantrel::test::LocalService::sampleToken);
        ASSERT_TRUE(vantrel::test::waitUntil(
            [&] { return window->findChild<QWidget *>(QString::fromLatin1(c.panel)) != nullptr; }, 15000));
        auto *seed = container->readIfExists(islandHomeSnapshotSeedProvider(island));
        EXPECT_TRUE(!seed || !*seed || !(*seed)->snapshot()) << "nothing is offered from a refused snapshot";
        auto *members = container->readIfExists(islandMembersControllerProvider(island));
        EXPECT_TRUE(!members || !*members || (*members)->state().members.isEmpty())
            << "no controller took the refused snapshot's members";
        stopClient();
    }
}

// A landing island that cannot be entered traps nobody: "返回入口" leaves it for the archipelago
// map (the entry "/" would only lead back to it), the card offers the user's other islands, and
// the sign-out works from it.
TEST_F(IslandRailServiceTest, AnUnavailableLandingIslandLeadsToTheMapOtherIslandsAndSignOut)
{
    const auto read = service().send("GET", QStringLiteral("/islands/isl_tinglan_0001/snapshot"), {},
                                     {{"Authorization", QByteArray("Bearer ") + vantrel::test::LocalService::sampleToken}});
    ASSERT_EQ(read.status, 200);
    nlohmann::json body = read.json();
    body["data"]["snapshot"]["sceneVersion"] = body["data"]["snapshot"]["sceneVersion"].get<int>() + 100000;
    service().script({.method = QStringLiteral("GET"), .path = QStringLiteral("/islands/isl_tinglan_0001/snapshot"),
                      .body = body, .times = 0});
    startAs(vantrel::test::LocalService::sampleToken);
    const auto panel = [&]() -> QWidget * {
        QWidget *shownPanel = nullptr;
        vantrel::test::waitUntil([&] {
            shownPanel = window->findChild<QWidget *>(QStringLiteral("island-home-unavailable"));
            return shownPanel && shownPanel->isVisible();
        }, 15000);
        return shownPanel;
    };
    const auto button = [&](QWidget *root, const QString &key) -> QAbstractButton * {
        QAbstractButton *found = nullptr;
        vantrel::test::waitUntil([&] {
            found = root ? root->findChild<QAbstractButton *>(key) : nullptr;
            return found && found->isVisible();
        }, 10000);
        return found;
    };
    QWidget *card = panel();
    ASSERT_NE(card, nullptr);
    ASSERT_NE(button(card, QStringLiteral("island-home-recovery-island-isl_yunqiao_0002")), nullptr)
        << "the card offers the user's other islands";
    for (const char *key : {"island-home-recovery-island-isl_shiguang_0003", "island-home-recovery-island-isl_haiwu_0004",
                            "island-home-recovery-sign-out"}) {
        EXPECT_NE(card->findChild<QAbstractButton *>(QString::fromLatin1(key)), nullptr) << key;
    }
    EXPECT_EQ(card->findChild<QAbstractButton *>(QStringLiteral("island-home-recovery-island-isl_tinglan_0001")), nullptr);
    EXPECT_EQ(card->findChild<QAbstractButton *>(QStringLiteral("island-home-recovery-island-isl_nanfeng_0006")), nullptr)
        << "an island the user left is not offered";
    settle(400);
    shot(QStringLiteral("island_unavailable_ways_off.png"));

    QTest::mouseClick(button(card, QStringLiteral("island-home-recovery-secondary")), Qt::LeftButton);
    EXPECT_TRUE(settlesAt(QStringLiteral("/island-map"))) << "返回入口 leaves the island: " << location().toStdString();
    settle(600);
    shot(QStringLiteral("island_unavailable_back_to_entry.png"));

    router().go(QStringLiteral("/islands/isl_tinglan_0001"));
    card = panel();
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(button(card, QStringLiteral("island-home-recovery-island-isl_yunqiao_0002")), Qt::LeftButton);
    EXPECT_NE(readyHome(QStringLiteral("isl_yunqiao_0002")), nullptr) << "another island of the user opens";

    router().go(QStringLiteral("/islands/isl_tinglan_0001"));
    card = panel();
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(button(card, QStringLiteral("island-home-recovery-sign-out")), Qt::LeftButton);
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return location().startsWith(QStringLiteral("/login")); }, 15000))
        << "signed out from the card: " << location().toStdString();
    settle(400);
    shot(QStringLiteral("island_unavailable_signed_out.png"));
}

// The HUD over the moving water (top lane, rail, notice lane) is blended from its last painting
// on the scene's frames: frames go by and none of its pieces is painted again.
TEST_F(IslandRailServiceTest, TheWatersFramesDoNotRepaintTheHudOverIt)
{
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_TRUE(settlesAt(QStringLiteral("/islands/isl_tinglan_0001"))) << location().toStdString();
    ASSERT_NE(readyHome(QStringLiteral("isl_tinglan_0001")), nullptr);
    IslandSceneShell *shell = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        for (IslandSceneShell *candidate : window->findChildren<IslandSceneShell *>()) {
            if (candidate->isVisible() && candidate->paintedFrames() > 2) {
                shell = candidate;
            }
        }
        return shell != nullptr;
    }, 20000));
    QList<VantrelHudPaintCache *> caches;
    for (const char *name : {"island-hud-top-bar", "island-hud-button-rail", "island-hud-notice-lane"}) {
        auto *piece = window->findChild<QWidget *>(QString::fromLatin1(name));
        ASSERT_NE(piece, nullptr) << name;
        auto *cache = qobject_cast<VantrelHudPaintCache *>(piece->graphicsEffect());
        ASSERT_NE(cache, nullptr) << name;
        caches.append(cache);
    }
    const auto paintings = [&caches] {
        QList<int> counts;
        for (const VantrelHudPaintCache *cache : caches) {
            counts.append(cache->paintings());
        }
        return counts;
    };
    const auto framesGoBy = [shell](int count) {
        const int from = shell->paintedFrames();
        return vantrel::test::waitUntil([&] { return shell->paintedFrames() >= from + count; }, 60000);
    };
    // Past the first frames (and what the first reads bring to the HUD), then ten frames of the
    // water: a piece painted with each would be painted ten times; a late change of a piece once.
    ASSERT_TRUE(framesGoBy(10)) << "the water moves: frames keep coming";
    const QList<int> settled = paintings();
    ASSERT_TRUE(framesGoBy(10));
    const QList<int> after = paintings();
    for (qsizetype i = 0; i < caches.size(); ++i) {
        EXPECT_LE(after[i] - settled[i], 1) << "frames of the water repainted " << caches[i]->parent()->objectName().toStdString();
    }
    EXPECT_GE(settled.value(1), 1) << "the rail was painted at all";
}

// The my-islands rail panel lists the user's islands; choosing another one goes to its home.
// The frame of the routed pages as the island page uses it, recording what it is asked.
class RecordingFrame final : public RouteFrame {
public:
    IslandEntryReports bindIslandEntry(const QWidget *, const QString &) override { return {}; }
    void enterIsland(const QString &) override {}
    QCoro::Task<bool> leaveIsland(const RouteMatch &) override { co_return true; }
    void invalidateAuthoring(bool clearWorkspace) override { invalidations.push_back(clearWorkspace); }
    std::vector<bool> invalidations;
};

// The island page built by the client's own route, for an island the user has left: it shows
// the forbidden panel and lets go of the unfinished authoring workspace through its frame.
TEST_F(IslandRailServiceTest, AForbiddenIslandInvalidatesTheAuthoringGuard)
{
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_TRUE(settlesAt(QStringLiteral("/islands/isl_tinglan_0001"))) << location().toStdString();
    const QList<RouteDefinition> routes = container->read(islandHomeRoutesProvider.handle());
    const auto route = std::find_if(routes.begin(), routes.end(),
                                    [](const RouteDefinition &r) { return r.pattern == u"/islands/:islandId"; });
    ASSERT_NE(route, routes.end());
    RouteMatch match{.pattern = route->pattern,
                     .location = QStringLiteral("/islands/isl_nanfeng_0006"), // a membership that is LEFT
                     .path = QStringLiteral("/islands/isl_nanfeng_0006"),
                     .params = {{QStringLiteral("islandId"), QStringLiteral("isl_nanfeng_0006")}}};
    RecordingFrame frame;
    std::unique_ptr<QWidget> page(route->build({.match = match, .router = router(), .frame = frame}));
    ASSERT_NE(page, nullptr);
    page->resize(1024, 700);
    page->show();
    ASSERT_TRUE(vantrel::test::waitUntil(
        [&] { return page->findChild<QWidget *>(QStringLiteral("island-home-forbidden")) != nullptr; }, 10000));
    EXPECT_EQ(frame.invalidations, std::vector<bool>{true}) << "the guard let go of the workspace, once";
}

TEST_F(IslandRailServiceTest, MyIslandsListsTheIslandsAndChoosingOneGoesThere)
{
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_TRUE(settlesAt(QStringLiteral("/islands/isl_tinglan_0001"))) << location().toStdString();
    IslandHomePage *page = readyHome(QStringLiteral("isl_tinglan_0001"));
    ASSERT_NE(page, nullptr);
    // The start-up cover holds the pages' input until the island's first frame is drawn, which
    // on a busy machine comes well after the home is ready: the clicks below wait for it to lift.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return page->isEnabled(); }, 30000)) << "the start-up cover lifts";
    page->ready()->openPanel(IslandHudPanelKind::myIslands);
    MyIslandsPanel *panel = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil(
        [&] {
            panel = page->findChild<MyIslandsPanel *>();
            return panel && panel->findChild<QWidget *>(QStringLiteral("my-island-isl_yunqiao_0002"));
        },
        10000))
        << "the panel lists the islands read from the service";
    for (const char *id : {"isl_tinglan_0001", "isl_shiguang_0003", "isl_haiwu_0004"}) {
        EXPECT_NE(panel->findChild<QWidget *>(QStringLiteral("my-island-") + QString::fromLatin1(id)), nullptr) << id;
    }
    EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("island-hud-panel-placeholder")), nullptr);
    settle(400);
    shot("rail_my_islands.png");

    // Its settings button opens the settings dialog over the island, at the account section.
    auto *settingsButton = panel->findChild<QAbstractButton *>(QStringLiteral("my-islands-profile-button"));
    ASSERT_NE(settingsButton, nullptr);
    settingsButton->click();
    VantrelSettingsDialog *settings = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        settings = window->findChild<VantrelSettingsDialog *>();
        return settings && settings->isVisible();
    })) << "the settings dialog opens";
    EXPECT_EQ(settings->section(), VantrelSettingsSection::account);
    EXPECT_EQ(location(), QStringLiteral("/islands/isl_tinglan_0001")) << "the island stays under the dialog";
    const QPointer<VantrelSettingsDialog> open(settings);
    auto *closeSettings = settings->findChild<QAbstractButton *>(QStringLiteral("settings-close"));
    ASSERT_NE(closeSettings, nullptr);
    closeSettings->click();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !open || !open->isVisible(); }));

    // The pin of another island makes it the default island: the account setting is written and
    // the session and the list follow in place.
    auto *pin = panel->findChild<QAbstractButton *>(QStringLiteral("set-default-island-isl_shiguang_0003"));
    ASSERT_NE(pin, nullptr);
    pin->click();
    const auto session = container->read<std::shared_ptr<SessionController>>(sessionControllerProvider);
    EXPECT_TRUE(vantrel::test::waitUntil(
        [&] {
            const auto &user = session->state().currentUser;
            return user && user->defaultIsland && user->defaultIsland->id == QLatin1String("isl_shiguang_0003");
        },
        10000))
        << "the session's default island follows the switch";
    const auto patches = service().requests(QStringLiteral("PATCH"), QStringLiteral("/users/me/default-island"));
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0]["body"]["islandId"], "isl_shiguang_0003");
    EXPECT_EQ(location(), QStringLiteral("/islands/isl_tinglan_0001")) << "making an island the default does not leave";

    QWidget *line = panel->findChild<QWidget *>(QStringLiteral("my-island-isl_yunqiao_0002"));
    const QPointF at = QPointF(line->rect().center());
    QMouseEvent press(QEvent::MouseButtonPress, at, line->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, line->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(line, &press);
    QApplication::sendEvent(line, &release);
    EXPECT_TRUE(settlesAt(QStringLiteral("/islands/isl_yunqiao_0002"))) << location().toStdString();
    EXPECT_NE(readyHome(QStringLiteral("isl_yunqiao_0002")), nullptr) << "the chosen island opens its home";
}

// The status panel shows the island's live figures (the growth score with one decimal), no data
// line for a full summary and the feedback button; a rename there reaches the HUD's name at once.
TEST_F(IslandRailServiceTest, TheStatusPanelShowsTheLiveFiguresAndARenameReachesTheHud)
{
    startAs(vantrel::test::LocalService::sampleToken);
    IslandHomePage *page = readyHome(QStringLiteral("isl_tinglan_0001"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return page->isEnabled(); }, 30000)) << "the start-up cover lifts";
    page->ready()->openPanel(IslandHudPanelKind::status);
    IslandStatusPanel *panel = nullptr;
    const auto members = container->read(islandMembersControllerProvider(QStringLiteral("isl_tinglan_0001")));
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        panel = page->findChild<IslandStatusPanel *>();
        return panel && panel->findChild<QWidget *>(QStringLiteral("island-status-growth")) && members->state().showsContent();
    }, 10000)) << "the ready home's panel has the growth line";
    settle(300);
    shot("status_panel.png");
    const auto *growth = panel->findChild<QWidget *>(QStringLiteral("island-status-growth"));
    const QString score = growth->accessibleName().section(QStringLiteral("："), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d$")).match(score).hasMatch()) << score.toStdString();
    EXPECT_GE(score.toDouble(), 20.0);
    EXPECT_EQ(panel->findChild<QWidget *>(QStringLiteral("island-status-data")), nullptr) << "a full summary";
    EXPECT_EQ(panel->findChild<QWidget *>(QStringLiteral("island-visual-state-message")), nullptr)
        << "the layout is read: no message";
    auto *feedback = panel->findChild<ReportFeedbackButton *>();
    ASSERT_NE(feedback, nullptr) << "the feedback button";
    feedback->click();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return feedback->dialog() && feedback->dialog()->isVisible(); }));
    feedback->dialog()->close();

    const QPointer<IslandRenameDialog> rename = panel->openRenameDialog();
    ASSERT_NE(rename.data(), nullptr) << "the owner may rename";
    auto *field = rename->findChild<QLineEdit *>(QStringLiteral("rename-island-field"));
    ASSERT_NE(field, nullptr);
    field->setText(QStringLiteral("  新汀澜屿  "));
    auto *save = rename->findChild<QAbstractButton *>(QStringLiteral("rename-island-save"));
    ASSERT_NE(save, nullptr);
    save->click();
    auto *identity = page->findChild<QAbstractButton *>(QStringLiteral("island-identity-button"));
    ASSERT_NE(identity, nullptr);
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return identity->text() == QStringLiteral("新汀澜屿"); }, 10000))
        << "the HUD shows the new name: " << identity->text().toStdString();
    const auto patches = [&] { return service().requests(QStringLiteral("PATCH"), QStringLiteral("/islands/isl_tinglan_0001")); };
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return patches().size() == 1u && (!rename || !rename->isVisible()); }, 10000))
        << "the name is written once and the dialog closes";
    EXPECT_EQ(patches()[0]["body"]["name"], "新汀澜屿");
    settle(300);
    EXPECT_EQ(identity->text(), QStringLiteral("新汀澜屿")) << "the written name stays";
    auto *name = panel->findChild<QLabel *>(QStringLiteral("island-status-name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("新汀澜屿"));
}

// A user without a default island joins one with its member invite code and lands on its home;
// the island list learns the membership at once.
TEST_F(IslandRailServiceTest, AUserWithoutAnIslandJoinsByMemberCodeAndLandsOnIt)
{
    startAs("vantrel-second-token");
    ASSERT_TRUE(settlesAt(QStringLiteral("/onboarding/default-island"))) << location().toStdString();
    NoDefaultIslandPage *onboarding = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return (onboarding = window->findChild<NoDefaultIslandPage *>()) != nullptr; }));
    onboarding->joinSection()->click();
    onboarding->joinForm()->codeField()->setText(QStringLiteral(" VANT-HW000004 "));
    settle(300);
    shot("onboarding_join.png");
    onboarding->joinForm()->submitButton()->click();
    EXPECT_TRUE(settlesAt(QStringLiteral("/islands/isl_haiwu_0004"))) << location().toStdString();
    IslandHomePage *page = readyHome(QStringLiteral("isl_haiwu_0004"));
    ASSERT_NE(page, nullptr) << "the joined island opens its home";
    const auto joins = service().requests(QStringLiteral("POST"), QStringLiteral("/islands/join"));
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0]["body"]["inviteCode"], "VANT-HW000004");
    const auto myIslands = container->read(myIslandsControllerProvider.handle());
    bool listed = false;
    for (const IslandMembershipSummary &entry : myIslands->state().islands) {
        listed = listed || entry.island.id == QLatin1String("isl_haiwu_0004");
    }
    EXPECT_TRUE(listed) << "the island list holds the joined island";
}

// A session that cannot be read leaves the client at "/" with the resolver's panel instead of an
// endless wait; its retry resolves the session again and the user goes on to the island.
TEST_F(IslandRailServiceTest, AFailedSessionShowsTheResolverPanelWhoseRetryGoesOn)
{
    service().script(QStringLiteral("GET"), QStringLiteral("/users/me"), 500,
                     nlohmann::json::parse(R"({"code":"INTERNAL_ERROR","message":"scripted"})"));
    startAs(vantrel::test::LocalService::sampleToken);
    QAbstractButton *retry = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil(
        [&] {
            for (StartupResolverPage *page : window->findChildren<StartupResolverPage *>()) {
                if (page->isVisible() && page->currentKey() == QLatin1String("startup-resolver-error")) {
                    retry = page->currentContent()->findChild<QAbstractButton *>(QStringLiteral("startup-panel-primary"));
                }
            }
            return retry != nullptr && retry->isVisible();
        },
        10000))
        << location().toStdString();
    EXPECT_EQ(location(), QStringLiteral("/"));
    EXPECT_EQ(retry->text(), QStringLiteral("重试"));
    settle(300);
    shot("startup_resolver_error.png");
    retry->click();
    EXPECT_TRUE(settlesAt(QStringLiteral("/islands/isl_tinglan_0001"))) << location().toStdString();
}

} // namespace
