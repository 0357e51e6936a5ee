/*
 * Checks how the dispatcher finds the object under a point and what intent that object offers.
 * Models are built in place, and test points are derived from the resolved object boxes, so they
 * follow the geometry instead of repeating it. The hit index for normal mode skips objects whose
 * interaction is unusable, while the direct hit test returns them; intents are looked up by kind
 * and id without any position.
 */
#include "features/island_scene/interaction/scene_interaction_dispatcher.h"

#include "features/island_scene_model/game/systems/scene_object_geometry.h"

#include <gtest/gtest.h>

namespace {

// The dispatcher takes the mapper, so the mapper has to come first: within one source file,
// globals like these are initialised in the order of their definitions. boxOf uses the same
// mapper, which keeps expected boxes and hit tests in one coordinate system.
const auto mapper = std::make_shared<const SceneCoordinateMapper>(islandSceneMetricsForSize({1280, 800}));
const SceneInteractionDispatcher dispatcher(mapper);

// A usable openPanel action needs a panel, and showInfo must come without one. The helper keeps to
// this pairing, and the tests break it on purpose.
SceneInteraction usable(SceneInteractionAction action = SceneInteractionAction::showInfo)
{
    SceneInteraction interaction{.enabled = true, .action = action, .label = QStringLiteral("看看")};
    if (action == SceneInteractionAction::openPanel) {
        interaction.panel = SceneInteractionPanel::musicRoom;
    }
    return interaction;
}

IslandSceneDecoration decoration(const QString &id, double x, double y, std::optional<SceneInteraction> interaction)
{
    IslandSceneDecoration item;
    item.id = id;
    item.type = QStringLiteral("flower");
    item.x = x;
    item.y = y;
    item.interaction = std::move(interaction);
    return item;
}

// The dereference requires that the model holds the object.
QRectF boxOf(const IslandSceneViewModel &model, SceneObjectKind kind, const QString &id)
{
    return *SceneTargetBoundsResolver(model, *mapper).resolve(SceneHitTarget{kind, id});
}

TEST(SceneInteractionHitIndex, TopmostObjectWins)
{
    IslandSceneViewModel model;
    // Both pairs are listed with the expected winner first, so position in the list cannot be what
    // puts an object on top. "front" wins by its greater y, 0.51 against 0.5.
    model.decorations = {decoration("front", 0.5, 0.51, usable()), decoration("back", 0.5, 0.5, usable()),
                         decoration("b-tie", 0.3, 0.5, usable()), decoration("a-tie", 0.3, 0.5, usable())};
    const auto index = dispatcher.buildHitIndex(model, SceneInteractionMode::normal);
    // The boxes overlap here because the two objects are only 0.01 apart in y.
    const QPointF overlap = boxOf(model, SceneObjectKind::decoration, "back").center();
    EXPECT_EQ(index->hitTest(overlap), (SceneHitTarget{SceneObjectKind::decoration, "front"}));
    // Equal depth: the id that sorts last is drawn on top.
    EXPECT_EQ(index->hitTest(boxOf(model, SceneObjectKind::decoration, "a-tie").center()),
              (SceneHitTarget{SceneObjectKind::decoration, "b-tie"}));
}

TEST(SceneInteractionHitIndex, FourPixelMarginWithHalfOpenEdges)
{
    IslandSceneViewModel model;
    model.decorations = {decoration("d", 0.5, 0.5, usable())};
    const auto index = dispatcher.buildHitIndex(model, SceneInteractionMode::normal);
    const QRectF box = boxOf(model, SceneObjectKind::decoration, "d");
    const double midX = box.center().x(), midY = box.center().y();
    // The box grows by 4 on all sides, with the left and top edges included and the right and
    // bottom edges excluded: left - 4 still hits and left - 4.01 does not, whereas right + 3 hits
    // and right + 4 is already outside. Boxes that touch therefore do not both claim the shared
    // edge.
    struct Case {
        QPointF point;
        bool hit;
    } cases[] = {
        {{box.right() + 3, midY}, true},  {{box.right() + 4, midY}, false}, {{midX, box.bottom() + 3}, true},
        {{midX, box.bottom() + 4}, false}, {{box.left() - 4, midY}, true},  {{midX, box.top() - 4}, true},
        {{box.left() - 4.01, midY}, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(index->hitTest(c.point).has_value(), c.hit) << c.point.x() << "," << c.point.y();
    }
}

TEST(SceneInteractionHitIndex, UnusableInteractionsFallThroughInNormalModeOnly)
{
    SceneInteraction disabled = usable();
    disabled.enabled = false;
    SceneInteraction panelWithout = usable(SceneInteractionAction::openPanel);
    panelWithout.panel.reset();
    SceneInteraction infoWithPanel = usable();
    infoWithPanel.panel = SceneInteractionPanel::members;
    // Four ways to be unusable: no interaction, a disabled one, openPanel without a panel, and
    // showInfo with one.
    for (const std::optional<SceneInteraction> &covering :
         {std::optional<SceneInteraction>(), std::optional(disabled), std::optional(panelWithout),
          std::optional(infoWithPanel)}) {
        IslandSceneViewModel model;
        model.decorations = {decoration("behind", 0.5, 0.5, usable()), decoration("cover", 0.5, 0.51, covering)};
        const QPointF point = boxOf(model, SceneObjectKind::decoration, "behind").center();
        // The cover lies on top at this point, so reaching "behind" proves that the index left the
        // cover out.
        EXPECT_EQ(dispatcher.buildHitIndex(model, SceneInteractionMode::normal)->hitTest(point)->id, "behind");
        // This overload takes no mode and does not filter, so the topmost object wins whether or
        // not it can be used.
        EXPECT_EQ(dispatcher.hitTest(model, point)->id, "cover");
        EXPECT_FALSE(SceneInteractionDispatcher::intentFor(model, {SceneObjectKind::decoration, "cover"},
                                                           SceneInteractionTrigger::select));
    }
}

TEST(SceneInteractionIntents, FollowTheActionNotTheKind)
{
    IslandSceneViewModel model;
    IslandSceneVoiceRoom room;
    room.id = QStringLiteral("room-1");
    room.x = room.y = 0.5;
    // Kinds and actions are crossed on purpose: the room only shows information, while the hall, a
    // building, has the voice room action. The intents must carry the configured action.
    room.interaction = usable(SceneInteractionAction::showInfo);
    model.voiceRooms.append(room);
    IslandSceneBuilding hall;
    hall.id = QStringLiteral("hall");
    hall.type = QStringLiteral("hall");
    hall.interaction = usable(SceneInteractionAction::voiceRoom);
    model.buildings.append(hall);
    // The copy keeps the type of the hall and changes only id and interaction, so the different
    // intent can come from nothing else.
    IslandSceneBuilding music = hall;
    music.id = QStringLiteral("music");
    music.interaction = usable(SceneInteractionAction::openPanel);
    model.buildings.append(music);

    const auto info = SceneInteractionDispatcher::intentFor(model, {SceneObjectKind::voiceRoom, "room-1"},
                                                            SceneInteractionTrigger::activate);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->action(), SceneInteractionAction::showInfo);
    EXPECT_EQ(info->trigger, SceneInteractionTrigger::activate);
    EXPECT_EQ(info->label(), "看看");
    const auto voice = SceneInteractionDispatcher::intentFor(model, {SceneObjectKind::building, "hall"},
                                                             SceneInteractionTrigger::select);
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->action(), SceneInteractionAction::voiceRoom);
    EXPECT_EQ(voice->target, (SceneHitTarget{SceneObjectKind::building, "hall"}));
    const auto panel = SceneInteractionDispatcher::intentFor(model, {SceneObjectKind::building, "music"},
                                                             SceneInteractionTrigger::select);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->interaction.panel, SceneInteractionPanel::musicRoom);
    // "hall" exists, but as a building; asking for it as a voice room finds nothing. An unknown id
    // gives the same empty result.
    EXPECT_FALSE(SceneInteractionDispatcher::intentFor(model, {SceneObjectKind::voiceRoom, "hall"},
                                                       SceneInteractionTrigger::select));
    EXPECT_FALSE(SceneInteractionDispatcher::intentFor(model, {SceneObjectKind::building, "gone"},
                                                       SceneInteractionTrigger::select));
}

} // namespace
