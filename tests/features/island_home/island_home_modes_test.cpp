// The island home's two modes as the HUD and the scene show them, offscreen: voice priority
// offers fewer panels and carries its reminder; the build panel switches build mode on, which
// the scene view and the rail follow. Screenshots go to screens/ under the build directory.

#include "base/async/virtual_scheduler.h"
#include "core/preferences/preferences_local_ui_preferences.h"
#include "design/motion/reduced_motion_source.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_theme.h"
#include "features/island_home/controllers/build_mode_controller.h"
#include "features/island_home/controllers/voice_priority_mode_controller.h"
#include "features/island_home/presentation/island_home_hud.h"
#include "features/island_home/presentation/island_home_modes.h"
#include "features/island_scene_model/controllers/island_scene_controller.h"
#include "features/island_scene_model/domain/scene_bundle.h"
#include "features/island_scene/presentation/island_scene_shell_stand_in.h"
#include "features/island_scene/presentation/island_scene_widget.h"
#include "support/fakes/fake_preferences_store.h"
#include "support/test_paths.h"

#include <QApplication>
#include <QLayout>
#include <QAbstractButton>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

const QString kIsland = QStringLiteral("isl_modes");

// One complete home per test. The constructor builds it in dependency order: stored voice
// preference, scene, HUD, then the modes object that needs the HUD and the scene.
struct Home {
    explicit Home(std::optional<QString> role, fakes::StoreDelays delays = {})
        : store(std::make_shared<FakePreferencesStore>(scheduler, delays))
    {
        VantrelTheme::install(&root, std::make_shared<const VantrelTheme>(VantrelTheme::light()));
        VantrelMotion::attachSource(&root, std::make_shared<FixedReducedMotionSource>(true));
        root.resize(1280, 800);
        voice = std::make_shared<VoicePriorityModeController>(
            std::make_shared<PreferencesLocalUiPreferences>(store, scheduler));
        (void)voice->load();
        // Runs the dropped load task to its end in virtual time, so the stored preference is
        // settled before the HUD and the modes are built on it.
        scheduler.runAll();

        auto bundle = std::make_shared<SceneBundle>();
        bundle->island = SceneIsland{kIsland, QStringLiteral("汀澜屿初见岛"), 3};
        IslandSceneWidget::Dependencies d;
        // The scene data is handed over ready-made and the render model stays empty, so these
        // tests depend on the mode flags reaching the shell and not on drawn content.
        d.controller = std::make_shared<IslandSceneController>(kIsland, nullptr, bundle);
        d.renderModel = [](const std::shared_ptr<const SceneBundle> &) { return IslandSceneRenderModel{}; };
        d.shell = [](const IslandSceneShellInputs &inputs, QWidget *parent) {
            return new IslandSceneShellStandIn(inputs, parent);
        };
        scene = new IslandSceneWidget({.islandId = kIsland, .buildMode = false}, std::move(d),
                                      &root);
        scene->setGeometry(root.rect());

        IslandHomeHud::Actions actions;
        // The HUD and the modes refer to each other. The HUD comes first, and this lambda reads
        // the modes pointer only when called; it is still null while the HUD is being constructed,
        // so a selection must not fire before the modes exist.
        actions.selectKind = [this](IslandHudPanelKind kind) { modes->selectPanel(kind); };
        actions.dismissPanel = [this] { hud->clearPanel(); };
        hud = new IslandHomeHud({.island = {.id = kIsland, .name = QStringLiteral("汀澜屿初见岛")}}, {}, {}, actions,
                                &root);
        hud->setGeometry(root.rect());
        modes = new IslandHomeModes({.buildMode = build,
                                     .voicePriority = voice,
                                     .role = std::move(role),
                                     .openPanel =
                                         [this](IslandHudPanelKind kind) {
                                             // Choosing the kind that is already open closes it,
                                             // so two selections of members in a row leave no
                                             // panel. Any other kind replaces the current panel
                                             // with an empty widget, since the tests look only at
                                             // which kind is selected.
                                             if (hud->selectedKind() == kind) {
                                                 hud->clearPanel();
                                             } else {
                                                 hud->showPanel(kind, new QWidget);
                                             }
                                         },
                                     .closePanel = [this] { hud->clearPanel(); }},
                                    hud, scene, &root);
        root.show();
        settle();
    }

