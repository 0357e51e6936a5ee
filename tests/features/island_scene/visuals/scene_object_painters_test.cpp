/*
 * Paints decorations, voice rooms and furniture through the specs of the visual registry and
 * checks the recorded shapes and colours. Each helper looks up a spec, runs its painter on the
 * local bounds of the base size and returns the paints in order. Individual parts are then found
 * by colour, opacity or stroke width rather than by name, so a second part with the same look
 * would upset the counts. Animated parts are compared between a context with motion off and one
 * with motion allowed, at chosen times.
 */
#include "features/island_scene_model/runtime/visuals/scene_decoration_visuals.h"
#include "features/island_scene_model/runtime/visuals/scene_furniture_visuals.h"
#include "features/island_scene_model/runtime/visuals/scene_object_paint_context.h"
#include "features/island_scene_model/runtime/visuals/scene_object_visual_registry.h"
#include "features/island_scene_model/runtime/visuals/scene_paint_kit.h"
#include "features/island_scene_model/runtime/visuals/scene_terrain_seed.h"
#include "features/island_scene_model/runtime/visuals/scene_voice_room_visuals.h"
#include "recording_paint_device.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

using scene_paint::withAlpha;

const SceneVisualPalette kDay = SceneVisualPalette::day();
const SceneVisualPalette kNight = SceneVisualPalette::night();
// The first flag is reduced motion, which by itself stops animation; the other two stay off.
constexpr SceneMotionPolicy kMotionOff{true, false, false};

// An object id whose stable variant has the given remainder modulo 3.
QString idWithVariant(const QString &prefix, int remainder)
{
    // The loop has no upper limit, so remainder must be 0, 1 or 2 for a match to exist.
    for (int i = 0;; ++i) {
        const QString id = prefix + QString::number(i);
        if (SceneTerrainSeed::stableHash(id) % 3 == remainder) {
            return id;
        }
    }
}

QList<RecordedPaint> paintWith(const SceneObjectVisualSpec &spec, const SceneObjectPaintContext &context)
{
    // Bounds come from the spec's own base size, so expected positions in the tests must be taken
    // from the same localBounds call.
    return recordPaints([&](QPainter &canvas) { spec.painter(canvas, spec.localBounds(spec.baseSize), context); });
}

QList<RecordedPaint> paintDecoration(const char16_t *type, const SceneObjectPaintContext &context)
{
    // The empty asset key leaves the choice of painter to the type alone.
    return paintWith(SceneObjectVisualRegistry::decoration(type, u""), context);
}

QList<RecordedPaint> paintRoom(const char16_t *key, const SceneObjectPaintContext &context)
{
    return paintWith(SceneObjectVisualRegistry::voiceRoom(key), context);
}

