/*
 * Drives the build-mode cards as real widgets with synthetic mouse input and judges them by what
 * reaches their callbacks. One fixture wires a single object panel to lambdas that record updates
 * and errors in lists; the other puts a model with one building behind the inspector host, with
 * commands that record instead of saving. Between them, the voice-room card and the asset palette
 * are built directly. Both fixtures wait for their window to be exposed before a test sends input,
 * because positions and visibility count only from then on.
 */
#include "design/controls/vantrel_slider.h"
#include "design/controls/vantrel_switch.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene/presentation/build/scene_build_card_host.h"
#include "features/island_scene/presentation/build/scene_object_edit_panel.h"
#include "features/island_scene/presentation/build/scene_palette.h"
#include "features/island_scene/presentation/build/voice_room_build_card.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <functional>

namespace {

// The values make each action's result recognisable: the rotation of 350 has to wrap, and the
// original position and scale differ from the current ones, so a restore has something to send.
// All capability flags are on, so a disabled control in the tests below comes from the read-only,
// saving or locked state.
SceneObjectInspectorItem decoration()
{
    SceneObjectInspectorItem item;
    item.kind = SceneObjectKind::decoration;
    item.id = QStringLiteral("dec_tree");
    item.label = QStringLiteral("圆树");
    item.type = QStringLiteral("TREE");
    item.assetKey = QStringLiteral("tree_round");
    item.x = 0.4;
    item.y = 0.6;
    item.rotation = 350;
    item.scale = 0.3;
    item.layer = 2;
    item.originalPosition = IslandSceneGridPoint{0.1, 0.2};
    item.originalScale = 1.0;
    item.source = QStringLiteral("MANUAL");
    item.editCapabilities = {true, true, true, true, true};
    item.category = QStringLiteral("NATURE");
    item.allowAiLayoutAdjust = true;
    return item;
}

// Has an original size but no original position or scale, so a restore can send the size alone.
SceneObjectInspectorItem building()
{
    SceneObjectInspectorItem item;
    item.kind = SceneObjectKind::building;
    item.id = QStringLiteral("bld_hall");
    item.label = QStringLiteral("工坊");
    item.rotation = 0;
    item.editCapabilities = {true, true, true, true, true};
    item.originalBuildingSize = SceneRawBuildingSize::tryCreate(4, 3);
    // The current width of 5 differs from the original 4, which a restore must bring back. Version
    // 12, revision 7 and hash-7 are the fence that a size update has to carry unchanged.
    item.buildingSizeControl = SceneBuildingSizeControl{.buildingId = item.id,
                                                        .width = 5,
                                                        .depth = 3,
                                                        .widthScale = 1,
                                                        .depthScale = 1,
                                                        .sceneVersion = 12,
                                                        .planRevision = 7,
                                                        .contentHash = QStringLiteral("hash-7")};
    return item;
}

// Has the same decoration type as the sample tree but another asset key, which gives the panel a
// different skin to offer.
IslandScenePlaceableAsset skin(QString id, QString key)
{
    IslandScenePlaceableAsset a;
    a.id = std::move(id);
    a.assetKey = std::move(key);
    a.name = QStringLiteral("松树");
    a.kind = IslandScenePlaceableKind::decoration;
    a.decorationType = QStringLiteral("TREE");
    return a;
}

// Shows one panel in a live window and records what it sends. The callbacks capture this, so the
// fixture must stay at one address while the panel exists.
struct Panel {
    QWidget host;
    // Owned by host through the Qt parent, so it is not deleted here.
    SceneObjectInspectorPanel *panel = nullptr;
    QList<IslandSceneObjectUpdate> sent;
    QStringList errors;