    // Finishes work that is ready now without moving the virtual clock, so a write delayed by 50
    // ms is still pending afterwards. Tests rely on this to look at the state during a save.
    void settle()
    {
        scheduler.runMicrotasks();
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
        // processEvents() leaves deleteLater() requests pending when no event loop is running, so
        // they are delivered by hand. Otherwise findChild() could still find buttons or notices
        // that are already scheduled for deletion.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The keys of the buttons the rail shows now, in order.
    QStringList railKeys() const
    {
        return hud->railButtonKeys();
    }

    std::optional<bool> shellBuildMode() const
    {
        auto *shell = qobject_cast<IslandSceneShellStandIn *>(scene->content());
        return shell ? std::optional<bool>(shell->inputs().buildMode) : std::nullopt;
    }

    void shoot(const QString &name)
    {
        root.grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QLatin1Char('/') + name +
                         QStringLiteral(".png"));
    }

    // Declaration order matters: the store and the build controller take the scheduler while being
    // initialised, so it must stand first. Destruction runs backwards, so the root and its child
    // widgets go before the controllers, and the scheduler goes last.
    async::VirtualScheduler scheduler;
    std::shared_ptr<FakePreferencesStore> store;
    std::shared_ptr<VoicePriorityModeController> voice;
    std::shared_ptr<BuildModeController> build = std::make_shared<BuildModeController>(scheduler);
    QWidget root;
    IslandSceneWidget *scene = nullptr;
    IslandHomeHud *hud = nullptr;
    IslandHomeModes *modes = nullptr;
};

// The rail's own keys outside both modes, in display order. The more button also sits in the rail
// widget but is not part of this list.
const QStringList fullRail{QStringLiteral("island-hud-button-voiceRooms"), QStringLiteral("island-hud-button-voiceBubbles"),
                           QStringLiteral("island-hud-button-creation")};

} // namespace

TEST(IslandHomeModes, VoicePriorityOffersFewerPanelsAndItsSwitchWaitsForTheSave)
{
    // The write delay holds the save open, giving the test three states to tell apart: before the
    // choice, while saving, and after the save.
    Home home(QStringLiteral("OWNER"), {.write = 50ms});
    EXPECT_EQ(home.railKeys(), fullRail);
    EXPECT_EQ(home.hud->moreMenuLabels(),
              (QStringList{"回到全岛", "开启语音优先", "岛屿状态", "最近活动", "岛屿成员"}));
    EXPECT_FALSE(home.hud->findChild<QWidget *>(QStringLiteral("island-hud-notice-voice-priority")));

    home.hud->chooseMoreEntry(QStringLiteral("voice"));
    home.settle();
    EXPECT_EQ(home.railKeys(), QStringList{QStringLiteral("island-hud-button-voiceRooms")}) << "the views switch at once";
    EXPECT_EQ(home.hud->moreMenuLabels(), (QStringList{"回到全岛", "岛屿状态"})) << "no switch while saving";

    // Completes the pending write exactly. Only then does the menu offer a voice entry again, now
    // with the label for switching off.
    home.scheduler.advance(50ms);
    home.settle();
    EXPECT_EQ(home.hud->moreMenuLabels(), (QStringList{"回到全岛", "关闭语音优先", "岛屿状态"}));
    EXPECT_EQ(home.store->peek(QString::fromLatin1(PreferencesLocalUiPreferences::voicePriorityModeKey)),
              nlohmann::ordered_json(true));
    auto *notice = home.hud->findChild<QWidget *>(QStringLiteral("island-hud-notice-voice-priority"));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isVisibleTo(&home.root));
    home.shoot(QStringLiteral("island_home_voice_priority"));
    EXPECT_TRUE(qobject_cast<IslandSceneShellStandIn *>(home.scene->content())->inputs().voicePriority)
        << "the scene drops its effects";

    // The reminder's "关闭" turns the mode off again.
    notice->findChild<QAbstractButton *>(QStringLiteral("island-voice-priority-notice-close"))->click();
    // Switching off is a save as well and takes the same 50 ms.
    home.scheduler.advance(50ms);
    home.settle();
    EXPECT_EQ(home.railKeys(), fullRail);
    // Looked up again by name, because the earlier pointer may belong to a widget that settle()
    // has deleted.
    EXPECT_FALSE(home.hud->findChild<QWidget *>(QStringLiteral("island-hud-notice-voice-priority")));
}

