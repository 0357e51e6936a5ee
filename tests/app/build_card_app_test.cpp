// The whole client against the local service, on the game (the client without its scene-world
// views, as where no web engine runs), driven by synthetic mouse events: the creation panel puts
// the owner's island in build mode and opens the build palette, whose choice waits to be placed
// and whose second opening shows the palette built the first time; a tap on a building opens the
// object inspector, which on the game (no exact preview of a transform) offers only the flags:
// each lock change sends one fenced scene write (two in a row included), a refused and a
// timed-out write leave the scene as the service has it, and no rotation or size is written; a
// tap on a voice room opens its build card, which renames the room but offers no move. A member
// without build rights sees no build entry.

#include "core/routing/vantrel_router.h"
#include "design/controls/vantrel_slider.h"
#include "features/island_home/presentation/island_build_hud_panel.h"
#include "features/island_home/presentation/island_home_hud.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene/interaction/scene_game_picking.h"
#include "features/island_scene/presentation/build/scene_build_card_host.h"
#include "features/island_scene/presentation/build/scene_object_edit_panel.h"
#include "features/island_scene/presentation/build/scene_palette.h"
#include "features/island_scene/presentation/build/voice_room_build_card.h"
#include "features/island_scene/build/island_scene_build_session.h"
#include "features/island_scene/canvas/scene_canvas_layout.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_scene_model/render/island_scene_geometry.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The two paths spell out the ids instead of being built from them. If an id changes here, its
// path must change with it, or writes() and the scripted answers look at a path the client does
// not use.
const QString kIsland = QStringLiteral("isl_tinglan_0001");
const QString kCafe = QStringLiteral("bld_cafe");
const QString kRoom = QStringLiteral("vr_night_talk");
const QString kCafePath = QStringLiteral("/islands/isl_tinglan_0001/buildings/bld_cafe");
const QString kRoomPath = QStringLiteral("/islands/isl_tinglan_0001/voice-rooms/vr_night_talk");

// The helpers report failure by returning null, false or an empty optional rather than by
// asserting, so each test decides what a missing widget means. They look widgets and scene items
// up afresh on each call, because the interface may rebuild them between steps.
class BuildInspectorAppTest : public vantrel::test::AppServiceTest {
protected:
    // Polls for a descendant of `root` by type and object name until it is visible and enabled,
    // and returns null if it is missing or hidden when the time is up.
    template <typename T = QWidget>
    T *waitFor(QWidget *root, const QString &name, int timeoutMs = 10000)
    {
        // The tree may change while the wait runs. QPointer turns null when its widget is deleted,
        // so neither the root nor the last match is left dangling.
        const QPointer<QWidget> guard(root);
        QPointer<T> found;
        vantrel::test::waitUntil(
            [&] {
                // The lookup is repeated in each round, so a widget created or replaced during the
                // wait is still found.
                found = guard ? guard->findChild<T *>(name) : nullptr;
                return found && found->isVisible() && found->isEnabled();
            },
            timeoutMs);
        // This checks visibility alone. A widget that stays disabled is still returned, but after
        // the full timeout, so a non-null result does not prove that it is enabled.
        return found && found->isVisible() ? found.data() : nullptr;
    }

    // `at` is in the widget's own coordinates; without it the press lands in the centre. `widget`
    // must not be null, even when a point is given, because the argument of value_or is evaluated
    // either way.
    static void click(QWidget *widget, std::optional<QPoint> at = std::nullopt)
    {
        QTest::mouseClick(widget, Qt::LeftButton, {}, at.value_or(widget->rect().center()));
    }

    // From the rail's creation panel into build mode; the build panel opens.
    bool enterBuildMode(IslandHomePage *page)
    {
        auto *creation = waitFor(page, QStringLiteral("island-hud-button-creation"));
        if (!creation)
            return false;
        settle(300);
        click(creation);
        auto *build = waitFor(page, QStringLiteral("island-creation-build"));
        if (!build)
            return false;
        click(build);
        // Both conditions count: the mode is on and the build panel is the selected one. The panel
        // is therefore still open when this returns true, and a test that wants to tap the scene
        // closes it first.
        return vantrel::test::waitUntil([&] { return page->ready()->modes()->buildModeOn()
                                                     && page->ready()->selectedKind() == IslandHudPanelKind::build; });
    }