    explicit Panel(SceneObjectInspectorItem item, bool editable = true, bool saving = false)
    {
        // Larger than the panel, which covers x 20 to 660 and y 20 to 500. The strip below it is
        // left free for presses that must land outside.
        host.resize(700, 640);
        panel = new SceneObjectInspectorPanel(inputs(std::move(item), editable, saving), &host);
        panel->setGeometry(20, 20, 640, 480);
        host.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    // Also used on its own with setInputs, to show another object in the same panel while the
    // recording goes on into the same lists.
    SceneObjectInspectorPanel::Inputs inputs(SceneObjectInspectorItem item, bool editable = true, bool saving = false)
    {
        return {.item = std::move(item),
                .editable = editable,
                .statusMessage = std::nullopt,
                .saving = saving,
                .skinAssets = {skin(QStringLiteral("asset_pine"), QStringLiteral("tree_pine"))},
                .onUpdate = [this](IslandSceneObjectUpdate update) { sent.append(std::move(update)); },
                .onMove = [] {},
                .onClose = [] {},
                .onError = [this](const QString &message) { errors.append(message); }};
    }

    // Looks a control up by object name and gives null when there is none of that type, so tests
    // also use it to prove that a control was not built.
    template <typename T = QWidget>
    T *find(const QString &key) const
    {
        return panel->findChild<T *>(key);
    }

    // Clicks only while the panel is collapsed, so it can be called in any state.
    void expand()
    {
        if (!panel->expanded()) {
            QTest::mouseClick(find<QAbstractButton>(QStringLiteral("scene-object-more-settings")), Qt::LeftButton);
            QTRY_VERIFY(panel->expanded());
        }
        // Opening the settings changes the content, so the geometry is put back to the known
        // rectangle and pending events are run. Without that, drag could read slider positions
        // from an unfinished layout.
        panel->adjustSize();
        panel->setGeometry(20, 20, 640, 480);
        QApplication::processEvents();
    }

    // Drags from the handle's current place to the pixel of the wanted value. The result is only
    // as fine as one pixel, so checks on dragged values need a tolerance. Going by way of the
    // midpoint makes two moves, so a panel that sent an update for each move would fail the check
    // for exactly one.
    void drag(const QString &key, double to)
    {
        auto *slider = find<VantrelSlider>(key);
        ASSERT_NE(slider, nullptr) << key.toStdString();
        const QPoint start(slider->xFor(slider->value()), slider->height() / 2);
        const QPoint end(slider->xFor(to), slider->height() / 2);
        QTest::mousePress(slider, Qt::LeftButton, {}, start);
        // A move event has no button of its own; the held left button goes into the buttons
        // argument, which is how a widget tells a drag from a hover.
        QMouseEvent move(QEvent::MouseMove, QPointF((start + end) / 2), slider->mapToGlobal(QPointF((start + end) / 2)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &move);
        QMouseEvent move2(QEvent::MouseMove, QPointF(end), slider->mapToGlobal(QPointF(end)), Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(slider, &move2);
        QTest::mouseRelease(slider, Qt::LeftButton, {}, end);
    }
};

// Table-driven: each row gets a fresh panel, performs one action and checks the single update that
// results. The checks on unset fields matter as much as those on set ones, since an update must
// not overwrite what the user did not touch.
TEST(SceneObjectInspectorPanel, EachActionSendsExactlyOneUpdateOfItsOwnFields)
{
    // The item is a factory, not a value, because the loop builds it once for the panel and again
    // for the expected id and kind.
    struct Case {
        const char *name;
        std::function<SceneObjectInspectorItem()> item;
        std::function<void(Panel &)> act;
        std::function<void(const IslandSceneObjectUpdate &)> check;
    };
    // A failed ASSERT_NE leaves only this inner lambda, not the test; the loop's check for one
    // sent update then stops the test, as nothing was clicked.
    const auto click = [](const char *key) {
        return [key](Panel &p) {
            auto *button = p.find<QAbstractButton>(QString::fromLatin1(key));
            ASSERT_NE(button, nullptr) << key;
            QTest::mouseClick(button, Qt::LeftButton);
        };
    };
    // Wraps an action whose control sits behind the more-settings button, so the panel is open
    // before the action looks for it.
    const auto expanded = [](std::function<void(Panel &)> then) {
        return [then](Panel &p) {
            p.expand();
            then(p);
        };
    };
    // The first row shows the wrap: a turn of 15 degrees from 350 gives 365, which is sent as 5.
    const QList<Case> cases{
        {"rotate 350 sends 5", decoration, click("scene-object-rotate-button"),
         [](const IslandSceneObjectUpdate &u) { EXPECT_EQ(u.rotation, 5.0); }},
        {"smaller 0.3 sends 0.25", decoration, click("scene-object-smaller-button"),
         [](const IslandSceneObjectUpdate &u) { EXPECT_DOUBLE_EQ(*u.scale, 0.25); }},
        {"larger 3.95 sends 4",
         [] {
             // Just under 4, so the step up has to end exactly on 4.
             auto item = decoration();
             item.scale = 3.95;
             return item;
         },
         click("scene-object-larger-button"), [](const IslandSceneObjectUpdate &u) { EXPECT_DOUBLE_EQ(*u.scale, 4.0); }},
        {"lock", decoration, expanded(click("scene-object-lock-toggle")),
         [](const IslandSceneObjectUpdate &u) { EXPECT_EQ(u.locked, true); }},
        {"automatic layout", decoration, expanded(click("scene-object-ai-adjust-toggle")),
         [](const IslandSceneObjectUpdate &u) { EXPECT_EQ(u.allowAiLayoutAdjust, false); }},
        {"restore", decoration, expanded(click("scene-object-restore-button")),
         [](const IslandSceneObjectUpdate &u) {
             // Asserted before the dereference below, because reading an empty optional is
             // undefined behaviour.
             ASSERT_TRUE(u.position);
             EXPECT_EQ(*u.position, (IslandSceneGridPoint{0.1, 0.2}));
             EXPECT_EQ(u.scale, 1.0);
             // Only the position and scale have stored originals. The rotation of 350 and layer 2
             // therefore stay out of the update, and with no size in it there is no fence either.
             EXPECT_FALSE(u.rotation || u.layer || u.size || u.expectedSceneVersion);
         }},
        {"restore of a building carries the fence", building, expanded(click("scene-object-restore-button")),
         [](const IslandSceneObjectUpdate &u) {
             // The size goes from the current width 5 back to 4. Because the size changes, the
             // scene version, plan revision and content hash must all travel with it.
             ASSERT_TRUE(u.size);
             EXPECT_EQ(u.size->width(), 4);
             EXPECT_EQ(u.expectedSceneVersion, 12);
             EXPECT_EQ(u.expectedPlanRevision, 7);
             EXPECT_EQ(u.expectedContentHash, QStringLiteral("hash-7"));
             EXPECT_FALSE(u.position);
         }},
        {"x slider", decoration, expanded([](Panel &p) { p.drag(QStringLiteral("scene-object-x-slider"), 0.9); }),
         [](const IslandSceneObjectUpdate &u) {
             // The position is sent as a pair, so moving x must pass the old y of 0.6 along
             // exactly. Only x gets a tolerance, for the pixel rounding of the drag.
             ASSERT_TRUE(u.position);
             EXPECT_NEAR(u.position->x, 0.9, 0.02);
             EXPECT_EQ(u.position->y, 0.6);
         }},
        {"layer slider rounds", decoration, expanded([](Panel &p) { p.drag(QStringLiteral("scene-object-layer-slider"), 7.2); }),
         [](const IslandSceneObjectUpdate &u) { EXPECT_EQ(u.layer, 7); }},
        {"width slider resizes with the fence", building,
         expanded([](Panel &p) { p.drag(QStringLiteral("scene-object-width-scale-slider"), 2.0); }),
         [](const IslandSceneObjectUpdate &u) {
             // The slider holds a multiplier: 2.0 times the width of 5 asks for 10. The tolerance
             // of 0.3 allows an error of 0.06 in the multiplier, and the depth of 3 must come
             // through untouched.
             ASSERT_TRUE(u.size);
             EXPECT_NEAR(u.size->width(), 10.0, 0.3);
             EXPECT_EQ(u.size->height(), 3.0);
             EXPECT_EQ(u.expectedSceneVersion, 12);
             EXPECT_FALSE(u.position || u.rotation);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Panel p(c.item());
        c.act(p);
        // Stops the test on any other count, since first() below needs an element.
        ASSERT_EQ(p.sent.size(), 1);
        const IslandSceneObjectUpdate &u = p.sent.first();
        EXPECT_EQ(u.id, c.item().id);
        EXPECT_EQ(u.kind, c.item().kind);
        c.check(u);
        EXPECT_TRUE(p.errors.isEmpty());
    }
}

// Covers three reasons for disabled controls. Read-only and saving disable the same set, while a
// lock leaves its own toggle usable.
TEST(SceneObjectInspectorPanel, DisabledWhileSavingLockedOrReadOnly)
{
    const QStringList edits{"scene-object-move-button", "scene-object-rotate-button", "scene-object-smaller-button",
                            "scene-object-larger-button", "scene-object-restore-button"};
    // The first pair is read-only without a save, the second editable during a save, so each
    // reason is tested alone.
    for (const auto &[editable, saving] : {std::pair{false, false}, std::pair{true, true}}) {
        Panel p(decoration(), editable, saving);
        p.expand();
        for (const QString &key : edits)
            EXPECT_FALSE(p.find(key)->isEnabled()) << key.toStdString();
        EXPECT_FALSE(p.find(QStringLiteral("scene-object-lock-toggle"))->isEnabled());
        EXPECT_FALSE(p.find(QStringLiteral("scene-object-x-slider"))->isEnabled());
        EXPECT_FALSE(p.find(QStringLiteral("scene-object-skin-button"))->isEnabled());
        // Opening the settings and closing the card change nothing in the scene, so they stay
        // available when edits are not.
        EXPECT_TRUE(p.find(QStringLiteral("scene-object-more-settings"))->isEnabled());
        EXPECT_TRUE(p.find(QStringLiteral("scene-object-inspector-close"))->isEnabled());
    }
    // Both a status message and a running save are given, to show which wins: the saving text
    // comes first, and the message appears once saving is false.
    SceneObjectInspectorPanel::Inputs inputs{.item = decoration(), .editable = false, .statusMessage = QStringLiteral("当前场景只读，等待版本升级"), .saving = true};
    EXPECT_EQ(SceneObjectInspectorPanel::subtitleFor(inputs), QStringLiteral("正在保存…"));
    inputs.saving = false;
    EXPECT_EQ(SceneObjectInspectorPanel::subtitleFor(inputs), QStringLiteral("当前场景只读，等待版本升级"));

    auto locked = decoration();
    // A lock is set on the object itself, while the panel stays editable and idle.
    locked.isLocked = true;
    Panel l(locked);
    l.expand();
    for (const QString &key : edits)
        EXPECT_FALSE(l.find(key)->isEnabled()) << key.toStdString();
    // Must stay enabled, or a locked object could not be unlocked from this card.
    EXPECT_TRUE(l.find(QStringLiteral("scene-object-lock-toggle"))->isEnabled());
    EXPECT_FALSE(l.find(QStringLiteral("scene-object-ai-adjust-toggle"))->isEnabled());
    EXPECT_FALSE(l.find(QStringLiteral("scene-object-rotation-slider"))->isEnabled());
}

TEST(SceneObjectInspectorPanel, BuildingsSlidersAndCollapse)
{
    Panel p(building());
    p.expand();
    // These controls are absent for a building, not merely disabled; its size goes through the
    // width and depth multipliers instead.
    EXPECT_EQ(p.find(QStringLiteral("scene-object-smaller-button")), nullptr);
    EXPECT_EQ(p.find(QStringLiteral("scene-object-scale-slider")), nullptr);
    EXPECT_EQ(p.find(QStringLiteral("scene-object-layer-slider")), nullptr);
    auto *width = p.find<VantrelSlider>(QStringLiteral("scene-object-width-scale-slider"));
    ASSERT_NE(width, nullptr);
    // Width 5 at multiplier 1: at most 2, so the raw size stays at 10.
    width->setValue(100.0);
    EXPECT_DOUBLE_EQ(width->value(), 2.0);
    // Drops whatever the slider change may have sent, so the check for an empty list further down
    // covers only switching, expanding and collapsing.
    p.sent.clear();
    auto rotated = decoration();
    // A negative angle from the data must show on the slider as its equal within a full turn: -30
    // plus 360 is 330.
    rotated.rotation = -30;
    p.panel->setInputs(p.inputs(rotated));
    EXPECT_FALSE(p.panel->expanded()) << "another object collapses the settings";
    p.expand();
    auto *rotation = p.find<VantrelSlider>(QStringLiteral("scene-object-rotation-slider"));
    EXPECT_DOUBLE_EQ(rotation->value(), 330);
    // Lies below the panel's lower edge at y 500, so the press goes to a sibling widget and must
    // collapse the settings without sending an update.
    auto *outside = new QWidget(&p.host);
    outside->setGeometry(660, 600, 30, 30);
    outside->show();
    QTest::mouseClick(outside, Qt::LeftButton);
    QTRY_VERIFY(!p.panel->expanded());
    EXPECT_TRUE(p.sent.isEmpty());

    auto bare = decoration();
    // With neither an original position nor an original scale there is nothing to go back to, so
    // the restore button is not built at all.
    bare.originalPosition.reset();
    bare.originalScale.reset();
    Panel b(bare);
    b.expand();
    EXPECT_EQ(b.find(QStringLiteral("scene-object-restore-button")), nullptr);
    b.host.grab().save(vantrel::test::outputDir(QStringLiteral("scene_build_panels")) + QStringLiteral("/inspector.png"));
}

// The card takes its abilities from the callbacks and assets it is given: move and settings stay
// visible but disabled without a callback, and the skin menu is not built without assets.
TEST(VoiceRoomBuildInspector, OffersOnlyGivenActions)
{
    IslandSceneVoiceRoom room;
    room.id = QStringLiteral("vr_1");
    room.name = QStringLiteral("夜谈");
    room.capacity = 8;
    int moved = 0, closed = 0;
    // Only onClose is given. The room has no participants set, so the occupancy reads 0 of its
    // capacity of 8.
    VoiceRoomBuildInspector none({.room = room, .onClose = [&] { ++closed; }});
    EXPECT_EQ(VoiceRoomBuildInspector::occupancyText(room), QStringLiteral("0/8 人在线"));
    EXPECT_FALSE(none.findChild<QWidget *>(QStringLiteral("voice-room-build-move-button"))->isEnabled());
    EXPECT_FALSE(none.findChild<QWidget *>(QStringLiteral("voice-room-build-settings-button"))->isEnabled());
    EXPECT_EQ(none.findChild<QWidget *>(QStringLiteral("voice-room-skin-menu")), nullptr);
    QTest::mouseClick(none.findChild<QAbstractButton *>(QStringLiteral("voice-room-build-inspector-close")), Qt::LeftButton);
    EXPECT_EQ(closed, 1);

    IslandScenePlaceableAsset screening;
    screening.id = QStringLiteral("voice-room-screening");
    screening.assetKey = screening.id;
    screening.kind = IslandScenePlaceableKind::voiceRoom;
    // The asset brings the skin menu into being, but with onMove as the only callback it stays
    // disabled, as does the settings button.
    VoiceRoomBuildInspector move({.room = room, .onMove = [&] { ++moved; }, .skinAssets = {screening}});
    auto *moveButton = move.findChild<QAbstractButton *>(QStringLiteral("voice-room-build-move-button"));
    EXPECT_TRUE(moveButton->isEnabled());
    EXPECT_FALSE(move.findChild<QWidget *>(QStringLiteral("voice-room-build-settings-button"))->isEnabled());
    EXPECT_FALSE(move.findChild<VantrelSecondaryMenuButton *>(QStringLiteral("voice-room-skin-menu"))->isEnabled());
    moveButton->click();
    EXPECT_EQ(moved, 1);
}

// One voice room and five decorations but no building, so the palette's initial category has
// nothing to show. The room comes first in the list, which lets a test prove that the category
// order does not follow the asset order.
QList<IslandScenePlaceableAsset> paletteAssets()
{
    QList<IslandScenePlaceableAsset> assets;
    // The id doubles as the name, so the expected labels can be read off the id.
    const auto add = [&assets](QString id, IslandScenePlaceableKind kind) {
        IslandScenePlaceableAsset a;
        a.id = id;
        a.assetKey = id;
        a.name = id;
        a.kind = kind;
        assets.append(a);
    };
    add(QStringLiteral("room_a"), IslandScenePlaceableKind::voiceRoom);
    for (int i = 0; i < 5; ++i)
        add(QStringLiteral("deco_") + QString::number(i), IslandScenePlaceableKind::decoration);
    return assets;
}

// Follows one palette from its first display through a category change and a choice to a later
// asset list.
TEST(ScenePalette, CategoriesCountsColumnsAndSelection)
{
    QWidget host;
    host.resize(360, 800);
    QList<IslandScenePlaceableAsset> chosen;
    auto *palette = new ScenePalette(paletteAssets(), [&](const IslandScenePlaceableAsset &a) { chosen.append(a); }, &host);
    palette->setGeometry(0, 0, 340, 760);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_EQ(palette->availableCategories(), (QList{ScenePaletteCategory::decoration, ScenePaletteCategory::voiceRoom}));
    // The selected and the shown category are separate. The selection stays on building although
    // there is none, and the palette shows decoration, the first category that has assets.
    EXPECT_EQ(palette->selectedCategory(), ScenePaletteCategory::building);
    EXPECT_EQ(palette->shownCategory(), ScenePaletteCategory::decoration);
    auto *chip = palette->findChild<QAbstractButton *>(QStringLiteral("scene-build-category-decoration"));
    EXPECT_EQ(chip->text(), QStringLiteral("装饰与家具 5"));
    EXPECT_EQ(chip->accessibleName(), QStringLiteral("装饰与家具，5 个"));
    // The chip of an empty category exists but is hidden, so a test has to ask for its visibility
    // and not for its presence.
    EXPECT_FALSE(palette->findChild<QWidget *>(QStringLiteral("scene-build-category-building"))->isVisible());
    QTest::mouseClick(palette->findChild<QAbstractButton *>(QStringLiteral("scene-build-category-voiceRoom")), Qt::LeftButton);
    EXPECT_EQ(palette->shownCategory(), ScenePaletteCategory::voiceRoom);
    auto *tile = palette->findChild<QAbstractButton *>(QStringLiteral("scene-build-asset-room_a"));
    ASSERT_TRUE(tile && tile->isVisible());
    EXPECT_EQ(tile->accessibleName(), QStringLiteral("添加room_a，语音空间"));
    QTest::mouseClick(tile, Qt::LeftButton);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().id, QStringLiteral("room_a"));

    // Building assets later: the untouched selection is voiceRoom now, the chip stays.
    QList<IslandScenePlaceableAsset> more = paletteAssets();
    IslandScenePlaceableAsset hall;
    hall.id = QStringLiteral("hall");
    hall.name = QStringLiteral("工坊");
    hall.kind = IslandScenePlaceableKind::building;
    more.append(hall);
    // Taken before the new list is set. Six of the seven assets are already known, so the count
    // may grow by one only; a full rebuild would show up here.
    const int built = palette->builtTiles();
    palette->setAssets(more);
    EXPECT_EQ(palette->builtTiles(), built + 1) << "only the new asset gets a tile";
    EXPECT_EQ(palette->shownCategory(), ScenePaletteCategory::voiceRoom);

    // Two columns need a width of at least 300 at factor 1.0. One pixel less, or the same width at
    // factor 1.4, falls back to one.
    EXPECT_EQ(ScenePalette::columnsFor(299, 1.0), 1);
    EXPECT_EQ(ScenePalette::columnsFor(300, 1.4), 1);
    EXPECT_EQ(ScenePalette::columnsFor(300, 1.0), 2);
    host.grab().save(vantrel::test::outputDir(QStringLiteral("scene_build_panels")) + QStringLiteral("/palette.png"));
}

// The fallback also works when the only category with assets is the last one in the order. The
// empty callback is enough, as no tile is pressed.
TEST(ScenePalette, OnlyVoiceRoomsShowsTheirChipWhileBuildingStaysSelected)
{
    QList<IslandScenePlaceableAsset> rooms{paletteAssets().first()};
    ScenePalette palette(rooms, {});
    EXPECT_EQ(palette.availableCategories(), QList{ScenePaletteCategory::voiceRoom});
    EXPECT_EQ(palette.selectedCategory(), ScenePaletteCategory::building);
    EXPECT_EQ(palette.shownCategory(), ScenePaletteCategory::voiceRoom);
}

} // namespace

namespace {

// Sets up the inspector host over a model with one building, already selected, so
// objectInspector() has a card as soon as a test starts.
struct HostFixture {
    QWidget view;
    std::shared_ptr<IslandSceneViewModel> model = std::make_shared<IslandSceneViewModel>();
    QList<IslandSceneObjectUpdate> written;
    // Declared last so that it is destroyed first: its scene provider and commands refer to the
    // model and list above, and it works on the view.
    std::unique_ptr<SceneBuildInspectorHost> host;

    HostFixture()
    {
        view.resize(900, 700);
        // Together with plan revision 7 and hash-7 below, this is the current fence; a size edit
        // has to name all three values to be passed on.
        model->sceneVersion = 12;
        model->sceneChangePipelineV2 = true;
        SceneWorldProjection::Fields fields;
        fields.projectionVersion = 3;
        fields.planRevision = 7;
        fields.contentHash = QStringLiteral("hash-7");
        model->sceneWorld = std::make_shared<const SceneWorldProjection>(std::move(fields));
        IslandSceneBuilding hall;
        hall.id = QStringLiteral("bld_hall");
        hall.name = QStringLiteral("工坊");
        hall.editCapabilities = {true, true, true, true, true};
        model->buildings << hall;
        SceneBuildEditCommands commands;
        // A QCoro task starts running when called and this one never suspends, so the update is in
        // the list before the call returns and tests can check it without turning the event loop.
        commands.updateObject = [this](IslandSceneObjectUpdate update) -> QCoro::Task<bool> {
            written.append(update);
            co_return true;
        };
        commands.updateVoiceRoom = [](IslandSceneVoiceRoom, IslandSceneVoiceRoomUpdateConfig) -> QCoro::Task<bool> {
            co_return true;
        };
        // The host gets a function, not a fixed scene. Each call hands out the same shared model,
        // so what a test changes in the model later is seen by the host.
        host = std::make_unique<SceneBuildInspectorHost>(
            &view,
            [this] {
                // The scene world's exact previews: the moves and transforms are offered there only.
                return SceneBuildInspectorHost::Scene{.viewModel = model, .buildMode = true, .palette = {}, .coordinator = {},
                                                      .presentation = nullptr, .exactPreviews = true};
            },
            commands);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        host->select(SceneHitTarget{SceneObjectKind::building, QStringLiteral("bld_hall")});
    }
};

// Starts with an outdated fence and corrects it step by step, so each refusal has a single cause
// and the final success shows that nothing else was in the way.
TEST(SceneBuildInspectorHost, RefusesAnEditWhoseFenceNoLongerMatchesAndPassesTheRestOn)
{
    HostFixture f;
    SceneObjectInspectorPanel *panel = f.host->objectInspector();
    ASSERT_NE(panel, nullptr);
    IslandSceneObjectUpdate stale;
    stale.kind = SceneObjectKind::building;
    stale.id = QStringLiteral("bld_hall");
    stale.size = SceneRawBuildingSize::tryCreate(2, 2);
    stale.expectedSceneVersion = 11; // made against the scene before
    stale.expectedPlanRevision = 7;
    stale.expectedContentHash = QStringLiteral("hash-7");
    // Calls the callback directly instead of using the controls, which makes it possible to send a
    // fence that the card itself would not hold.
    panel->inputs().onUpdate(stale);
    EXPECT_TRUE(f.written.isEmpty()) << "a stale fence is not written";
    EXPECT_EQ(f.host->lastNotice(), SceneBuildInspectorHost::fenceMismatchText);

    // Now the version matches and only the hash differs, which must be enough for a refusal.
    stale.expectedSceneVersion = 12;
    stale.expectedContentHash = QStringLiteral("hash-other");
    panel->inputs().onUpdate(stale);
    EXPECT_TRUE(f.written.isEmpty()) << "so is one of another content hash";

    stale.expectedContentHash = QStringLiteral("hash-7");
    f.host->objectInspector()->inputs().onUpdate(stale);
    ASSERT_EQ(f.written.size(), 1) << "the edit goes on to the build session, which names its scene";

    // Outside build mode nothing is selected and no card stays.
    f.host->select(std::nullopt);
    EXPECT_EQ(f.host->objectInspector(), nullptr);
}

// The voice-room move keeps its failure for the move notice until the room moves or the move
// ends; the object card's move goes to build mode, which says when the card leaves the lane.
TEST(SceneBuildInspectorHost, AVoiceRoomMoveKeepsItsFailureUntilTheRoomMovesAndTheObjectMoveGoesToBuildMode)
{
    HostFixture f;
    int objectMoves = 0;
    int changes = 0;
    // Counts the two hooks separately: one hands the object's move to build mode, the other
    // reports changes in the voice-room move.
    f.host->setMoveHooks({.startObjectMove = [&] { ++objectMoves; }, .moveChanged = [&] { ++changes; }});
    f.host->objectInspector()->inputs().onMove();
    EXPECT_EQ(objectMoves, 1);

    IslandSceneVoiceRoom room;
    room.id = QStringLiteral("vr-1");
    room.name = QStringLiteral("夜谈");
    room.capacity = 8;
    room.x = 0.5;
    room.y = 0.5;
    // Added after the host was built, which works because the provider returns this same model. It
    // has to be there before the selection below names the room.
    f.model->voiceRooms << room;
    f.host->select(SceneHitTarget{SceneObjectKind::voiceRoom, room.id});
    ASSERT_NE(f.host->voiceRoomInspector(), nullptr);
    f.host->voiceRoomInspector()->inputs().onMove();
    ASSERT_TRUE(f.host->movingVoiceRoom());
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(f.host->voiceRoomInspector()->isVisible()) << "the card leaves the lane while the room moves";

    // A tap in the view's corner is no valid place for the room. It still counts as handled, but
    // it leaves an error, writes nothing and keeps the move going.
    EXPECT_TRUE(f.host->handleTap(QPointF(2, 2)));
    EXPECT_EQ(f.host->voiceRoomMoveError(), SceneBuildInspectorHost::roomPointText);
    EXPECT_TRUE(f.host->movingVoiceRoom());
    EXPECT_TRUE(f.written.isEmpty());

    // Captured by reference, so the same command first reports failure and later success without
    // being set again.
    bool accepted = false;
    SceneBuildEditCommands commands;
    commands.updateObject = [&](IslandSceneObjectUpdate update) -> QCoro::Task<bool> {
        f.written.append(update);
        co_return accepted;
    };
    commands.updateVoiceRoom = [](IslandSceneVoiceRoom, IslandSceneVoiceRoomUpdateConfig) -> QCoro::Task<bool> {
        co_return true;
    };
    f.host->setCommands(commands);
    // Unlike the corner, the middle of the view gives a point that can be written.
    const QPointF centre(f.view.width() / 2.0, f.view.height() / 2.0);
    EXPECT_TRUE(f.host->handleTap(centre));
    // The room's new place goes through updateObject, not updateVoiceRoom. The attempt is recorded
    // even though it is refused.
    ASSERT_EQ(f.written.size(), 1);
    EXPECT_EQ(f.host->voiceRoomMoveError(), SceneBuildInspectorHost::roomMoveFailedText);
    EXPECT_TRUE(f.host->movingVoiceRoom()) << "a failed move keeps the room moving";

    // The same tap again, now accepted: it ends the move, clears the kept error and brings the
    // card back.
    accepted = true;
    EXPECT_TRUE(f.host->handleTap(centre));
    ASSERT_EQ(f.written.size(), 2);
    EXPECT_FALSE(f.host->movingVoiceRoom());
    EXPECT_FALSE(f.host->voiceRoomMoveError());
    EXPECT_TRUE(f.host->voiceRoomInspector()->isVisible());
    // One change came from the start of the move and three more over the three taps: the invalid
    // point, the refused write and the accepted one. A listener thus hears of failures too, not
    // just of start and end.
    EXPECT_EQ(changes, 4);
}

} // namespace