TEST(SceneDecorationPainters, FixedFramesAndTheirAnimatedCounterparts)
{
    SceneObjectPaintContext calm{.palette = kNight, .motionPolicy = kMotionOff, .time = 2.5};
    SceneObjectPaintContext moving = calm;
    // An empty policy has no flag set, so this context differs from calm in motion alone.
    moving.motionPolicy = {};

    // Lamp: light 0.94 and night halo 0.11 x 0.94 in the fixed frame.
    const QList<RecordedPaint> lamp = paintDecoration(u"LAMP", calm);
    EXPECT_EQ(withColour(lamp, withAlpha(kNight.warmLight, 0.94)).size(), 1);
    EXPECT_EQ(withColour(lamp, withAlpha(kNight.warmLight, 0.1034)).size(), 1);
    // At time 2.5 the sine term is sin(3.5), about -0.351, which gives an opacity near 0.926
    // instead of the fixed 0.94.
    const double flicker = 0.94 + 0.04 * std::sin(1.4 * 2.5);
    EXPECT_EQ(withColour(paintDecoration(u"LAMP", moving), withAlpha(kNight.warmLight, flicker)).size(), 1);
    SceneObjectPaintContext byDay = calm;
    byDay.palette = kDay;
    EXPECT_EQ(paintDecoration(u"LAMP", byDay).size(), lamp.size() - 1) << "no halo by day";

    // Puddle ripple: s = 0.96 fixed, 0.94 at time 0 with motion allowed.
    const QRectF puddle = SceneObjectVisualRegistry::decoration(u"RAIN_PUDDLE", u"").localBounds(QSizeF(70, 32));
    // front() needs at least one match, so the ripple must keep the highlight colour at opacity
    // 0.55 or this lookup has nothing to read.
    const auto rippleWidth = [&](const SceneObjectPaintContext &context) {
        return withColour(paintDecoration(u"RAIN_PUDDLE", context), withAlpha(context.palette.highlight, 0.55))
            .front()
            .bounds()
            .width();
    };
    // With a puddle 70 wide this is 0.36 x 70 x 0.96 = 24.192; the moving ripple at time 0 is
    // 23.688.
    EXPECT_NEAR(rippleWidth(calm), 0.36 * puddle.width() * 0.96, 1e-9);
    moving.time = 0;
    EXPECT_NEAR(rippleWidth(moving), 0.36 * puddle.width() * 0.94, 1e-9);

    // Tree: upright whatever the time when calm; swaying when allowed.
    calm.objectId = moving.objectId = QStringLiteral("tree-1");
    // Time goes back to 2.5 because the puddle check set it to 0, and the sway has to be sampled
    // away from that start.
    moving.time = 2.5;
    // The calm tree at time 2.5 must match one whose time and policy keep the context's defaults.
    // Both share an object id, since the id picks the crown shape.
    EXPECT_EQ(paintDecoration(u"TREE", calm).at(2).path, paintDecoration(u"TREE", {.palette = kNight, .objectId = calm.objectId}).at(2).path);
    EXPECT_NE(paintDecoration(u"TREE", moving).at(2).path, paintDecoration(u"TREE", calm).at(2).path);
}

TEST(SceneDecorationPainters, StableVariantPicksFlowerCountAndTreeCrowns)
{
    const QRectF rect = SceneObjectVisualRegistry::decoration(u"FLOWER_PATCH", u"").localBounds(QSizeF(58, 38));
    for (int v = 0; v < 3; ++v) {
        // No palette is given, so the day colours expected below rest on the context's default
        // palette.
        const SceneObjectPaintContext context{.objectId = idWithVariant(QStringLiteral("flowers-"), v)};
        const QList<RecordedPaint> stems = withRgb(strokesOf(paintDecoration(u"FLOWER_PATCH", context)), kDay.grassShade);
        ASSERT_EQ(stems.size(), 3 + v);
        if (v == 0) {
            for (int i = 0; i < 3; ++i) {
                // Stems start at 18, 35 and 52 percent of the width; for a patch 58 wide that is
                // 10.44, 20.3 and 30.16 from the left edge.
                EXPECT_NEAR(stems[i].bounds().left(), rect.left() + (0.18 + 0.17 * i) * rect.width(), 1e-9);
            }
        }
    }
    // Crowns are grass polygons: two of 7 points, one of 6, or two of 5.
    const QList<QList<int>> expected{{8, 8}, {7}, {6, 6}};
    // A closed polygon has one path element more than it has points, so 7 points count as 8, 6 as
    // 7 and 5 as 6.
    for (int v = 0; v < 3; ++v) {
        const SceneObjectPaintContext context{.objectId = idWithVariant(QStringLiteral("tree-"), v)};
        QList<int> bodies;
        for (const RecordedPaint &p : withColour(fillsOf(paintDecoration(u"TREE", context)), kDay.grass)) {
            bodies.append(p.path.elementCount());
        }
        EXPECT_EQ(bodies, expected[v]) << "variant " << v;
    }
}

