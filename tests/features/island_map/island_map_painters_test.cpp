/*
 * Paints the map into off-screen images and checks that the drawing is repeatable, comparing
 * hashes of two runs instead of a stored picture. A decoded sample of three islands goes to the
 * layout, and its canvas size and centres then go to the painters together with nodes and edges.
 * The cache of recorded drawings is tested apart from the map, with a scripted size function that
 * lets small recordings pass for large ones. Two tests also write images to a `screens` folder
 * under the working directory, and nothing is asserted about those files.
 */
#include "features/island_map/data/island_map_dto.h"
#include "features/island_map/layout/island_map_layout.h"
#include "features/island_map/painting/island_map_display_list_cache.h"
#include "features/island_map/painting/island_map_painters.h"
#include "island_map_fixture.h"
#include "shared/errors/state_error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

using namespace island_map_test;

// A hilly island with a road, a house, a tree and a voice room, and a second island without a
// visual, joined by one connection.
IslandMap sampleMap()
{
    Json m = map(3);
    Json v = visual();
    Json chunks = Json::array();
    for (int i = 0; i < 16; ++i) {
        // Sixteen chunks of 16 x 16 cells form a 4 x 4 block, 64 cells on a side. Index 6, for
        // example, is column 2 of row 1.
        const int cx = i % 4, cz = i / 4;
        // The outer ring is shore, which leaves chunks 5, 6, 9 and 10 inside. Their first
        // chunkData value is 2 + (i % 3) * 2, so 6, 2, 2 and 4, against 0 on the shore; this is
        // what makes the land uneven.
        const bool shore = cx == 0 || cz == 0 || cx == 3 || cz == 3;
        chunks.push_back({{"chunkX", cx},
                          {"chunkZ", cz},
                          {"data",
                           {{"codec", "GRID_U8_V1"},
                            {"width", 16},
                            {"height", 16},
                            {"dataBase64", chunkData(shore ? 0 : 2 + (i % 3) * 2, shore ? 2 : 1, shore && (i % 2) ? 0 : 1)}}}});
    }
    v["terrain"]["chunks"] = chunks;
    Json house = object(30, 30);
    house["kind"] = "HOUSE";
    Json tree = object(20, 40);
    tree["kind"] = "PINE_TREE";
    Json voice = object(40, 22);
    voice["kind"] = "VOICE_ROOM";
    v["objects"] = Json::array({house, tree, voice});
    v["totalObjectCount"] = 3;
    v["roads"] = Json::array({road(20)});
    // Nodes 0 and 2 share this visual. Node 1 is left without one, and both the note test and the
    // null capture depend on that.
    m["nodes"][0]["visual"] = v;
    m["nodes"][0]["activeVoiceParticipantCount"] = 2;
    m["nodes"][2]["visual"] = v;
    Json e = edge("n0", "n1");
    e["kind"] = "CONNECTION";
    m["edges"].push_back(e);
    m["edges"].push_back(edge("n1", "n2"));
    return IslandMapDto::fromJson(wire(m)).toDomain();
}