    // Waits for a shell that is visible, has a view model and has painted at least one frame,
    // since picking needs both a size and a scene. The result is the last shell found: null means
    // that there was none, while a shell that was not ready in time is still returned.
    IslandSceneShell *shellOf(IslandHomePage *page)
    {
        IslandSceneShell *shell = nullptr;
        vantrel::test::waitUntil([&] {
            shell = page->findChild<IslandSceneShell *>();
            return shell && shell->isVisible() && shell->session().config().viewModel && shell->paintedFrames() > 0;
        }, 15000);
        return shell;
    }

    // A point of the shell where build mode picks `target`: near its anchor, found by the same
    // picking the shell does.
    static std::optional<QPoint> pointOf(IslandSceneShell *shell, const SceneHitTarget &target, double x, double y)
    {
        const QSizeF size(shell->size());
        const IslandSceneShellConfig &config = shell->session().config();
        // The scene position is first turned into an offset for this shell size and then projected
        // with the current presentation, which gives the place on the widget where the object's
        // anchor appears.
        const QPointF anchor = config.presentation.project(islandSceneOffset(islandSceneMetricsForSize(size), x, y), size);
        // Searches growing squares around the anchor in steps of 4 pixels, so a hit close to the
        // anchor wins over a distant one. Radius 0 tries the anchor itself, radius 4 tries 3 × 3
        // points from (-4, -4) to (4, 4), and radius 40 tries 21 × 21. Inner points are tried
        // again at each larger radius, which costs a little time but does not change the result.
        for (int radius = 0; radius <= 40; radius += 4) {
            for (int dy = -radius; dy <= radius; dy += 4) {
                for (int dx = -radius; dx <= radius; dx += 4) {
                    const QPointF at = anchor + QPointF(dx, dy);
                    // This reverses the projection, since the hit test works on unprojected
                    // coordinates. A point that has no such place is skipped. The whole target is
                    // compared, kind and id, so a point where another object is picked does not
                    // count.
                    const auto local = sceneUnprojectLocal(at, size, config.presentation);
                    if (local && buildSceneHitTargetAt(*local, size, *config.viewModel) == target)
                        return at.toPoint();
                }
            }
        }
        // Nothing within 40 pixels of the anchor on either axis picks the target, for example
        // because other objects cover it.
        return std::nullopt;
    }

    // The pointer leads into the current view model's building list, and a scene update may
    // replace that. Call this again after a wait instead of keeping the result.
    static const IslandSceneBuilding *cafeIn(IslandSceneShell *shell)
    {
        for (const IslandSceneBuilding &b : shell->session().config().viewModel->buildings) {
            if (b.id == kCafe)
                return &b;
        }
        return nullptr;
    }

    // The count runs over the whole test. A later step therefore compares it with a count taken
    // beforehand, as the dropped write does with `sent`.
    std::size_t writes(const QString &path) { return service().requests(QStringLiteral("PATCH"), path).size(); }
    // back() needs at least one recorded request, so wait on writes() for the same path before
    // calling this.
    nlohmann::json lastWrite(const QString &path) { return service().requests(QStringLiteral("PATCH"), path).back()["body"]; }
};