TEST(IslandHomeModes, AFailedSaveBringsTheFullRailBack)
{
    Home home(QStringLiteral("MEMBER"));
    // The same three keys in the same order as fullRail: on the rail a member and an owner look
    // alike, and their rights differ only further in.
    const QStringList memberRail{QStringLiteral("island-hud-button-voiceRooms"),
                                 QStringLiteral("island-hud-button-voiceBubbles"),
                                 QStringLiteral("island-hud-button-creation")};
    EXPECT_EQ(home.railKeys(), memberRail) << "a member may propose builds";
    // Must be armed before the choice, as it applies to the next write. This home sets no write
    // delay, so one settle() covers both the switch and its undoing.
    home.store->failNextWrite();
    home.hud->chooseMoreEntry(QStringLiteral("voice"));
    home.settle();
    EXPECT_EQ(home.railKeys(), memberRail);
    EXPECT_FALSE(home.modes->voicePriorityOn());
}

TEST(IslandHomeModes, TheBuildPanelSwitchesBuildModeOnAndTheSceneFollows)
{
    Home home(QStringLiteral("OWNER"));
    EXPECT_EQ(home.shellBuildMode(), false);

    home.modes->selectPanel(IslandHudPanelKind::build);
    home.settle();
    EXPECT_TRUE(home.build->state().enabled);
    EXPECT_EQ(home.hud->selectedKind(), IslandHudPanelKind::build);
    EXPECT_EQ(home.shellBuildMode(), true) << "the scene is in build mode";
    EXPECT_TRUE(home.scene->buildMode());
    EXPECT_EQ(home.railKeys(), (QStringList{QStringLiteral("island-build-add-button"),
                                            QStringLiteral("island-build-finish-button")}))
        << "the build navigation stands in for the rail";
    // The navigation's buttons as they stand, top to bottom and left to right.
    const auto railOrder = [&] {
        QList<QWidget *> buttons;
        for (const char *key : {"island-build-add-button", "island-build-finish-button", "island-hud-button-more"}) {
            // A button that is not found is left out, so the comparison fails with a shorter list
            // instead of the sort meeting a null pointer.
            if (QWidget *button = home.hud->rail()->findChild<QWidget *>(QString::fromLatin1(key))) {
                buttons.append(button);
            }
        }
        // Sorting by y and then x serves both layouts: in a column y decides, and in a row with
        // equal y, x 0 comes before x 56. The coordinates are relative to each button's parent, so
        // the order relies on a common parent.
        std::sort(buttons.begin(), buttons.end(), [](const QWidget *a, const QWidget *b) {
            return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
        });
        QStringList keys;
        for (const QWidget *button : buttons) {
            keys.append(button->objectName());
        }
        return keys;
    };
    EXPECT_EQ(railOrder(), (QStringList{"island-build-add-button", "island-build-finish-button", "island-hud-button-more"}));
    home.root.resize(800, 700); // compact: the dock leads with the more button
    // The fixture gives the root no layout, so resizing the root does not reach the HUD and its
    // geometry has to be set by hand.
    home.hud->setGeometry(home.root.rect());
    home.settle();
    EXPECT_EQ(railOrder(), (QStringList{"island-hud-button-more", "island-build-add-button", "island-build-finish-button"}));
    home.root.resize(1280, 800);
    home.hud->setGeometry(home.root.rect());
    home.settle();
    home.shoot(QStringLiteral("island_home_build_mode"));

    // Finishing closes the build panel and leaves build mode.
    home.hud->rail()->findChild<QAbstractButton *>(QStringLiteral("island-build-finish-button"))->click();
    home.settle();
    EXPECT_FALSE(home.build->state().enabled);
    EXPECT_EQ(home.hud->selectedKind(), std::nullopt);
    EXPECT_EQ(home.shellBuildMode(), false);
    EXPECT_EQ(home.railKeys(), fullRail);
}

