/*
 * Runs the registry's painters and some shared drawing helpers against a recording paint device,
 * so the tests judge the list of paints issued and not pixels. everyLook gathers the specs and
 * both tests walk that list. The first test passes unusable rectangles and expects an empty
 * recording. The second passes usable rectangles with odd context values and expects a finite,
 * non-empty recording, with the canvas transform and clip unchanged. busyContext supplies the
 * context for the first test and the starting point for most contexts of the second.
 */
#include "features/island_scene_model/runtime/visuals/scene_low_poly_primitives.h"
#include "features/island_scene_model/runtime/visuals/scene_object_paint_context.h"
#include "features/island_scene_model/runtime/visuals/scene_object_visual_registry.h"
#include "features/island_scene_model/runtime/visuals/scene_voice_warmth_visuals.h"
#include "recording_paint_device.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Pairs a look with a readable name, because a failed expectation inside the nested loops would
// otherwise not tell which painter caused it.
struct NamedSpec {
    std::string name;
    SceneObjectVisualSpec spec;
};

// Each of the four groups also contains the empty name, so a lookup with nothing to match must
// still return a spec whose painter can be called. A type added to the registry is covered by
// these tests only once it is listed here.
QList<NamedSpec> everyLook()
{
    QList<NamedSpec> looks;
    for (const char16_t *type : {u"HOUSE", u"MUSIC_ROOM", u"TEXT_CHAT_ROOM", u"GAME_ROOM", u"DORM", u"RESCUE_CENTER",
                                 u"CAFE", u"LIBRARY", u"RADIO_TOWER", u"WORKSHOP", u"CAMPFIRE", u""}) {
        looks.append({"building " + QString::fromUtf16(type).toStdString(), SceneObjectVisualRegistry::building(type)});
    }
    for (const auto &[type, key] : std::initializer_list<std::pair<const char16_t *, const char16_t *>>{
             {u"TREE", u""}, {u"LAMP", u""}, {u"BENCH", u""}, {u"SIGN", u""}, {u"SIGN", u"cs2"}, {u"FLOWER_PATCH", u""},
             {u"CAT_BED", u""}, {u"BOOK_STACK", u""}, {u"RAIN_PUDDLE", u""}, {u"", u""}}) {
        looks.append({"decoration " + QString::fromUtf16(type).toStdString() + QString::fromUtf16(key).toStdString(),
                      SceneObjectVisualRegistry::decoration(type, key)});
    }
    for (const char16_t *type : {u"chair", u"table", u"bench", u""}) {
        looks.append({"furniture " + QString::fromUtf16(type).toStdString(), SceneObjectVisualRegistry::furniture(type, u"")});
    }
    for (const char16_t *key : {u"", u"cozy", u"stage"}) {
        looks.append({"voice room " + QString::fromUtf16(key).toStdString(), SceneObjectVisualRegistry::voiceRoom(key)});
    }
    return looks;
}

// Switches on participants, password, interactivity, emphasis, warmth and a burst together, so
// that a painter's optional parts run too: one that ignored a bad rectangle would show up in the
// recording. The particles come from the fixed seed 1, which keeps runs repeatable.
SceneObjectPaintContext busyContext()
{
    return {.time = 1.7,
            .objectId = QStringLiteral("x"),
            .activeParticipantCount = 2,
            .hasPassword = true,
            .interactive = true,
            .emphasis = 1,
            .voiceWarmthLevel = IslandSceneVoiceWarmthLevel::warm,
            .voiceWarmthBurst = SceneVoiceWarmthBurst{1.0, generateVoiceWarmthParticles(1, 10)}};
}