// The image is filled before painting because a new QImage holds uninitialized memory, and
// leftover bytes would make equal drawings hash differently.
QImage paintBackground(const IslandMap &map, const IslandMapLayout &layout, bool notes)
{
    QImage image(layout.canvasSize.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The inputs only point at the nodes, edges and layout, so these have to outlive the paint
    // call.
    IslandMapBackgroundInputs inputs{.palette = SceneVisualPalette::day().withTerrainColors(),
                                     .nodes = &map.nodes,
                                     .edges = &map.edges,
                                     .layout = &layout,
                                     .notes = notes};
    paintIslandMapVectors(painter, inputs, layout.canvasSize, QRectF(QPointF(0, 0), layout.canvasSize));
    // The painter is ended explicitly so that it has let go of the image before that is returned.
    painter.end();
    return image;
}

// Hashes the raw buffer. The 32-bit background images have no padding at the end of a line, so
// only pixels enter the hash.
QByteArray hashOf(const QImage &image)
{
    return QCryptographicHash::hash(QByteArrayView(image.constBits(), image.sizeInBytes()), QCryptographicHash::Sha256)
        .toHex();
}

TEST(IslandMapPainters, TheSeaHashIsAPureFunctionOfThePoint)
{
    EXPECT_EQ(islandMapSeaRandom(12.5, -3), islandMapSeaRandom(12.5, -3));
    const auto [a, b] = islandMapSeaRandom(7, 11);
    EXPECT_GE(a, 0);
    EXPECT_LT(a, 1);
    EXPECT_GE(b, 0);
    EXPECT_LT(b, 1);
    int faces = 0;
    // The rectangle lies inside the canvas but has no width, so the test shows that emptiness
    // alone stops the faces.
    forIslandMapSeaFace(QSizeF(800, 600), SceneVisualPalette::day(), QRectF(10, 10, 0, 50),
                        [&faces](const std::array<QPointF, 3> &, const QColor &) { ++faces; });
    EXPECT_EQ(faces, 0) << "an empty visible rectangle has no faces";
    forIslandMapSeaFace(QSizeF(800, 600), SceneVisualPalette::day(), QRectF(0, 0, 800, 600),
                        [&faces](const std::array<QPointF, 3> &, const QColor &) { ++faces; });
    EXPECT_GT(faces, 100);
}

TEST(IslandMapPainters, TheBackgroundPaintsTheSamePixelsEveryTime)
{
    const IslandMap map = sampleMap();
    const IslandMapLayout layout = buildIslandMapLayout(map, QSizeF(640, 420));
    const QImage first = paintBackground(map, layout, false);
    const QImage second = paintBackground(map, layout, false);
    EXPECT_EQ(hashOf(first), hashOf(second));
    QDir().mkpath(QStringLiteral("screens"));
    first.save(QStringLiteral("screens/island_map_background.png"));

    // The island stands where the layout put it: land colours, not the sea, at its miniature.
    const QPointF centre = *layout.centerOf(QStringLiteral("n0"));
    // The corner pixel stands for the sea. The land sample is taken 14 pixels above the island's
    // centre, and the check is only that the two colours differ.
    const QColor sea = first.pixelColor(2, 2);
    const QColor land = first.pixelColor(centre.toPoint() - QPoint(0, 14));
    EXPECT_NE(sea, land);
    // `notes` is the only input that changes between the two paintings, so the different hash
    // comes from the note.
    const QImage withNotes = paintBackground(map, layout, true);
    EXPECT_NE(hashOf(withNotes), hashOf(first)) << "the island without a visual carries its note";
}

TEST(IslandMapPainters, TheCaptureRasterizesReadyIslandsOnly)
{
    const IslandMap map = sampleMap();
    const QImage picture = captureIslandMapTravelVisual(map.nodes.at(0), SceneVisualPalette::day(), {});
    EXPECT_EQ(picture.size(), QSize(768, 468));
    EXPECT_EQ(hashOf(picture), hashOf(captureIslandMapTravelVisual(map.nodes.at(0), SceneVisualPalette::day(), {})));
    EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0) << "outside the island it is transparent";
    QDir().mkpath(QStringLiteral("screens"));
    picture.save(QStringLiteral("screens/island_map_capture.png"));
    // An island without a visual yields a null image rather than an empty picture, so callers have
    // to test for isNull.
    EXPECT_TRUE(captureIslandMapTravelVisual(map.nodes.at(1), SceneVisualPalette::day(), {}).isNull());

    QImage canvas(40, 40, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    // The copy shares its pixels with `canvas` until painting starts, when Qt detaches the canvas;
    // `before` therefore stays white.
    const QImage before = canvas;
    QPainter painter(&canvas);
    islandMapTravelSeaPainter(QSizeF(40, 40), QSizeF(400, 400), QTransform(), SceneVisualPalette::day())(
        painter, QSizeF(40, 40), 0);
    painter.end();
    EXPECT_EQ(canvas, before) << "opacity 0 leaves the canvas untouched";
}

TEST(IslandMapDisplayListCache, KeepsTwoPicturesWithinFourMebibytes)
{
    std::int64_t nextSize = 1000;
    // The size is captured by reference, so changing `nextSize` sets what the next recording
    // appears to weigh. A negative value stands for a size that cannot be determined.
    IslandMapDisplayListCache cache([&nextSize](const QPicture &) -> std::optional<std::int64_t> {
        if (nextSize < 0) {
            return std::nullopt;
        }
        return nextSize;
    });
    int recordings = 0;
    const auto record = [&recordings](QPainter &painter) {
        ++recordings;
        painter.drawLine(0, 0, 4, 4);
    };
    // Each call builds a fresh key that differs only in `n`, so a hit must come from comparing
    // values and not from identity.
    const auto key = [](int n) { return IslandMapDisplayListKey({QSizeF(100, 100), QRectF(0, 0, 50, 50), n}); };

    const auto a = cache.resolve(key(1), record);
    ASSERT_TRUE(a);
    EXPECT_EQ(cache.resolve(key(1), record).get(), a.get()) << "equal keys share the entry";
    EXPECT_EQ(recordings, 1);
    ASSERT_TRUE(cache.resolve(key(2), record));
    (void)cache.resolve(key(1), record); // key 1 is now the most recent
    ASSERT_TRUE(cache.resolve(key(3), record));
    // Keys 1 and 3 remain. Key 2 was the least recently used when the third entry came in, so it
    // is the one released, and three distinct keys have cost three recordings.
    EXPECT_EQ(cache.entryCount(), 2);
    EXPECT_EQ(cache.releasedCount(), 1);
    EXPECT_EQ(cache.resolve(key(1), record).get(), a.get()) << "the recently used one stayed";
    EXPECT_EQ(recordings, 3);

    // The limit applies to the sum of all entries: a picture that fills it alone pushes out both
    // 1000-byte ones, leaving a count of 1.
    nextSize = IslandMapDisplayListCache::maximumBytes;
    ASSERT_TRUE(cache.resolve(key(4), record)) << "exactly 4 MiB is kept";
    EXPECT_EQ(cache.entryCount(), 1);
    EXPECT_EQ(cache.totalBytes(), IslandMapDisplayListCache::maximumBytes);
    nextSize = IslandMapDisplayListCache::maximumBytes + 1;
    EXPECT_FALSE(cache.resolve(key(5), record));
    // A rejection is remembered by key, so the second request must not run the recorder again only
    // to be refused once more.
    const int afterRejection = recordings;
    EXPECT_FALSE(cache.resolve(key(5), record)) << "the rejected key is answered at once";
    EXPECT_EQ(recordings, afterRejection);
    nextSize = -1;
    EXPECT_FALSE(cache.resolve(key(6), record)) << "an unreadable size counts as too large";

    bool cleared = false;
    cache.setOnClear([&cleared] { cleared = true; });
    nextSize = 10;
    // Clearing has to forget rejections along with pictures. Key 6 was refused above, and with a
    // size of 10 it is accepted only because that memory is gone.
    cache.clear();
    EXPECT_TRUE(cleared);
    EXPECT_EQ(cache.totalBytes(), 0);
    EXPECT_TRUE(cache.resolve(key(6), record)) << "after clear a rejected key records again";
    cache.dispose();
    // After dispose a resolve throws instead of returning empty, so a cache used too late is not
    // mistaken for a rejected picture.
    EXPECT_THROW((void)cache.resolve(key(1), record), StateError);
}

} // namespace
