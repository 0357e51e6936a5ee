/*
 * Paints a voice room in one of three looks that share the same steps. voiceRoomPainterFor picks
 * the look; its function calls paintRoom with foundation proportions and a lambda that draws the
 * body and returns where the beacon stands. paintRoom layers the picture from the ground up, so
 * the order of its calls decides what covers what. Sizes are mostly fractions of the room
 * rectangle, and the state comes from the paint context, which is read and not changed.
 */
#include "features/island_scene_model/runtime/visuals/scene_voice_room_visuals.h"

#include "features/island_scene_model/runtime/visuals/scene_low_poly_primitives.h"
#include "features/island_scene_model/runtime/visuals/scene_object_paint_context.h"
#include "features/island_scene_model/runtime/visuals/scene_paint_kit.h"
#include "features/island_scene_model/runtime/visuals/scene_voice_warmth_visuals.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace scene_paint;

namespace {

constexpr double kPi = std::numbers::pi;

// Proportions in which the looks differ beneath their bodies: shadowOpacity goes to the soft
// shadow, topFacet shades the slab's stone, and the last three are passed to drawFoundationSlab.
// The constants below use positional initialisers, so reordering these fields would silently swap
// their values.
struct Foundation final {
    double shadowOpacity;
    double topFacet;
    double thickness;
    double depth;
    double width;
};
constexpr Foundation kBasicFoundation{0.2, 0.18, 0.04, 0.13, 0.94};
constexpr Foundation kCozyFoundation{0.21, 0.17, 0.04, 0.13, 0.91};
constexpr Foundation kStageFoundation{0.22, 0.16, 0.05, 0.14, 0.96};

// Pulse: period 2.6 s, fixed phase 0.35 with motion off.
constexpr double kPulsePeriod = 2.6;
// Gives a still ring 0.764 of the room's width and 0.308 of its height at alpha 0.221.
constexpr double kPulseFixedPhase = 0.35;

// Basic ring
constexpr int kRingSegments = 8;
// Angles are in radians. Each of the 8 segments owns 45 degrees: it starts 6.9 degrees in and
// sweeps 28.8, which leaves a gap of about 16 degrees before the next, less what the square caps
// add.
constexpr double kRingSegmentOffset = 0.12;
constexpr double kRingSegmentSweep = 0.16 * kPi;
constexpr int kMinimumSeats = 3;
constexpr int kMaximumSeats = 6;

// What the steps of one paint call share. It holds references to the context and its palette, so
// it must not outlive the call, and a body must not keep it.
struct RoomFrame final {
    const SceneObjectPaintContext &context;
    const SceneVisualPalette &p;
    Frame f;
    RoomFrame(const QRectF &rect, const SceneObjectPaintContext &c)
        : context(c), p(c.palette), f(rect)
    {
    }
    [[nodiscard]] std::int64_t occupants() const { return context.activeParticipantCount; }
    // A negative count reads as an empty room here, as it does in warmth and in the seat count.
    [[nodiscard]] bool active() const { return context.activeParticipantCount > 0; }
    [[nodiscard]] bool lit() const { return context.interactive; }
};

QPainterPath diamond(QPointF c, double r)
{
    return polygon({{c.x(), c.y() - r}, {c.x() + r, c.y()}, {c.x(), c.y() + r}, {c.x() - r, c.y()}});
}

// Warmth belongs to empty rooms: one person inside is enough to suppress it, and activePulse takes
// over from there. A room without a warmth level gets neither glow nor particles.
void warmth(QPainter &canvas, const RoomFrame &room)
{
    if (!room.context.voiceWarmthLevel || room.occupants() >= 1) {
        return;
    }
    const auto &burst = room.context.voiceWarmthBurst;
    // The optional burst becomes a pointer into the context, valid for this call; null makes
    // drawVoiceWarmth stop after the glow rings.
    drawVoiceWarmth(canvas, room.f.rect(), *room.context.voiceWarmthLevel, room.p, room.context.time,
                    burst ? &*burst : nullptr);
}

// Draws three open arcs round the foot of the room: two on an outer ellipse, roughly opposite each
// other but of unequal sweep so that they do not look mirrored, and one on a smaller ellipse set
// slightly higher. Being interactive raises alpha and stroke width but leaves the geometry alone.
void entryAura(QPainter &canvas, const RoomFrame &room)
{
    const Frame &f = room.f;
    const bool lit = room.lit();
    const QPointF centre(f.cx, f.B - 0.2 * f.H);
    const QRectF outer = ellipseRect(centre, 0.82 * f.W, 0.31 * f.H);
    const QPen outerPen = pen(withAlpha(room.p.highlight, lit ? 0.24 : 0.1), lit ? 1.25 : 1.0, Qt::RoundCap);
    strokeArc(canvas, outer, 0.16, 1.14, outerPen);
    strokeArc(canvas, outer, kPi + 0.28, 1.04, outerPen);
    const QRectF inner = ellipseRect(QPointF(f.cx, centre.y() - 0.015 * f.H), 0.58 * f.W, 0.21 * f.H);
    strokeArc(canvas, inner, 0.28, 0.88, pen(withAlpha(room.p.warmLight, lit ? 0.22 : 0.08), lit ? 1.15 : 0.9, Qt::RoundCap));
}

void activePulse(QPainter &canvas, const RoomFrame &room)
{
    if (!room.active()) {
        return;
    }
    // Only the motion-off flag stops the pulse: it tells that someone is inside even in calm modes.
    const double time = room.context.time;
    // The sine is moved from -1..1 to 0..1, so time 0 gives 0.5 and the peak comes a quarter
    // period later, at 0.65 s. A non-finite time would put NaN into the ellipse, so it takes the
    // fixed phase too.
    const double phase = !room.context.motionPolicy.reducedMotion && std::isfinite(time)
                             ? (std::sin(2 * kPi * time / kPulsePeriod) + 1) / 2
                             : kPulseFixedPhase;
    const Frame &f = room.f;
    // The ring fades as it grows: from 0.68 W at alpha 0.28 in phase 0 to 0.92 W at alpha 0.112 in
    // phase 1.
    strokeEllipse(canvas, QPointF(f.cx, f.B - 0.2 * f.H), (0.68 + 0.24 * phase) * f.W, (0.28 + 0.08 * phase) * f.H,
                  pen(withAlpha(room.p.warmLight, 0.28 * (1 - 0.6 * phase)), 2.0));
}

void foundation(QPainter &canvas, const RoomFrame &room, const Foundation &look)
{
    drawFoundationSlab(canvas, room.f.rect(), room.p.stoneShade, room.p.facet(room.p.stone, look.topFacet), look.thickness,
                       look.depth, look.width);
}

// Draws the stem, a dark diamond with a coloured core, and two sound waves on each side. stemEnd
// is an absolute y coordinate, not a length, and should lie below the anchor. Occupancy picks the
// colour and interactivity the size, while emphasis adds brightness and wave thickness.
void voiceBeacon(QPainter &canvas, const RoomFrame &room, QPointF anchor, double stemEnd)
{
    const Frame &f = room.f;
    const SceneVisualPalette &p = room.p;
    // Clamping does not remove a NaN, which would then spread to the alphas and pen widths, so it
    // counts as no emphasis. Infinite values clamp to 0 or 1.
    const double emphasis = std::isnan(room.context.emphasis) ? 0.0 : std::clamp(room.context.emphasis, 0.0, 1.0);
    const bool active = room.active();
    const bool lit = room.lit();
    const SceneColor beacon = active ? p.warmLight : p.highlight;
    const double baseAlpha = active ? 0.94 : lit ? 0.88 : 0.5;
    const double r = (lit ? 0.076 : 0.058) * f.W;
    // The stem starts inside the diamond, 0.7 r below its centre, and is drawn first so that the
    // diamond covers the joint.
    strokeLine(canvas, QPointF(anchor.x(), anchor.y() + 0.7 * r), QPointF(anchor.x(), stemEnd),
               pen(withAlpha(p.ink, 0.86), std::max(0.018 * f.W, 1.3), Qt::SquareCap));
    fillPath(canvas, diamond(anchor, r), lit ? withAlpha(p.ink, 0.96) : withAlpha(p.stoneShade, 0.72));
    // At full emphasis an occupied core reaches 0.99, an empty interactive one 1.0 and an empty
    // inactive one 0.62. Occupied cores gain less because they start brighter.
    fillPath(canvas, diamond(anchor, 0.54 * r),
             withAlpha(beacon, std::clamp(baseAlpha + (active ? 0.05 : 0.12) * emphasis, 0.0, 1.0)));
    const QPen waves = pen(withAlpha(beacon, std::clamp((lit ? 0.78 : 0.42) + 0.22 * emphasis, 0.0, 1.0)),
                           (lit ? 1.65 : 1.2) + 0.65 * emphasis, Qt::RoundCap);
    for (const double radius : {0.088 * f.W, 0.14 * f.W}) {
        const QRectF circle = ellipseRect(anchor, 2 * radius, 2 * radius);
        // Starting at -0.72 and sweeping 1.44 centres the arc on angle 0; the next call does the
        // same around pi, which puts matching waves on both sides of the beacon.
        strokeArc(canvas, circle, -0.72, 1.44, waves);
        strokeArc(canvas, circle, kPi - 0.72, 1.44, waves);
    }
}

void password(QPainter &canvas, const RoomFrame &room)
{
    if (room.context.hasPassword) {
        // The last argument scales the lock with the room: a room 72 pixels wide gives 1.
        drawLockOutline(canvas, QPointF(room.f.R - 0.15 * room.f.W, room.f.T + 0.2 * room.f.H), room.p.wall, room.f.W / 72);
    }
}

// The steps every look shares around its body.
template <class Body>
void paintRoom(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context, const Foundation &look,
               Body body)
{
    // Checked before the frame is built, so the steps below can divide and scale by the rectangle
    // without testing it again.
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const RoomFrame room(rect, context);
    drawSoftPolygonShadow(canvas, rect, room.p.shade, look.shadowOpacity);
    warmth(canvas, room);
    entryAura(canvas, room);
    activePulse(canvas, room);
    foundation(canvas, room, look);
    // The body has to run before the beacon: it supplies the anchor and stem end, and the beacon
    // must stand in front of it. The lock follows so that nothing covers it.
    const auto [anchor, stemEnd] = body(room);
    voiceBeacon(canvas, room, anchor, stemEnd);
    password(canvas, room);
}

// What a body hands back to paintRoom. paintRoom can unpack it although it is declared later,
// because the body's return type is looked up when the template is instantiated.
struct BeaconPlace final {
    QPointF anchor;
    double stemEnd;
};

void basicRoom(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    paintRoom(canvas, rect, context, kBasicFoundation, [&canvas](const RoomFrame &room) {
        const Frame &f = room.f;
        const SceneVisualPalette &p = room.p;
        const double w = f.W, h = f.H, cx = f.cx;
        const double y0 = f.B - 0.31 * h;
        // Three ellipses, each smaller and higher than the one before, give the round floor a
        // raised rim and a lighter-weighted centre without any real depth.
        fillEllipse(canvas, QPointF(cx, y0), 0.8 * w, 0.38 * h, p.ink);
        fillEllipse(canvas, QPointF(cx, y0 - 0.075 * h), 0.67 * w, 0.28 * h, p.sand);
        fillEllipse(canvas, QPointF(cx, y0 - 0.09 * h), 0.43 * w, 0.15 * h, p.facet(p.sand, 0.09));
        const QRectF rim = ellipseRect(QPointF(cx, y0), 0.8 * w, 0.38 * h);
        for (int i = 0; i < kRingSegments; ++i) {
            strokeArc(canvas, rim, 2 * kPi * i / kRingSegments + kRingSegmentOffset, kRingSegmentSweep,
                      pen(i % 2 == 0 ? p.accent : p.warmLight, 0.035 * w, Qt::SquareCap));
        }
        const std::int64_t occupants = room.occupants();
        // The first three people each add a seat; clamping first keeps a huge count from overflowing.
        const int seats = kMinimumSeats + int(std::clamp<std::int64_t>(occupants, 0, kMaximumSeats - kMinimumSeats));
        for (int i = 0; i < seats; ++i) {
            // Seats run from pi to 2 pi, the far half of the ring with y pointing down, from left
            // to right with one at either end. With 4 seats they stand 60 degrees apart. The
            // minimum of 3 keeps the divisor above zero.
            const double a = kPi + kPi * i / (seats - 1);
            const QPointF seat(cx + 0.27 * w * std::cos(a), y0 + 0.16 * h * std::sin(a));
            fillCircle(canvas, seat + QPointF(0, 0.018 * h), 0.05 * w, withAlpha(p.shade, 0.18));
            // Seats fill from the left. One person gives 4 seats with 1 taken, five give 6 with 5
            // taken, and from six on the ring is full.
            fillPolygon(canvas,
                        {{seat.x(), seat.y() - 0.047 * w}, {seat.x() + 0.052 * w, seat.y()},
                         {seat.x(), seat.y() + 0.039 * w}, {seat.x() - 0.052 * w, seat.y()}},
                        i < occupants ? p.accent : p.wall);
        }
        return BeaconPlace{QPointF(cx, f.T + 0.2 * h), f.T + 0.48 * h};
    });
}

void cozyRoom(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    paintRoom(canvas, rect, context, kCozyFoundation, [&canvas](const RoomFrame &room) {
        const Frame &f = room.f;
        const SceneVisualPalette &p = room.p;
        const double w = f.W, h = f.H, cx = f.cx, L = f.L, T = f.T, R = f.R, B = f.B;
        // Height of the cushions' centre line, also used as the lower end of the inner wall's
        // shaded half.
        const double k = B - 0.3 * h;
        fillPolygon(canvas,
                    {{L + 0.08 * w, B - 0.18 * h}, {L + 0.17 * w, T + 0.28 * h}, {cx, T + 0.07 * h},
                     {R - 0.12 * w, T + 0.33 * h}, {R - 0.07 * w, B - 0.18 * h}},
                    p.ink);
        // Repaints the part right of the centre line in a second tone, reusing the outline's peak
        // and right-hand corners. Move those points in both polygons together, or the fold will no
        // longer meet the silhouette.
        fillPolygon(canvas, {{cx, T + 0.07 * h}, {R - 0.12 * w, T + 0.33 * h}, {R - 0.07 * w, B - 0.18 * h}, {cx, B - 0.25 * h}},
                    p.facet(p.ink, 0.14));
        fillPolygon(canvas,
                    {{L + 0.21 * w, B - 0.24 * h}, {L + 0.28 * w, T + 0.39 * h}, {cx, T + 0.22 * h},
                     {R - 0.25 * w, T + 0.42 * h}, {R - 0.2 * w, B - 0.24 * h}},
                    p.wall);
        fillPolygon(canvas, {{cx, T + 0.22 * h}, {R - 0.25 * w, T + 0.42 * h}, {R - 0.2 * w, B - 0.24 * h}, {cx, k}},
                    withAlpha(p.facet(p.wall, -0.08), 0.62));
        fillEllipse(canvas, QPointF(cx, B - 0.25 * h), 0.54 * w, 0.22 * h, withAlpha(p.warmLight, 0.72));
        // The two cushions mirror each other about the centre; each reaches 0.1 w to either side
        // of x, which leaves 0.12 w free between them.
        for (const double side : {-1.0, 1.0}) {
            const double x = cx + side * 0.16 * w;
            fillPolygon(canvas, {{x - 0.1 * w, k}, {x, k - 0.09 * h}, {x + 0.1 * w, k}, {x, k + 0.08 * h}},
                        side < 0 ? p.accent : p.sand);
        }
        fillCircle(canvas, QPointF(cx, T + 0.25 * h), 0.034 * w, p.warmLight);
        return BeaconPlace{QPointF(cx, T + 0.12 * h), T + 0.24 * h};
    });
}

void stageRoom(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context)
{
    paintRoom(canvas, rect, context, kStageFoundation, [&canvas](const RoomFrame &room) {
        const Frame &f = room.f;
        const SceneVisualPalette &p = room.p;
        const double w = f.W, h = f.H, cx = f.cx, L = f.L, T = f.T, R = f.R;
        const double a = T + 0.42 * h;
        // Tiers go from the widest and lowest to the narrowest and highest, 0.87 w, 0.71 w and
        // 0.55 w, so each covers the back of the one before. Counting upwards would bury the upper
        // tiers. The middle one is lightened to keep the edges apart.
        for (int n = 2; n >= 0; --n) {
            fillArcSegment(canvas, ellipseRect(QPointF(cx, a + 0.1 * h * n), (0.55 + 0.16 * n) * w, (0.18 + 0.06 * n) * h),
                           0, kPi, n == 1 ? lerp(p.ink, white, 0.12) : p.ink);
        }
        fillArcSegment(canvas, ellipseRect(QPointF(cx, a + 0.04 * h), 0.54 * w, 0.18 * h), 0, kPi, p.sand);
        for (const double dx : {-0.22, 0.0, 0.22}) {
            fillRect(canvas, ellipseRect(QPointF(cx + dx * w, T + 0.3 * h), 0.035 * w, 0.35 * h), p.wood);
        }
        fillPolygon(canvas,
                    {{L + 0.22 * w, T + 0.24 * h}, {cx, T + 0.08 * h}, {R - 0.2 * w, T + 0.24 * h},
                     {R - 0.28 * w, T + 0.34 * h}, {L + 0.3 * w, T + 0.34 * h}},
                    p.accent);
        // Second tone for the awning's right half; it shares the peak and right-hand corners with
        // the polygon above and has to change with it.
        fillPolygon(canvas, {{cx, T + 0.08 * h}, {R - 0.2 * w, T + 0.24 * h}, {R - 0.28 * w, T + 0.34 * h}, {cx, T + 0.25 * h}},
                    p.facet(p.accent, 0.12));
        for (const double dx : {-0.14, 0.0, 0.14}) {
            // Comparing doubles exactly is sound here because dx is taken from the literal list,
            // not computed.
            fillCircle(canvas, QPointF(cx + dx * w, T + 0.28 * h), 0.018 * w, dx == 0.0 ? p.warmLight : p.wall);
        }
        return BeaconPlace{QPointF(cx, T + 0.1 * h), T + 0.25 * h};
    });
}

} // namespace

SceneObjectPainter voiceRoomPainterFor(QStringView assetKey)
{
    // contains is case-sensitive, so the key is lowered first. A key holding both words gets the
    // stage, and an empty or unknown one the basic room.
    const QString key = assetKey.trimmed().toString().toLower();
    if (key.contains(u"stage")) {
        return stageRoom;
    }
    if (key.contains(u"cozy")) {
        return cozyRoom;
    }
    return basicRoom;
}