// Reuse is shown in two ways: the second opening yields the same palette object, and that object's
// count of built tiles has not grown.
TEST_F(BuildInspectorAppTest, ThePaletteOpensByCategoryAndIsBuiltOnce)
{
    startAs(vantrel::test::LocalService::sampleToken);
    IslandHomePage *page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(enterBuildMode(page)) << "the creation panel's build entry enters build mode";
    auto *palette = waitFor<ScenePalette>(page, QStringLiteral("scene-build-palette"), 15000);
    // The picture is taken before the assertion, because a failed ASSERT leaves the test at once.
    if (!palette)
        shot(QStringLiteral("build_panel_failure.png"));
    ASSERT_NE(palette, nullptr) << "the build panel shows the palette once the assets are read";
    EXPECT_TRUE(std::any_of(palette->assets().begin(), palette->assets().end(),
                            [](const IslandScenePlaceableAsset &a) { return a.kind == IslandScenePlaceableKind::voiceRoom; }))
        << "the owner may place voice rooms";
    // The tree's tile is looked for after its category has been chosen, since waitFor accepts
    // visible widgets and nothing else.
    auto *decorations = waitFor<QAbstractButton>(palette, QStringLiteral("scene-build-category-decoration"));
    ASSERT_NE(decorations, nullptr);
    click(decorations);
    EXPECT_EQ(palette->shownCategory(), ScenePaletteCategory::decoration);
    auto *tree = waitFor<QAbstractButton>(palette, QStringLiteral("scene-build-asset-asset_tree"));
    ASSERT_NE(tree, nullptr) << "the catalogue's sprites are offered";
    settle(300);
    shot(QStringLiteral("build_palette.png"));
    // Counted once the decoration category has been shown, so its tiles are already in the figure
    // that the second opening is compared with.
    const int built = palette->builtTiles();

    click(tree);
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return page->ready()->selectedKind() == std::nullopt; }))
        << "the choice closes the panel at once";
    // Closing the panel must not drop the choice: the asset stays pending while no panel is
    // selected.
    ASSERT_TRUE(page->ready()->placementAsset());
    EXPECT_EQ(page->ready()->placementAsset()->id, QStringLiteral("asset_tree"));
    auto *add = waitFor<QAbstractButton>(page, QStringLiteral("island-build-add-button"));
    ASSERT_NE(add, nullptr);
    // With an asset pending, the button's accessible name says that it changes the object to be
    // placed.
    EXPECT_EQ(add->accessibleName(), QStringLiteral("更换要放置的物件"));

    click(add);
    auto *again = waitFor<ScenePalette>(page, QStringLiteral("scene-build-palette"));
    // Identity is asserted first because the tile count belongs to the palette object. An equal
    // count on a different palette would not show reuse.
    ASSERT_EQ(again, palette) << "the second opening shows the palette built the first time";
    EXPECT_EQ(palette->builtTiles(), built) << "and builds no tile again";
    EXPECT_EQ(palette->shownCategory(), ScenePaletteCategory::decoration) << "its category is kept";
}