TEST(SceneVoiceRoomPainters, SeatsFillWithThePeopleInTheRoom)
{
    struct Row {
        std::int64_t people;
        int seats;
        int taken;
    };
    // Seats are 3 plus the people, capped at 6, and taken seats stop at 6 too: 2 people give 5
    // seats with 2 taken, 9 give 6 with 6 taken. Negative counts act as an empty room. The largest
    // 64-bit count needs limiting before 3 is added, or the sum would overflow.
    for (const Row row : {Row{0, 3, 0}, Row{1, 4, 1}, Row{2, 5, 2}, Row{3, 6, 3}, Row{9, 6, 6}, Row{-4, 3, 0},
                          Row{std::numeric_limits<std::int64_t>::max(), 6, 6}}) {
        const QList<RecordedPaint> fills = fillsOf(paintRoom(u"", {.activeParticipantCount = row.people}));
        // Taken seats are filled in the accent colour and free ones in the wall colour, so no
        // other fill in this room may use either.
        const int taken = int(withRgb(fills, kDay.accent).size());
        const int free = int(withRgb(fills, kDay.wall).size());
        EXPECT_EQ(taken + free, row.seats) << row.people;
        EXPECT_EQ(taken, row.taken) << row.people;
    }
}

TEST(SceneVoiceRoomPainters, PulseRunsWhileOccupiedAndStopsOnlyForMotionOff)
{
    const QRectF rect = SceneObjectVisualRegistry::voiceRoom(u"").localBounds(QSizeF(116, 84));
    const auto pulses = [&](SceneObjectPaintContext context) {
        QList<RecordedPaint> result;
        for (const RecordedPaint &p : strokesOf(paintRoom(u"", context))) {
            // The pulse is told apart by its 2 px stroke and its colour without opacity, because
            // the opacity belongs to the values under test.
            if (p.width == 2.0 && sameRgb(p.colour, kDay.warmLight)) {
                result.append(p);
            }
        }
        return result;
    };
    EXPECT_TRUE(pulses({.activeParticipantCount = 0}).isEmpty());
    for (const double time : {0.0, 1.3, 99.9}) {
        const QList<RecordedPaint> still = pulses({.motionPolicy = kMotionOff, .time = time, .activeParticipantCount = 2});
        ASSERT_EQ(still.size(), 1);
        // 0.764 equals 0.68 + 0.24 x 0.35, so the still frame matches the running formula below at
        // p = 0.35, whatever the time.
        EXPECT_NEAR(still[0].bounds().width(), 0.764 * rect.width(), 1e-9);
        EXPECT_NEAR(still[0].bounds().height(), 0.308 * rect.height(), 1e-9);
        EXPECT_NEAR(still[0].colour.alphaF(), 0.2212, 1e-4);
    }
    // Voice priority alone leaves the pulse running: p = (sin(2 pi t / 2.6) + 1) / 2.
    const double t = 0.4;
    // For t = 0.4 the sine is about 0.823, so p is about 0.911 and the ring is about 0.899 of the
    // room's width.
    const double p = (std::sin(2 * std::numbers::pi * t / 2.6) + 1) / 2;
    const QList<RecordedPaint> running =
        pulses({.motionPolicy = SceneMotionPolicy{false, true, false}, .time = t, .activeParticipantCount = 1});
    ASSERT_EQ(running.size(), 1);
    EXPECT_NEAR(running[0].bounds().width(), (0.68 + 0.24 * p) * rect.width(), 1e-9);
}

