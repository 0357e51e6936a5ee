/*
 * Renders looks from the visual registry and two seeded islands into small labelled images and can
 * lay them out on one sheet. GalleryBuilder collects the tiles: object scales and anchors a
 * registry look and passes a paint callback to tile, which owns the image and the painter. The
 * group functions choose types, states, palettes and the signature colours stored with a tile.
 * renderSceneVisualGallery runs the groups in a fixed order, and composeSceneVisualGallerySheet
 * places the tiles by their index. Times, ids and seeds are fixed, so the inputs are the same on
 * each run.
 */
#include "scene_visual_gallery.h"

#include "features/island_scene_model/runtime/visuals/scene_building_road_planner.h"
#include "features/island_scene_model/runtime/visuals/scene_low_poly_primitives.h"
#include "features/island_scene_model/runtime/visuals/scene_object_paint_context.h"
#include "features/island_scene_model/runtime/visuals/scene_object_visual_registry.h"
#include "features/island_scene_model/runtime/visuals/scene_paint_kit.h"
#include "features/island_scene_model/runtime/visuals/scene_terrain_geometry.h"
#include "features/island_scene_model/runtime/visuals/scene_terrain_seed.h"

#include <QFont>
#include <QPainter>

#include <algorithm>
#include <functional>

using scene_paint::toQColor;
using scene_paint::withAlpha;

namespace {

constexpr QSize kTile(220, 190);
constexpr int kColumns = 8;
constexpr int kLabelHeight = 20;
constexpr double kAnchorY = 0.68; // of the tile height
// The size limits leave at least 20 pixels on either side of a 220 pixel tile, and kMaxScale stops
// small objects from being blown up to fill it.
constexpr double kMaxWidth = 180;
constexpr double kMaxHeight = 120;
constexpr double kMaxScale = 1.5;
constexpr QRgb kSheetBackground = 0xFF26302F;

const SceneVisualPalette kDay = SceneVisualPalette::day();
const SceneVisualPalette kNight = SceneVisualPalette::night();

// The group names the subject and begins the label, so several tiles of one look in different
// states share it.
struct Look final {
    QString group;
    SceneObjectVisualSpec spec;
};

// Searches prefix0, prefix1 and so on for the first id whose hash leaves the wanted remainder
// modulo 3, which lets a caller ask for a variant instead of hard-coding an id that happens to
// produce it. The remainder must be 0, 1 or 2: the loop has no other exit, and a larger value
// would never match.
QString idWithVariant(const QString &prefix, int remainder)
{
    for (int i = 0;; ++i) {
        const QString id = prefix + QString::number(i);
        if (SceneTerrainSeed::stableHash(id) % 3 == remainder) {
            return id;
        }
    }
}

class GalleryBuilder final {
public:
    QList<SceneVisualGalleryTile> tiles;

    // Paints the look at a size that fits the tile, anchored low in its middle.
    void object(const Look &look, const QString &state, const SceneObjectPaintContext &context,
                QList<SceneColor> signature, bool hovered = false)
    {
        const QSizeF base = look.spec.baseSize;
        // The tightest of the three limits wins, and one factor for both axes keeps the
        // proportions. A base of 240 x 120 gives min(1.5, 0.75, 1) = 0.75, while 100 x 60 gives
        // min(1.5, 1.8, 2) = 1.5.
        const double scale = std::min({kMaxScale, kMaxWidth / base.width(), kMaxHeight / base.height()});
        // The bounds are relative to the object's own origin, which is how the painter expects
        // them. The tile records the same rectangle moved to the anchor, in image pixels, so the
        // translation in the callback has to use that same anchor.
        const QRectF local = look.spec.localBounds(base * scale);
        const QPointF anchor(kTile.width() / 2.0, kTile.height() * kAnchorY);
        // The margin grows with the object but has a floor: a width of 180 gives 27, while a width
        // of 60 would give 9 and is raised to 12. A hovered tile takes 120 whatever its size. The
        // callback captures locals by reference, which works because tile runs it before
        // returning.
        tile(look.group, state, context.palette.sky, local.translated(anchor), hovered ? 120 : std::max(12.0, 0.15 * local.width()),
             std::move(signature), [&](QPainter &canvas) {
                 canvas.translate(anchor);
                 // The lift comes before the glow and the object, so both move up together by 3
                 // pixels. The glow is drawn first and so lies beneath the object.
                 if (hovered) {
                     canvas.translate(0, -3);
                     drawInteractiveHoverGlow(canvas, local, context.palette.warmLight);
                 }
                 look.spec.painter(canvas, local, context);
             });
    }

