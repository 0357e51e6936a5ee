/*
 * Checks the building painters through recordings of what they paint, not through pixels.
 * paintBuilding fetches the painter for a type and runs it on the given rectangle, or on the
 * type's base rectangle, with a context that contextWith builds from palette, motion policy and
 * time. Several tests record the same building twice, by day and night, early and late, or calm
 * and moving, and compare the lists index by index. That works only while both recordings hold the
 * same paints in the same order.
 */
#include "features/island_scene_model/runtime/visuals/scene_building_visuals.h"
#include "features/island_scene_model/runtime/visuals/scene_object_paint_context.h"
#include "features/island_scene_model/runtime/visuals/scene_object_visual_registry.h"
#include "features/island_scene_model/runtime/visuals/scene_paint_kit.h"
#include "recording_paint_device.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

const QStringList kTypes{QStringLiteral("HOUSE"),        QStringLiteral("MUSIC_ROOM"), QStringLiteral("TEXT_CHAT_ROOM"),
                         QStringLiteral("GAME_ROOM"),    QStringLiteral("DORM"),       QStringLiteral("RESCUE_CENTER"),
                         QStringLiteral("CAFE"),         QStringLiteral("LIBRARY"),    QStringLiteral("RADIO_TOWER"),
                         QStringLiteral("WORKSHOP"),     QStringLiteral("CAMPFIRE")};
// The opacities by which a day recording recognises a glass pane. A pane painted with a day alpha
// that is not listed here would not be counted or checked at night.
constexpr double kGlassDayAlphas[] = {0.56, 0.48, 0.5, 0.45, 0.42, 0.58, 0.54, 0.46, 0.44};

QRectF baseRect(const QString &type)
{
    const SceneObjectVisualSpec spec = SceneObjectVisualRegistry::building(type);
    return spec.localBounds(spec.baseSize);
}

QList<RecordedPaint> paintBuilding(const QString &type, const SceneObjectPaintContext &context,
                                   std::optional<QRectF> rect = std::nullopt)
{
    // The painter runs at once inside recordPaints, so capturing the arguments by reference is
    // enough.
    return recordPaints([&](QPainter &canvas) { buildingPainterFor(type)(canvas, rect.value_or(baseRect(type)), context); });
}

SceneObjectPaintContext contextWith(SceneVisualPalette palette, SceneMotionPolicy policy = {}, double time = 0)
{
    SceneObjectPaintContext context;
    context.palette = palette;
    context.motionPolicy = policy;
    context.time = time;
    return context;
}

bool isGlassDayAlpha(double alpha)
{
    // The closest listed values lie 0.01 apart, so 1e-3 absorbs the rounding in QColor without
    // confusing two of them.
    return std::any_of(std::begin(kGlassDayAlphas), std::end(kGlassDayAlphas),
                       [alpha](double a) { return std::abs(a - alpha) < 1e-3; });
}

TEST(SceneBuildingPainters, EveryGlassPaneGlowsAtPointNinetyFourAtNight)
{
    const SceneVisualPalette day = SceneVisualPalette::day();
    const SceneVisualPalette night = SceneVisualPalette::night();
    for (const QString &type : kTypes) {
        const QList<RecordedPaint> byDay = paintBuilding(type, contextWith(day));
        const QList<RecordedPaint> byNight = paintBuilding(type, contextWith(night));
        // The night paint is looked up by the day paint's index, so unequal lists must stop the
        // test before an index runs past the end.
        ASSERT_EQ(byDay.size(), byNight.size()) << type.toStdString();
        int panes = 0;
        for (qsizetype i = 0; i < byDay.size(); ++i) {
            // Warm light also colours things that are not glass, such as the campfire's inner
            // flame, so the alpha has to match as well.
            if (sameRgb(byDay[i].colour, day.warmLight) && isGlassDayAlpha(byDay[i].colour.alphaF())) {
                ++panes;
                EXPECT_TRUE(sameColour(byNight[i].colour, scene_paint::withAlpha(night.warmLight, 0.94)))
                    << type.toStdString() << " paint " << i;
            }
        }
        // The loop above passes without checking anything when it finds no pane. This line makes a
        // windowed building fail in that case, and also makes the tower or the campfire fail if a
        // pane does turn up.
        const bool hasWindows = type != u"RADIO_TOWER" && type != u"CAMPFIRE";
        EXPECT_EQ(panes > 0, hasWindows) << type.toStdString();
    }
}