// The lock flag stands for the flag writes. Two changes succeed, one is refused and one gets no
// answer, in that order: the successes leave the café unlocked, so a lock seen afterwards would
// have to come from a write that failed.
TEST_F(BuildInspectorAppTest, TheGameInspectorWritesOnlyFlagsEachOnceAndFollowsTheService)
{
    startAs(vantrel::test::LocalService::sampleToken);
    IslandHomePage *page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(enterBuildMode(page));
    // The same button opens the panel when it is closed and closes it when it is open.
    // enterBuildMode leaves the panel open, so this press closes it and uncovers the scene.
    auto *add = waitFor<QAbstractButton>(page, QStringLiteral("island-build-add-button"));
    ASSERT_NE(add, nullptr);
    click(add); // the panel closes; build mode stays
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return page->ready()->selectedKind() == std::nullopt; }));
    IslandSceneShell *shell = shellOf(page);
    ASSERT_NE(shell, nullptr);
    // The page's build mode and the shell's configuration are separate state, so the test waits
    // until the shell has the mode too before it picks anything.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return shell->session().config().buildMode
                                                      && shell->session().config().viewModel->sceneTransformEditingAvailable(); }))
        << "the owner's scene is editable in build mode";
    const IslandSceneBuilding *cafe = cafeIn(shell);
    ASSERT_NE(cafe, nullptr);
    const auto at = pointOf(shell, {SceneObjectKind::building, kCafe}, cafe->x, cafe->y);
    ASSERT_TRUE(at) << "the café can be picked";
    click(shell, *at);
    auto *inspector = waitFor<SceneObjectInspectorPanel>(shell, QStringLiteral("scene-object-inspector"));
    ASSERT_NE(inspector, nullptr) << "a tap on the café opens its inspector";
    ASSERT_TRUE(inspector->inputs().item.buildingSizeControl) << "the café is bound to a version-3 placement";
    settle(200);
    shot(QStringLiteral("build_object_inspector.png"));
    {
        // The card stands in the viewport the HUD leaves: with a side panel open, beside it.
        page->ready()->openPanel(IslandHudPanelKind::members);
        // A function rather than a stored value: the layout changes as the panel opens and closes,
        // and each check needs the current one.
        const auto layout = [&] { return page->ready()->hud()->viewportLayout(); };
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return layout().sidePanelRect.has_value(); }, 10000));
        settle(400);
        const QRectF free = SceneCanvasLayout::bottomArea(layout(), QSizeF(shell->size()));
        // As a QRectF, right() is x plus width. A QRect at x 10 with width 100 gives 109, its
        // QRectF gives 110, and that true edge is what the comparison with the panel needs.
        const QRectF card(inspector->geometry());
        EXPECT_TRUE(inspector->isVisible());
        // The free area is widened by one pixel on each side, because a widget's geometry is in
        // whole pixels and the computed area may have fractions.
        EXPECT_TRUE(free.adjusted(-1, -1, 1, 1).contains(card))
            << "card " << card.x() << "," << card.y() << " " << card.width() << "x" << card.height() << " free "
            << free.x() << "," << free.y() << " " << free.width() << "x" << free.height();
        EXPECT_LE(card.right(), layout().sidePanelRect->left()) << "the card stays clear of the panel";
        shot(QStringLiteral("build_object_inspector_beside_panel.png"));
        page->ready()->closePanel();
        // The panel's place must be gone from the layout before the next steps use the card's
        // controls.
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return !layout().sidePanelRect.has_value(); }, 10000));
    }

    // No exact preview on the game: neither the move nor the rotation is offered, nor the sizes.
    const QAbstractButton *shownRotate = shell->findChild<QAbstractButton *>(QStringLiteral("scene-object-rotate-button"));
    ASSERT_NE(shownRotate, nullptr);
    EXPECT_FALSE(shownRotate->isEnabled()) << "no rotation without the scene world's exact preview";
    // Looked up directly and not with waitFor, which would spend its whole timeout waiting for a
    // button that is expected to stay disabled.
    const QAbstractButton *move = shell->findChild<QAbstractButton *>(QStringLiteral("scene-object-move-button"));
    ASSERT_NE(move, nullptr);
    EXPECT_FALSE(move->isEnabled());
    auto *more = waitFor<QAbstractButton>(shell, QStringLiteral("scene-object-more-settings"));
    ASSERT_NE(more, nullptr);
    click(more);
    const VantrelSlider *width = nullptr;
    // Waits for visibility alone, since the slider is expected to be disabled. It becomes visible
    // once the further settings are open.
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        width = shell->findChild<VantrelSlider *>(QStringLiteral("scene-object-width-scale-slider"));
        return width && width->isVisible();
    }));
    EXPECT_FALSE(width->isEnabled());
    settle(200);
    shot(QStringLiteral("build_object_inspector_settings.png"));

    // Two lock changes in a row: each one write against the scene version the last one left.
    const std::int64_t before = shell->session().config().viewModel->sceneVersion;
    // Step 1 locks the café and step 2 unlocks it, so the expected flag is `step == 1`. This
    // relies on the café being unlocked at the start.
    for (int step = 1; step <= 2; ++step) {
        auto *lock = waitFor<QAbstractButton>(shell, QStringLiteral("scene-object-lock-toggle"), 15000);
        ASSERT_NE(lock, nullptr) << "step " << step;
        click(lock);
        // The count must equal the step number: one click, one request.
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return writes(kCafePath) == static_cast<std::size_t>(step); }, 10000))
            << "step " << step << " notice " << shell->buildInspector()->lastNotice().toStdString();
        const nlohmann::json body = lastWrite(kCafePath);
        EXPECT_EQ(body["isLocked"], step == 1);
        // Each accepted write raises the scene version by one. If `before` is 7, the first write
        // must carry 7 and the second 8; a second write carrying 7 would show that the client had
        // kept the old scene.
        EXPECT_EQ(body["expectedSceneVersion"], before + step - 1) << "fenced by the scene it was made against";
        EXPECT_FALSE(body.contains("rotation") || body.contains("size") || body.contains("position"));
        // The next click waits until the scene shows the new flag and the save is over, so the
        // second write is made against the updated version.
        ASSERT_TRUE(vantrel::test::waitUntil([&] {
            const IslandSceneBuilding *now = cafeIn(shell);
            return now && now->isLocked == (step == 1) && !shell->buildInspector()->saving();
        }, 10000)) << "the scene takes the written lock, step " << step;
        EXPECT_TRUE(shell->buildInspector()->lastNotice().isEmpty()) << shell->buildInspector()->lastNotice().toStdString();
    }
    // Counted again after the second step has finished, which catches a duplicate request that
    // arrived late.
    EXPECT_EQ(writes(kCafePath), 2u);

    // A refused write and one that never answers: the café stays as the service has it.
    const double rotation = cafeIn(shell)->rotation;
    // The starting point for both failures: the café is unlocked, so each of the next two clicks
    // asks for a lock.
    ASSERT_FALSE(cafeIn(shell)->isLocked);
    service().script(QStringLiteral("PATCH"), kCafePath, 409,
                     nlohmann::json{{"code", "SCENE_VERSION_CONFLICT"}, {"message", "The scene changed."}});
    auto *lock = waitFor<QAbstractButton>(shell, QStringLiteral("scene-object-lock-toggle"), 15000);
    ASSERT_NE(lock, nullptr);
    click(lock);
    // The last successful write left the notice empty, so a notice appearing now belongs to the
    // refused one.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !shell->buildInspector()->lastNotice().isEmpty(); }, 15000));
    EXPECT_EQ(shell->buildInspector()->lastNotice(), SceneBuildInspectorHost::editConflictText);
    settle(200);
    shot(QStringLiteral("build_object_inspector_conflict.png"));
    EXPECT_FALSE(cafeIn(shell)->isLocked);
    EXPECT_EQ(cafeIn(shell)->rotation, rotation);
    // Checks the service's own data besides the client's scene. The index takes the island's first
    // building, so this speaks of the café as long as it stands first in that list.
    EXPECT_FALSE(service().world()["islandVisuals"][kIsland.toStdString()]["buildings"][0]["isLocked"].get<bool>());
    // The conflict dropped build mode's selection with the rest of its unsaved state: the card
    // closes, and the user picks the café again.
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return !shell->buildSession()->selectedTarget(); }, 10000));
    // (The scene reloads after the conflict; a tap before it is back selects nothing.) The lock is
    // among the card's further settings.
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        // Each round finds the café and its point again, as the reloaded scene may differ, and
        // taps once build input is active. It then gives the card 1.5 seconds to appear before the
        // next round, within 20 seconds in all.
        const IslandSceneBuilding *now = cafeIn(shell);
        const auto again = now ? pointOf(shell, {SceneObjectKind::building, kCafe}, now->x, now->y) : std::nullopt;
        if (again && shell->buildSession()->constructionInputActive()) {
            click(shell, *again);
        }
        return waitFor<SceneObjectInspectorPanel>(shell, QStringLiteral("scene-object-inspector"), 1500) != nullptr;
    }, 20000)) << "the café's card opens again";
    // The card was closed and opened again, so its button is looked up anew; the earlier pointer
    // may belong to a deleted widget.
    more = waitFor<QAbstractButton>(shell, QStringLiteral("scene-object-more-settings"));
    ASSERT_NE(more, nullptr);
    click(more);

    // The connection drops without an answer, also on every retry of the write.
    const std::size_t sent = writes(kCafePath);
    vantrel::test::ScriptedAnswer dropped;
    dropped.method = QStringLiteral("PATCH");
    dropped.path = kCafePath;
    dropped.abort = true;
    // More drops than the write is expected to have retries. If they ran out, a retry would reach
    // the service and the lock would be stored after all.
    dropped.times = 20;
    service().script(dropped);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !shell->buildInspector()->saving(); }, 15000));
    lock = waitFor<QAbstractButton>(shell, QStringLiteral("scene-object-lock-toggle"), 15000);
    ASSERT_NE(lock, nullptr);
    click(lock);
    // `saving()` can still be false just after the click, so a new request must have been seen as
    // well. The test is for more than `sent`, not for one more, because retries are counted too.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return writes(kCafePath) > sent && !shell->buildInspector()->saving(); }, 30000));
    // The text itself is compared, since a notice that is merely not empty could be the one left
    // by the conflict.
    EXPECT_TRUE(vantrel::test::waitUntil([&] {
        return shell->buildInspector()->lastNotice() == SceneBuildInspectorHost::editFailedText;
    }, 15000)) << shell->buildInspector()->lastNotice().toStdString();
    EXPECT_FALSE(cafeIn(shell)->isLocked) << "the scene stays as the service has it";
    EXPECT_FALSE(service().world()["islandVisuals"][kIsland.toStdString()]["buildings"][0]["isLocked"].get<bool>());
    EXPECT_EQ(cafeIn(shell)->rotation, rotation);
    settle(200);
    shot(QStringLiteral("build_object_inspector_failed.png"));
}