TEST(ScenePainterFallbacks, ARectangleThatIsNotFinitePositiveAndSaneDrawsNothing)
{
    // NaN slips through simple range checks, since width <= 0 is false for it. The last rectangle
    // is finite and positive but 1e7 on a side, so checking only finiteness and sign would still
    // let it paint.
    const QRectF bad[] = {QRectF(0, 0, kNan, 40),  QRectF(0, 0, 40, kInf), QRectF(kNan, 0, 40, 40),
                          QRectF(-kInf, 0, 40, 40), QRectF(0, 0, -40, 40), QRectF(0, 0, 40, 0),
                          QRectF(-5e6, -5e6, 1e7, 1e7)};
    for (const NamedSpec &look : everyLook()) {
        for (const QRectF &rect : bad) {
            EXPECT_TRUE(recordPaints([&](QPainter &c) { look.spec.painter(c, rect, busyContext()); }).isEmpty())
                << look.name << " into " << rect.width() << " x " << rect.height();
        }
        // A registry size of garbage goes through localBounds to the same empty rectangle.
        EXPECT_TRUE(recordPaints([&](QPainter &c) {
                        look.spec.painter(c, look.spec.localBounds(QSizeF(kNan, -1)), busyContext());
                    }).isEmpty())
            << look.name;
    }
    const SceneVisualPalette day = SceneVisualPalette::day();
    // The five calls share one recording, so a single paint from any of them fails the check.
    EXPECT_TRUE(recordPaints([&](QPainter &c) {
                    drawPrism(c, QRectF(0, 0, kNan, 1), day.wall, day.wall, day.wall, 2);
                    drawInteractiveHoverGlow(c, QRectF(0, 0, kInf, 10), day.warmLight);
                    drawLockOutline(c, QPointF(kNan, 0), day.wall, 1);
                    drawLockOutline(c, QPointF(0, 0), day.wall, -1);
                    drawVoiceWarmth(c, QRectF(0, 0, -5, 5), IslandSceneVoiceWarmthLevel::fresh, day, 0);
                }).isEmpty());
}

TEST(ScenePainterFallbacks, OddContextValuesGiveFinitePaintsAndTheCanvasIsLeftAsFound)
{
    SceneObjectPaintContext nanClock = busyContext();
    nanClock.time = kNan;
    nanClock.emphasis = kNan;
    SceneObjectPaintContext infiniteClock = busyContext();
    infiniteClock.time = kInf;
    infiniteClock.emphasis = -kInf;
    // The smallest 64-bit value has no positive counterpart, so negating it or taking its absolute
    // value would overflow.
    infiniteClock.activeParticipantCount = std::numeric_limits<std::int64_t>::min();
    SceneObjectPaintContext brokenPalette = busyContext();
    brokenPalette.palette.warmLight = SceneColor::fromChannels(kNan, kInf, -3, kNan);
    brokenPalette.palette.sky = SceneColor::fromChannels(1, kNan, kNan, kNan);
    SceneObjectPaintContext emptyNames; // empty object id, no warmth
    const std::pair<const char *, SceneObjectPaintContext> contexts[] = {
        {"NaN time and emphasis", nanClock},
        {"infinite time", infiniteClock},
        {"palette with NaN channels", brokenPalette},
        {"empty id", emptyNames}};

    for (const NamedSpec &look : everyLook()) {
        const QRectF rect = look.spec.localBounds(look.spec.baseSize);
        for (const auto &[name, context] : contexts) {
            // The init-capture gives the structured binding a name of its own in the lambda, as
            // some compilers reject capturing such a binding implicitly.
            const QList<RecordedPaint> paints = recordPaints([&, &context = context](QPainter &c) {
                // The offset and clip are set before the snapshots are taken. A painter that reset
                // the transform to identity instead of restoring it would lose the shift by 30, 40
                // and fail; on an untouched canvas that mistake would go unnoticed.
                c.translate(30, 40);
                c.setClipRect(QRectF(-500, -500, 1000, 1000));
                const QTransform transform = c.worldTransform();
                const QRegion clip = c.clipRegion();
                look.spec.painter(c, rect, context);
                EXPECT_EQ(c.worldTransform(), transform) << look.name;
                EXPECT_EQ(c.clipRegion(), clip) << look.name;
            });
            // Without this check, a painter that gave up on an odd value and drew nothing could
            // pass the finiteness check with an empty list.
            EXPECT_FALSE(paints.isEmpty()) << look.name << " with " << name;
            EXPECT_TRUE(allFinite(paints)) << look.name << " with " << name;
        }
    }
}

} // namespace