TEST(SceneBuildingPainters, LibraryShowsFourEqualWindowsWithThreeEqualGaps)
{
    const SceneVisualPalette night = SceneVisualPalette::night();
    const QList<RecordedPaint> paints = paintBuilding(QStringLiteral("LIBRARY"), contextWith(night));
    QList<QRectF> panes;
    // At night the panes share one colour and alpha, so this filter returns the door pane together
    // with the windows.
    for (const RecordedPaint &p : withColour(paints, scene_paint::withAlpha(night.warmLight, 0.94))) {
        panes.append(p.bounds());
    }
    ASSERT_EQ(panes.size(), 5) << "four windows and the door pane";
    // Paint order says nothing about position, so the panes are sorted by left edge; the door then
    // comes last and the windows can be compared from left to right.
    std::sort(panes.begin(), panes.end(), [](const QRectF &a, const QRectF &b) { return a.left() < b.left(); });
    panes.removeLast(); // the door stands right of the window group
    const QRectF rect = baseRect(QStringLiteral("LIBRARY"));
    const double group = 0.58 * 0.78 * rect.width();
    const double gap = 0.055 * group;
    // Four windows and three gaps fill the group exactly. A gap is 0.055 of the group, so a window
    // is (1 - 0.165) / 4 = 0.20875 of it, and each window starts 0.26375 of the group after the
    // one before.
    const double window = (group - 3 * gap) / 4;
    for (int i = 1; i < 4; ++i) {
        EXPECT_NEAR(panes[i].width(), panes[0].width(), 1e-9);
        EXPECT_NEAR(panes[i].left() - panes[0].left(), i * (window + gap), 1e-9);
    }
    const QList<RecordedPaint> byDay = paintBuilding(QStringLiteral("LIBRARY"), contextWith(SceneVisualPalette::day()));
    // By day the door pane does not share the windows' alpha of 0.48, so the same filter finds the
    // four windows alone.
    EXPECT_EQ(withColour(byDay, scene_paint::withAlpha(SceneVisualPalette::day().warmLight, 0.48)).size(), 4);
}

TEST(SceneBuildingPainters, WithoutAnimationEveryBuildingIsAFixedFrame)
{
    const SceneVisualPalette day = SceneVisualPalette::day();
    // Each policy sets exactly one of its three flags, so every flag has to stop the animation by
    // itself.
    const SceneMotionPolicy calmPolicies[] = {SceneMotionPolicy{true, false, false}, SceneMotionPolicy{false, true, false},
                                              SceneMotionPolicy{false, false, true}};
    for (const QString &type : kTypes) {
        for (const SceneMotionPolicy policy : calmPolicies) {
            const QList<RecordedPaint> early = paintBuilding(type, contextWith(day, policy, 0));
            const QList<RecordedPaint> late = paintBuilding(type, contextWith(day, policy, 7.3));
            ASSERT_EQ(early.size(), late.size());
            // Path and colour must be identical, with no tolerance: a calm building may not depend
            // on the time at all.
            for (qsizetype i = 0; i < early.size(); ++i) {
                EXPECT_EQ(early[i].path, late[i].path) << type.toStdString();
                EXPECT_EQ(early[i].colour, late[i].colour) << type.toStdString();
            }
        }
    }
}

// The animated features, at a time t with animation allowed, against their fixed values.
TEST(SceneBuildingPainters, AnimatedFeaturesFollowTheClockOnlyWhenAllowed)
{
    const SceneVisualPalette day = SceneVisualPalette::day();
    const double t = 0.9;
    const SceneMotionPolicy calm{true, false, false};
    struct Row {
        const char16_t *type;
        double fixed;
        double animated;
    };
    // For the music room at t = 0.9 the sine of 1.44 is about 0.991, so the animated alpha is
    // about 0.919 against the fixed 0.88. The gap is far wider than the tolerance below, so a
    // value that stood still would fail.
    for (const Row row : {Row{u"MUSIC_ROOM", 0.88, 0.84 + 0.08 * std::sin(1.6 * t)},
                          Row{u"GAME_ROOM", 0.82, 0.76 + 0.14 * std::sin(1.4 * t)},
                          Row{u"RADIO_TOWER", 0.92, 0.88 + 0.08 * std::sin(2.2 * t)}}) {
        const QString type = QString::fromUtf16(row.type);
        // The game room's animated paint uses the accent colour, the other two use warm light.
        const SceneColor lit = type == u"GAME_ROOM" ? day.accent : day.warmLight;
        const QList<RecordedPaint> still = paintBuilding(type, contextWith(day, calm, t));
        const QList<RecordedPaint> moving = paintBuilding(type, contextWith(day, {}, t));
        // The animated alpha changes with time, so the feature is located in the calm recording by
        // its fixed alpha, and the same index is then read in the moving one.
        const auto index = std::find_if(still.begin(), still.end(), [&](const RecordedPaint &p) {
            return sameColour(p.colour, scene_paint::withAlpha(lit, row.fixed));
        });
        ASSERT_NE(index, still.end()) << type.toStdString();
        const qsizetype i = index - still.begin();
        EXPECT_NEAR(moving[i].colour.alphaF(), row.animated, 1e-4) << type.toStdString();
        EXPECT_EQ(moving[i].path, still[i].path);
    }

    // Campfire: the outer tip rises by k = 0.025 H sin(4.2 t) while the inner tip sinks by as much.
    const QRectF rect = baseRect(QStringLiteral("CAMPFIRE"));
    // At t = 0.9 the sine of 3.78 is about -0.596, so k is negative here, about -0.015 of the
    // height. In this frame the outer tip is therefore lower than at rest and the inner one
    // higher; y grows downwards, hence top - k for a rise.
    const double k = 0.025 * rect.height() * std::sin(4.2 * t);
    const QList<RecordedPaint> still = paintBuilding(QStringLiteral("CAMPFIRE"), contextWith(day, calm, t));
    const QList<RecordedPaint> moving = paintBuilding(QStringLiteral("CAMPFIRE"), contextWith(day, {}, t));
    // The last paint of each colour is taken as the flame, because earlier paints may share its
    // colour.
    const auto outer = withColour(still, day.accent).back();
    const auto outerMoving = withColour(moving, day.accent).back();
    EXPECT_NEAR(outerMoving.bounds().top(), outer.bounds().top() - k, 1e-9);
    const auto inner = withColour(still, day.warmLight).back();
    const auto innerMoving = withColour(moving, day.warmLight).back();
    EXPECT_NEAR(innerMoving.bounds().top(), inner.bounds().top() + k, 1e-9);
}