TEST(SceneVoiceRoomPainters, WarmthOnlyInAnEmptyRoomAndTheLockOnlyWithAPassword)
{
    for (const char16_t *key : {u"", u"cozy", u"stage"}) {
        const auto glowCount = [&](std::int64_t people) {
            const QList<RecordedPaint> paints = paintRoom(
                key, {.activeParticipantCount = people, .voiceWarmthLevel = IslandSceneVoiceWarmthLevel::fresh});
            // The glow of the fresh level is recognised by its exact opacity of 0.17, so a changed
            // strength shows up here as a missing glow.
            return withColour(paints, withAlpha(kDay.warmLight, 0.17)).size();
        };
        EXPECT_EQ(glowCount(0), 1);
        EXPECT_EQ(glowCount(1), 0) << "an occupied room shows no warmth";

        const SceneObjectVisualSpec spec = SceneObjectVisualRegistry::voiceRoom(key);
        const QRectF rect = spec.localBounds(spec.baseSize);
        const auto locks = [&](bool password) {
            QList<RecordedPaint> result;
            for (const RecordedPaint &p : withRgb(strokesOf(paintRoom(key, {.hasPassword = password})), kDay.wall)) {
                // The lock is drawn at a unit of room width / 72 with a stroke of 1.8 units; a
                // room 116 wide gives 2.9. This width separates it from other strokes in the wall
                // colour.
                if (std::abs(p.width - 1.8 * rect.width() / 72) < 1e-9) {
                    result.append(p);
                }
            }
            return result;
        };
        EXPECT_TRUE(locks(false).isEmpty());
        const QList<RecordedPaint> lock = locks(true);
        ASSERT_EQ(lock.size(), 2);
        EXPECT_NEAR(lock[0].bounds().center().x(), rect.right() - 0.15 * rect.width(), 1e-9);
    }
}

TEST(SceneVoiceRoomPainters, InteractiveLightsTheAuraAndBeaconAndEmphasisIsClamped)
{
    // Reduces each paint to its path and colour with opacity so that whole pictures can be
    // compared; stroke widths are left out.
    const auto paths = [](const QList<RecordedPaint> &paints) {
        QList<std::pair<QPainterPath, QRgb>> result;
        for (const RecordedPaint &p : paints) {
            result.append({p.path, p.colour.rgba()});
        }
        return result;
    };
    const QList<RecordedPaint> idle = paintRoom(u"", {});
    const QList<RecordedPaint> lit = paintRoom(u"", {.interactive = true});
    // Both aura paints rise together from 0.1 to 0.24 when the room is interactive, while the
    // single beacon goes from 0.5 to 0.88.
    EXPECT_EQ(withColour(idle, withAlpha(kDay.highlight, 0.1)).size(), 2);
    EXPECT_EQ(withColour(lit, withAlpha(kDay.highlight, 0.24)).size(), 2);
    EXPECT_EQ(withColour(idle, withAlpha(kDay.highlight, 0.5)).size(), 1) << "idle beacon";
    EXPECT_EQ(withColour(lit, withAlpha(kDay.highlight, 0.88)).size(), 1) << "lit beacon";
    EXPECT_EQ(paths(paintRoom(u"", {.emphasis = 5})), paths(paintRoom(u"", {.emphasis = 1})));
    // The default context must behave like emphasis 0 for this to hold, as values below 0 are
    // clamped to 0.
    EXPECT_EQ(paths(paintRoom(u"", {.emphasis = -3})), paths(idle));
    // Without this check, a painter that ignored emphasis would pass the two clamp comparisons
    // above.
    EXPECT_NE(paths(paintRoom(u"", {.emphasis = 1})), paths(idle));
}

TEST(SceneFurniturePainters, FurnitureIsWoodOnStoneAndNeverMoves)
{
    for (const char16_t *type : {u"chair", u"table", u"bench", u"sofa"}) {
        const SceneObjectVisualSpec spec = SceneObjectVisualRegistry::furniture(type, u"");
        // Time and id differ at once, so neither a sway nor a variant picked by id may enter the
        // furniture shapes.
        const QList<RecordedPaint> early = paintWith(spec, {.time = 0, .objectId = QStringLiteral("a")});
        const QList<RecordedPaint> late = paintWith(spec, {.time = 4, .objectId = QStringLiteral("b")});
        ASSERT_EQ(early.size(), late.size());
        for (qsizetype i = 0; i < early.size(); ++i) {
            EXPECT_EQ(early[i].path, late[i].path);
        }
        EXPECT_TRUE(sameRgb(early[0].colour, kDay.shade)) << "the shadow comes first";
        EXPECT_FALSE(withColour(early, kDay.wood).isEmpty());
        EXPECT_FALSE(withColour(early, kDay.stoneShade).isEmpty());
    }
}

} // namespace