    // Paints one tile at once, through the callback, and appends it. The callback gets a canvas
    // whose origin is the tile's top left corner and has to do any placing itself. An empty state
    // leaves the label as the group name alone, without the separator.
    void tile(const QString &group, const QString &state, SceneColor background, const QRectF &objectRect, double margin,
              QList<SceneColor> signature, const std::function<void(QPainter &)> &paint)
    {
        SceneVisualGalleryTile t;
        t.label = state.isEmpty() ? group : group + QStringLiteral(" · ") + state;
        t.group = group;
        t.background = background;
        t.objectRect = objectRect;
        t.margin = margin;
        t.signature = std::move(signature);
        t.image = QImage(kTile, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels, so the background must be filled in before
        // anything is painted over it.
        t.image.fill(toQColor(background));
        {
            // The inner block ends the painter before the tile is copied into the list. QImage
            // makes a deep copy while it is being painted on, whereas afterwards the copy can
            // share the pixels.
            QPainter canvas(&t.image);
            canvas.setRenderHint(QPainter::Antialiasing);
            paint(canvas);
        }
        tiles.append(t);
    }
};

// Shows each type by day and by night, and four of them once more at a time of 0.9 without the
// calm policy. The hovered house at the end brings the group to 27 tiles.
void buildings(GalleryBuilder &g)
{
    const char16_t *types[] = {u"HOUSE",   u"MUSIC_ROOM", u"TEXT_CHAT_ROOM", u"GAME_ROOM",   u"DORM",    u"RESCUE_CENTER",
                               u"CAFE",    u"LIBRARY",    u"RADIO_TOWER",    u"WORKSHOP",    u"CAMPFIRE"};
    // Picks colours from the palette passed in, so a night tile carries night colours. The palette
    // here must be the one given to the paint context, or the signature would describe colours
    // that the painter was not given.
    const auto signatureOf = [](QStringView type, const SceneVisualPalette &p) -> QList<SceneColor> {
        if (type == u"MUSIC_ROOM" || type == u"GAME_ROOM" || type == u"RADIO_TOWER") {
            return {p.ink, p.accent};
        }
        if (type == u"LIBRARY") {
            return {p.wall, p.ink, p.wood};
        }
        if (type == u"CAMPFIRE") {
            return {p.ink, p.accent, p.stone};
        }
        return {p.wall, p.ink, p.accent};
    };
    const SceneMotionPolicy calm{true, false, false};
    for (const char16_t *type : types) {
        const Look look{QString::fromUtf16(type).toLower(), SceneObjectVisualRegistry::building(type)};
        g.object(look, QStringLiteral("day"), {.palette = kDay, .motionPolicy = calm}, signatureOf(type, kDay));
        g.object(look, QStringLiteral("night"), {.palette = kNight, .motionPolicy = calm}, signatureOf(type, kNight));
        // The raw pointers are wrapped in QStringView so that the text is compared. Comparing a
        // char16_t pointer with a literal directly would compare addresses.
        if (QStringView(type) == u"MUSIC_ROOM" || QStringView(type) == u"GAME_ROOM" || QStringView(type) == u"RADIO_TOWER"
            || QStringView(type) == u"CAMPFIRE") {
            g.object(look, QStringLiteral("animated 0.9 s"), {.palette = kDay, .time = 0.9}, signatureOf(type, kDay));
        }
    }
    g.object({QStringLiteral("house"), SceneObjectVisualRegistry::building(u"HOUSE")}, QStringLiteral("hovered"),
             {.palette = kDay, .motionPolicy = calm, .interactive = true, .emphasis = 1}, {kDay.wall, kDay.ink}, true);
}

// Uses an object id where a look varies by id, and leaves the id out elsewhere. Still states get
// the calm policy, while the swaying tree and the breathing puddle omit it and set a time.
void decorations(GalleryBuilder &g)
{
    const auto look = [](const char16_t *type, const char16_t *key, const QString &group) {
        return Look{group, SceneObjectVisualRegistry::decoration(type, key)};
    };
    const SceneMotionPolicy calm{true, false, false};
    for (int v = 0; v < 3; ++v) {
        g.object(look(u"TREE", u"", QStringLiteral("tree")), QStringLiteral("variant %1").arg(v),
                 {.palette = kDay, .motionPolicy = calm, .objectId = idWithVariant(QStringLiteral("tree-"), v)},
                 {kDay.grass, kDay.wood});
    }
    // Takes the same id as variant 0 above, so the two tiles differ in time and motion policy and
    // not in the choice of tree.
    g.object(look(u"TREE", u"", QStringLiteral("tree")), QStringLiteral("swaying"),
             {.palette = kDay, .time = 3.0, .objectId = idWithVariant(QStringLiteral("tree-"), 0)}, {kDay.grass, kDay.wood});
    g.object(look(u"LAMP", u"", QStringLiteral("lamp")), QStringLiteral("day"), {.palette = kDay, .motionPolicy = calm},
             {kDay.ink, kDay.stone});
    g.object(look(u"LAMP", u"", QStringLiteral("lamp")), QStringLiteral("night"), {.palette = kNight, .motionPolicy = calm},
             {kNight.ink, kNight.stone});
    g.object(look(u"BENCH", u"", QStringLiteral("bench")), {}, {.palette = kDay}, {kDay.wood, kDay.stoneShade});
    g.object(look(u"SIGN", u"", QStringLiteral("sign")), QStringLiteral("board"), {.palette = kDay}, {kDay.sand, kDay.wood});
    // The key alone turns the board into a flag, and the first signature colour changes with it
    // from sand to accent.
    g.object(look(u"SIGN", u"cs2-flag", QStringLiteral("sign")), QStringLiteral("flag"), {.palette = kDay},
             {kDay.accent, kDay.wood});
    // The label counts from three: remainders 0, 1 and 2 stand for 3, 4 and 5 flowers.
    for (int v = 0; v < 3; ++v) {
        g.object(look(u"FLOWER_PATCH", u"", QStringLiteral("flower patch")), QStringLiteral("%1 flowers").arg(3 + v),
                 {.palette = kDay, .objectId = idWithVariant(QStringLiteral("flowers-"), v)}, {kDay.grassShade, kDay.accent});
    }
    g.object(look(u"CAT_BED", u"", QStringLiteral("cat bed")), {}, {.palette = kDay}, {kDay.accent, kDay.warmLight});
    g.object(look(u"BOOK_STACK", u"", QStringLiteral("book stack")), {}, {.palette = kDay}, {kDay.ink, kDay.accent, kDay.sand});
    g.object(look(u"RAIN_PUDDLE", u"", QStringLiteral("rain puddle")), QStringLiteral("still"),
             {.palette = kDay, .motionPolicy = calm}, {withAlpha(kDay.shallows, 0.58)});
    g.object(look(u"RAIN_PUDDLE", u"", QStringLiteral("rain puddle")), QStringLiteral("breathing 0.9 s"),
             {.palette = kDay, .time = 0.9}, {withAlpha(kDay.shallows, 0.58)});
    g.object(look(u"FOUNTAIN", u"", QStringLiteral("other decoration")), {}, {.palette = kDay}, {kDay.stone, kDay.wood});
}

void furniture(GalleryBuilder &g)
{
    for (const char16_t *type : {u"chair", u"table", u"bench", u"sofa"}) {
        g.object({QStringLiteral("furniture ") + QString::fromUtf16(type), SceneObjectVisualRegistry::furniture(type, u"")}, {},
                 {.palette = kDay}, {kDay.wood, kDay.stoneShade});
    }
}

// Walks the three room looks through the same states, so a room can be compared across states and
// a state across rooms. The basic room adds two head counts, which makes 12 tiles for it and 10
// for each of the others.
void voiceRooms(GalleryBuilder &g)
{
    const SceneMotionPolicy calm{true, false, false};
    struct RoomLook {
        const char16_t *key;
        const char *name;
        QList<SceneColor> signature;
    };
    const RoomLook looks[] = {{u"", "basic room", {kDay.ink, kDay.sand}},
                              {u"cozy", "cozy room", {kDay.ink, kDay.wall}},
                              {u"stage", "stage room", {kDay.ink, kDay.accent, kDay.sand}}};
    for (const RoomLook &room : looks) {
        const Look look{QString::fromLatin1(room.name), SceneObjectVisualRegistry::voiceRoom(room.key)};
        // Takes the context by value and then sets the palette and object id, so the calls below
        // state only what differs. Their designated initialisers must follow the order in which
        // the context declares its fields.
        const auto show = [&](const char *state, SceneObjectPaintContext context, bool hovered = false) {
            context.palette = kDay;
            context.objectId = QStringLiteral("room");
            g.object(look, QString::fromLatin1(state), context, room.signature, hovered);
        };
        show("idle", {.motionPolicy = calm});
        show("interactive", {.motionPolicy = calm, .interactive = true});
        show("hovered", {.motionPolicy = calm, .interactive = true, .emphasis = 1}, true);
        show("1 inside", {.motionPolicy = calm, .activeParticipantCount = 1, .interactive = true});
        if (QStringView(room.key).isEmpty()) {
            show("2 inside", {.motionPolicy = calm, .activeParticipantCount = 2, .interactive = true});
            show("9 inside", {.motionPolicy = calm, .activeParticipantCount = 9, .interactive = true});
        }
        show("pulsing 0.9 s", {.time = 0.9, .activeParticipantCount = 1, .interactive = true});
        show("warmth fresh", {.motionPolicy = calm, .voiceWarmthLevel = IslandSceneVoiceWarmthLevel::fresh});
        show("warmth warm", {.motionPolicy = calm, .voiceWarmthLevel = IslandSceneVoiceWarmthLevel::warm});
        show("warmth faint", {.motionPolicy = calm, .voiceWarmthLevel = IslandSceneVoiceWarmthLevel::faint});
        // The particles are generated from the room id set in show and a fixed expiry of 1, so the
        // burst has the same layout on each run. The calm policy is left out here and the time is
        // set to 0.42.
        show("warmth burst",
             {.time = 0.42,
              .voiceWarmthLevel = IslandSceneVoiceWarmthLevel::fresh,
              .voiceWarmthBurst = SceneVoiceWarmthBurst{0.0, generateVoiceWarmthParticles(sceneVoiceWarmthBurstSeed(u"room", 1), 16)}});
        show("password", {.motionPolicy = calm, .hasPassword = true});
    }
}

// A seeded island with its terrain shapes and the roads between a handful of buildings.
void terrainWithRoads(GalleryBuilder &g, const char *seedText)
{
    const SceneTerrainSeed seed = SceneTerrainSeed::forIsland(QString::fromLatin1(seedText));
    const SceneVisualPalette &p = kDay;
    const QPointF centre(kTile.width() / 2.0, kTile.height() / 2.0);
    const double w = 200, h = 150;
    const SceneTerrainGeometry terrain(centre, w, h, seed);
    // The rectangle is centred like the terrain and covers its nominal 200 x 150, which leaves 10
    // pixels at the sides and 20 above and below.
    const QRectF island(centre.x() - w / 2, centre.y() - h / 2, w, h);
    g.tile(QStringLiteral("terrain ") + QString::fromLatin1(seedText), {}, p.sea, island, 12, {p.grass, p.sand},
           [&](QPainter &canvas) {
               using namespace scene_paint;
               // Layers go from the widest to the smallest, since later fills cover earlier ones:
               // shallows, sand, grass, terraces, trails, stones, roads and finally buildings.
               // Moving a fill further down would hide the details painted before it.
               fillPath(canvas, terrain.expandedShallowPath(1.14), withAlpha(p.shallows, 0.5));
               fillPath(canvas, terrain.shorePath(), p.sand);
               for (const SceneTerrainFacet &facet : terrain.beachFacets()) {
                   fillPath(canvas, polygonPath(facet.points), p.facet(p.sand, facet.index % 2 ? -0.05 : 0.04));
               }
               fillPath(canvas, terrain.grassPath(), p.grass);
               for (const SceneTerrainFacet &facet : terrain.facets()) {
                   // The index modulo 3, minus 1, cycles through -1, 0 and 1, so consecutive
                   // facets get the amounts -0.06, 0 and 0.06 and their edges stay visible on one
                   // base colour.
                   fillPath(canvas, polygonPath(facet.points), p.facet(p.grass, (facet.index % 3 - 1) * 0.06));
               }
               for (const QPainterPath &terrace : terrain.terracePaths()) {
                   fillPath(canvas, terrace, p.facet(p.grass, 0.1));
                   strokePath(canvas, terrace, pen(p.trail, 1.2));
               }
               for (const QPainterPath &trail : terrain.trailPaths()) {
                   strokePath(canvas, trail, pen(p.trail, 2.4, Qt::RoundCap));
               }
               for (const SceneTerrainStone &stone : terrain.detailStones()) {
                   fillCircle(canvas, stone.position, stone.radius, stone.variant == 0 ? p.stone : p.stoneShade);
               }
               QList<SceneBuildingRoadNode> nodes;
               const QList<QPointF> spots = seed.environmentCandidates();
               // Every third of the 26 candidates becomes a building, from index 0 to 24, which
               // gives nine nodes.
               for (int i = 0; i < spots.size(); i += 3) {
                   // Moves the candidate from the unit square to the island: an x of 0.9416 is
                   // 0.4416 from the middle and lands about 55 pixels from the centre. The next
                   // line shrinks only the vertical offset to three quarters, matching the height
                   // of 150 against the width of 200.
                   const QPointF s = centre + (spots[i] - QPointF(0.5, 0.5)) * 0.62 * w;
                   nodes.append({QStringLiteral("b%1").arg(i), s.x(), s.y() * 0.75 + centre.y() * 0.25});
               }
               // The cache starts empty and lives for this one drawing, so nothing carries over
               // from one island to the other.
               SceneBuildingRoadCandidateCache cache;
               for (const SceneBuildingRoadConnection &road : SceneBuildingRoadPlanner::connect(nodes, cache)) {
                   strokeLine(canvas, QPointF(road.from.x, road.from.y), QPointF(road.to.x, road.to.y),
                              pen(p.facet(p.sand, 0.1), 2.2, Qt::RoundCap));
               }
               for (const SceneBuildingRoadNode &node : nodes) {
                   // The front rectangle is centred on the node with its lower edge at the node's
                   // y, so roads meet the building at its foot. Drawing the buildings after the
                   // roads covers the line ends.
                   drawPrism(canvas, QRectF(node.x - 4, node.y - 6, 8, 6), p.wall, p.facet(p.wall, -0.11),
                             p.facet(p.wall, 0.075), 2);
               }
           });
}

} // namespace

// The order of these calls fixes the order of the tiles and with it their places on the sheet, so
// a tile inserted early shifts the ones after it.
QList<SceneVisualGalleryTile> renderSceneVisualGallery()
{
    GalleryBuilder g;
    buildings(g);
    decorations(g);
    furniture(g);
    voiceRooms(g);
    terrainWithRoads(g, "island-7f3a9c");
    terrainWithRoads(g, "island-harbour");
    return g.tiles;
}

// Draws finished tiles in rows of eight with the label under each image. An empty list gives no
// rows and a valid strip 8 pixels high. Drawing text needs a running QGuiApplication, because Qt's
// font handling depends on it.
QImage composeSceneVisualGallerySheet(const QList<SceneVisualGalleryTile> &tiles)
{
    // Adding one less than the column count rounds the division up, so 82 tiles give 89 / 8 = 11
    // rows and the last two tiles are not cut off.
    const int rows = int((tiles.size() + kColumns - 1) / kColumns);
    const QSize cell(kTile.width() + 8, kTile.height() + kLabelHeight + 8);
    QImage sheet(cell.width() * kColumns + 8, cell.height() * rows + 8, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(kSheetBackground);
    QPainter canvas(&sheet);
    QFont font = canvas.font();
    font.setPixelSize(12);
    canvas.setFont(font);
    canvas.setPen(QColor(0xE8, 0xEE, 0xEC));
    for (qsizetype i = 0; i < tiles.size(); ++i) {
        // The remainder picks the column and the quotient the row. Cells are 228 x 218 with their
        // gap included, so tile 10 sits in column 2 of row 1, at (464, 226).
        const QPoint at(8 + int(i % kColumns) * cell.width(), 8 + int(i / kColumns) * cell.height());
        canvas.drawImage(at, tiles[i].image);
        canvas.drawText(QRect(at + QPoint(0, kTile.height()), QSize(kTile.width(), kLabelHeight)),
                        Qt::AlignLeft | Qt::AlignVCenter, tiles[i].label);
    }
    return sheet;
}