TEST(SceneBuildingPainters, RadioTowerStrokesKeepTheirFloors)
{
    const SceneVisualPalette day = SceneVisualPalette::day();
    // Strokes in order: backdrop outline, three legs, three braces, dish, dish arc, edge.
    const auto widths = [&](const QRectF &rect) {
        // Widths are read with value(), which answers a default entry of width 0 when an index is
        // missing. A wrong stroke count therefore shows up as failed expectations and not as a
        // read past the end.
        const QList<RecordedPaint> strokes = strokesOf(paintBuilding(QStringLiteral("RADIO_TOWER"), contextWith(day), rect));
        EXPECT_EQ(strokes.size(), 10);
        // Index 1 is the first leg, 7 the dish and 8 the dish arc, after the outline at 0, the
        // legs at 1 to 3 and the braces at 4 to 6.
        return std::array<double, 3>{strokes.value(1).width, strokes.value(7).width, strokes.value(8).width};
    };
    const auto base = widths(baseRect(QStringLiteral("RADIO_TOWER")));
    EXPECT_NEAR(base[0], 4.368, 1e-9);
    EXPECT_NEAR(base[1], 0.045 * 84, 1e-9);
    // On this small rectangle a factor of 0.045 gives at most 0.045 * 26 = 1.17 for the dish, well
    // under its floor of 2.4, so the widths must equal the floors exactly.
    const auto tiny = widths(QRectF(0, 0, 20, 26));
    EXPECT_EQ(tiny[0], 3.0);
    EXPECT_EQ(tiny[1], 2.4);
    EXPECT_EQ(tiny[2], 1.8);
}

TEST(SceneBuildingPainters, TheDarkRimIsFilledFirstAndStrokedLast)
{
    const SceneVisualPalette day = SceneVisualPalette::day();
    const SceneColor massEdge = day.facet(day.ink, -0.2);
    for (const QString &type : kTypes) {
        const QList<RecordedPaint> paints = paintBuilding(type, contextWith(day));
        // The silhouette's backdrop is the first paint after the ground; the wall volume follows it.
        const auto backdrop = std::find_if(paints.begin(), paints.end(), [&](const RecordedPaint &p) {
            return p.kind == RecordedPaint::Kind::fill && sameColour(p.colour, scene_paint::withAlpha(massEdge, 0.88));
        });
        ASSERT_NE(backdrop, paints.end()) << type.toStdString();
        EXPECT_EQ(backdrop - paints.begin(), 4) << type.toStdString() << ": shadow (2) and slab (2) come first";
        // Searching from the end finds the last matching stroke, which is the one that may lie
        // over everything else.
        const auto edge = std::find_if(paints.rbegin(), paints.rend(), [&](const RecordedPaint &p) {
            return p.kind == RecordedPaint::Kind::stroke && sameColour(p.colour, scene_paint::withAlpha(massEdge, 0.5));
        });
        ASSERT_NE(edge, paints.rend());
        EXPECT_EQ(edge->path, backdrop->path) << "the edge strokes the same silhouette";
        EXPECT_GE(edge->width, 1.1);
        // For the house the edge only has to exist with the right path and width; it need not be
        // the last paint. For the other types, equality with rbegin means that nothing is painted
        // after it.
        if (type != u"HOUSE") {
            EXPECT_EQ(edge, paints.rbegin()) << type.toStdString() << ": the edge lies over everything";
        }
    }
}

} // namespace