TEST(IslandHomeModes, ARefusedBuildModeOpensNoPanel)
{
    Home home(QStringLiteral("OWNER"));
    // Only the address is passed on, as a token for whoever holds the preview.
    const int shell = 0;
    home.build->setSceneWorldPreviewActive(&shell, true);
    home.settle();

    home.modes->selectPanel(IslandHudPanelKind::build);
    home.settle();
    EXPECT_FALSE(home.build->state().enabled);
    EXPECT_EQ(home.hud->selectedKind(), std::nullopt);
    EXPECT_EQ(home.shellBuildMode(), false);

    home.modes->selectPanel(IslandHudPanelKind::members);
    // Read without settle(): the modes call the openPanel callback directly, and the HUD has its
    // new kind when selectPanel() returns.
    EXPECT_EQ(home.hud->selectedKind(), IslandHudPanelKind::members) << "other panels open as before";
}

TEST(IslandHomeModes, BuildModeWithoutSceneManagementLeavesTheSceneAsItIs)
{
    Home home(QStringLiteral("MEMBER"));
    // The controller is built from the scheduler alone and knows no role, so it accepts the
    // request. The role was given to the modes object, which keeps the flag from the scene.
    ASSERT_TRUE(home.build->setEnabled(true));
    home.settle();
    EXPECT_EQ(home.shellBuildMode(), false) << "build mode is in effect only for those who may manage the scene";
}

TEST(IslandHomeModes, ARestoredWorkspaceMayReopenOnlyWhatTheModesOffer)
{
    using K = IslandHudPanelKind;
    Home home(QStringLiteral("OWNER"));
    EXPECT_EQ(home.modes->restorableKinds(),
              (QList<K>{K::voiceRooms, K::voiceBubbles, K::creation, K::status, K::activity, K::members, K::sharing,
                        K::myIslands, K::aiStylist, K::sceneVersions, K::buildProposals, K::textChat, K::musicRoom}));
    ASSERT_TRUE(home.build->setEnabled(true));
    EXPECT_TRUE(home.modes->restorableKinds().contains(K::build)) << "the build panel only while in build mode";

    (void)home.voice->setEnabled(true);
    home.settle();
    // Seven of the thirteen kinds above drop out. The exact comparison also shows that build is
    // gone, although build mode was switched on just before.
    EXPECT_EQ(home.modes->restorableKinds(),
              (QList<K>{K::voiceRooms, K::status, K::sharing, K::myIslands, K::textChat, K::musicRoom}));
}

TEST(IslandHomeModes, TheCreationPanelLeadsIntoBuildMode)
{
    Home home(QStringLiteral("OWNER"));
    // Shown directly on the HUD because the fixture's openPanel callback would put in an empty
    // widget, without the creation buttons this test presses.
    home.hud->showPanel(IslandHudPanelKind::creation, home.modes->createCreationPanel());
    home.settle();
    auto *terrain = home.hud->findChild<QWidget *>(QStringLiteral("island-creation-terrain"));
    ASSERT_TRUE(terrain);
    EXPECT_FALSE(terrain->isEnabled()) << "no terrain launcher in this home";
    home.shoot(QStringLiteral("island_home_creation_panel"));

    auto *build = home.hud->findChild<QWidget *>(QStringLiteral("island-creation-build"));
    ASSERT_TRUE(build);
    // A real mouse press and release, so the whole path is covered: button, creation action, build
    // mode, and the build panel taking the creation panel's place.
    QTest::mouseClick(build, Qt::LeftButton);
    home.settle();
    EXPECT_TRUE(home.build->state().enabled);
    EXPECT_EQ(home.hud->selectedKind(), IslandHudPanelKind::build);
    EXPECT_EQ(home.shellBuildMode(), true);
}

TEST(IslandHomeModes, AMemberCanOnlyReachProposalsFromTheCreationPanel)
{
    Home home(QStringLiteral("MEMBER"));
    home.modes->selectCreation(IslandCreationAction::build);
    EXPECT_FALSE(home.build->state().enabled) << "no scene rights, no build mode";
    EXPECT_EQ(home.hud->selectedKind(), std::nullopt);
    // Shows that the refusal above concerns the build action alone: the same member, through the
    // same call, does get the proposals panel.
    home.modes->selectCreation(IslandCreationAction::proposals);
    EXPECT_EQ(home.hud->selectedKind(), IslandHudPanelKind::buildProposals);
}