TEST_F(BuildInspectorAppTest, TheGameVoiceRoomCardRenamesTheRoomAndOffersNoMove)
{
    // One member is in the room's call.
    service().control("POST", QStringLiteral("/__control/voice-rooms/seat"),
                      nlohmann::json{{"roomId", kRoom.toStdString()}, {"memberId", "mem_tl_third"}});
    // The client starts after the member has been seated, so its first reading of the room can
    // already include that member.
    startAs(vantrel::test::LocalService::sampleToken);
    IslandHomePage *page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(enterBuildMode(page));
    click(waitFor(page, QStringLiteral("island-build-add-button")));
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return page->ready()->selectedKind() == std::nullopt; }));
    IslandSceneShell *shell = shellOf(page);
    ASSERT_NE(shell, nullptr);
    // Returns a copy of the room, which stays valid when a scene update replaces the view model.
    // It is empty while the scene does not hold the room.
    const auto roomOf = [&]() -> std::optional<IslandSceneVoiceRoom> {
        for (const IslandSceneVoiceRoom &r : shell->session().config().viewModel->voiceRooms) {
            if (r.id == kRoom)
                return r;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return roomOf().has_value(); }));
    const auto at = pointOf(shell, {SceneObjectKind::voiceRoom, kRoom}, roomOf()->x, roomOf()->y);
    ASSERT_TRUE(at);
    click(shell, *at);
    auto *card = waitFor<VoiceRoomBuildInspector>(shell, QStringLiteral("voice-room-build-inspector"));
    ASSERT_NE(card, nullptr) << "a tap on the room opens its build card";
    // One seated member out of eight places gives 1/8, so the card shows the service's occupancy
    // and not a default.
    EXPECT_EQ(VoiceRoomBuildInspector::occupancyText(card->inputs().room), QStringLiteral("1/8 人在线"));
    settle(200);
    shot(QStringLiteral("build_voice_room_inspector.png"));

    // No exact preview of the room's new place on the game: its move is not offered.
    const QWidget *move = shell->findChild<QWidget *>(QStringLiteral("voice-room-build-move-button"));
    // Either form of not offering the move passes: no button at all, or a disabled one.
    EXPECT_TRUE(!move || !move->isEnabled());

    auto *settings = waitFor(shell, QStringLiteral("voice-room-build-settings-button"), 10000);
    ASSERT_NE(settings, nullptr);
    click(settings);
    QDialog *dialog = nullptr;
    // The dialog is searched for under the window, not under the shell that holds the card.
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        dialog = window->findChild<QDialog *>(QStringLiteral("voiceRoomEditDialog"));
        return dialog && dialog->isVisible();
    }));
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("nameField"));
    ASSERT_NE(name, nullptr);
    // With the old name selected, insert() replaces it; without the selection the new text would
    // be added to it.
    name->selectAll();
    name->insert(QStringLiteral("月光小屋")); // typed text beyond ASCII: QTest has no key for it
    click(dialog->findChild<QAbstractButton *>(QStringLiteral("saveButton")));
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return writes(kRoomPath) == 1u; }, 10000));
    EXPECT_EQ(lastWrite(kRoomPath)["name"], "月光小屋");
    // A rename must leave the position out, so that it cannot move the room on the service.
    EXPECT_FALSE(lastWrite(kRoomPath).contains("position"));
    // The request alone is not enough: the new name must also come back into the shell's scene.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return roomOf()->name == QStringLiteral("月光小屋"); }, 10000));
}

// The account is the one that may build on the first island. Opening another island with it shows
// that the right depends on the island and not on the account alone.
TEST_F(BuildInspectorAppTest, AMemberWithoutBuildRightsSeesNoBuildEntry)
{
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(readyHome(kIsland), nullptr);
    router().go(QStringLiteral("/islands/isl_haiwu_0004"));
    // The page is fetched again after the change of route, so the checks below concern the second
    // island.
    IslandHomePage *page = readyHome(QStringLiteral("isl_haiwu_0004"));
    ASSERT_NE(page, nullptr);
    settle(500);
    EXPECT_FALSE(page->ready()->modes()->capabilities().canManageScene);
    // A member may propose builds from the creation panel, but it has no build entry.
    if (auto *creation = waitFor(page, QStringLiteral("island-hud-button-creation"), 2000)) {
        click(creation);
        EXPECT_NE(waitFor(page, QStringLiteral("island-creation-panel")), nullptr);
        settle(300);
        shot(QStringLiteral("build_member_creation_panel.png"));
    }
    for (const char *key : {"island-hud-button-build", "island-build-add-button", "island-creation-build"}) {
        const QWidget *entry = page->findChild<QWidget *>(QString::fromLatin1(key));
        EXPECT_TRUE(!entry || !entry->isVisible()) << key;
    }
    // Asks for the build panel directly, without a button. Hidden entries alone would not show
    // that the page withholds the palette.
    page->ready()->modes()->selectPanel(IslandHudPanelKind::build);
    // The search also finds hidden widgets, so this requires that no palette was created, not just
    // that none is shown.
    EXPECT_EQ(page->findChild<ScenePalette *>(), nullptr) << "no palette reaches a member";
}

} // namespace
