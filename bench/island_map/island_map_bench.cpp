// The archipelago map with 1,000 islands, each a hilly 64 x 64 miniature with roads and objects,
// against references in the same run:
//   layout       the spiral placement and its geometry key;
//   clear        a bare fill of the viewport: the floor of any frame;
//   vectors      the background painted directly (no cache), as a frame without a picture;
//   replay       the same view replayed from the display-list cache, as a pan within the
//                recorded region draws it.
// Frames are 1280 x 800 at the fitted scale and at 1:1 over the chart's centre; p50 and p95 of
// 40 frames each, and the cache's bytes after recording.
//
//   build/bench/island_map/vantrel_island_map_bench [islands]

#include "features/island_map/layout/island_map_layout.h"
#include "features/island_map/painting/island_map_display_list_cache.h"
#include "features/island_map/painting/island_map_painters.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// The seed is the only input, so equal seeds give equal islands and a rerun draws the same chart.
// It shifts the wobble of coast and heights and names the revision; road and objects are the same
// for each seed.
IslandMapVisual hillyVisual(int seed)
{
    IslandMapVisual visual;
    visual.status = IslandMapVisualStatus::ready;
    visual.revision = QString::number(seed);
    visual.coordinateSpace = QStringLiteral("SCENE_GRID");
    // The three arrays share the index z * 64 + x, so they need room for 4096 cells. Cells outside
    // the coast keep height 0, material 1 and land 0.
    IslandMapTerrain terrain;
    terrain.heights = QByteArray(IslandMapTerrain::cells, 0);
    terrain.materials = QByteArray(IslandMapTerrain::cells, 1);
    terrain.land = QByteArray(IslandMapTerrain::cells, 0);
    for (int z = 0; z < 64; ++z) {
        for (int x = 0; x < 64; ++x) {
            const double d = std::hypot(x - 32.0, z - 32.0);
            // The wobble stays within 4 either way, so the coast lies 20 to 28 cells from the
            // centre and no land touches the grid's border.
            const double wobble = 4 * std::sin((x + seed) * 0.3) * std::cos((z - seed) * 0.25);
            if (d < 24 + wobble) {
                const int i = z * 64 + x;
                terrain.land[i] = 1;
                // Higher towards the middle and at most 10: d = 12 with wobble 2 gives 12 / 3 + 1
                // = 5.
                terrain.heights[i] = char(std::clamp(int((24 - d) / 3 + wobble / 2), 0, 24));
                terrain.materials[i] = char(d > 20 ? 2 : (d < 6 ? 3 : 1));
            }
        }
    }
    visual.terrain = terrain;
    IslandMapRoad road;
    road.kind = QStringLiteral("PRIMARY");
    // The road's cells are at most 12 from the centre, inside the smallest coast radius of 20, so
    // they lie on land for any seed.
    for (int x = 20; x < 44; ++x) {
        road.cells.append({x, 32});
    }
    visual.roads.append(road);
    const char *kinds[] = {"HOUSE", "PINE_TREE", "ROCK", "VOICE_ROOM", "CAFE", "LANTERN"};
    for (int k = 0; k < 24; ++k) {
        IslandMapObject object;
        object.kind = QString::fromLatin1(kinds[k % 6]);
        // 7 and 11 share no factor with 32, so the 24 objects get distinct columns and rows
        // between 16 and 47: k = 5 lands at (19, 39).
        object.centerX = 16 + (k * 7) % 32;
        object.centerZ = 16 + (k * 11) % 32;
        object.rotationDegrees = k * 15;
        visual.objects.append(object);
    }
    visual.totalObjectCount = visual.objects.size();
    return visual;
}

// Builds one connected tree: each island after the first has an edge to an earlier one, so n
// islands give n - 1 edges.
IslandMap syntheticMap(int islands)
{
    IslandMap map;
    map.centerIslandId = QStringLiteral("island-0");
    map.totalNodeCount = islands;
    for (int i = 0; i < islands; ++i) {
        IslandMapNode node;
        node.islandId = QStringLiteral("island-%1").arg(i);
        node.name = QStringLiteral("岛 %1").arg(i);
        node.role = QStringLiteral("MEMBER");
        // Only 17 different visuals occur; islands 0 and 17 share terrain and revision and differ
        // in id and name.
        node.visual = hillyVisual(i % 17);
        map.nodes.append(node);
        if (i > 0) {
            IslandMapEdge edge;
            // Up to three children per island: 1, 2 and 3 hang on island 0, and 4, 5 and 6 on
            // island 1.
            edge.fromIslandId = QStringLiteral("island-%1").arg((i - 1) / 3);
            edge.toIslandId = node.islandId;
            edge.kind = i % 4 == 0 ? IslandMapEdgeKind::connection : IslandMapEdgeKind::affinity;
            edge.affinityBasisPoints = 4000;
            map.edges.append(edge);
        }
    }
    return map;
}

struct Percentiles {
    double p50 = 0, p95 = 0;
};

// Needs at least one frame, since the percentiles index the sorted times. The warming call stays
// out of them, so work done only on first use is not counted.
Percentiles measure(int frames, const std::function<void()> &frame)
{
    std::vector<double> times;
    frame(); // warm
    for (int i = 0; i < frames; ++i) {
        QElapsedTimer timer;
        timer.start();
        frame();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    // 40 frames read indices 20 and 38; with 10 or 20 frames the p95 index is the last one, so p95
    // is then the slowest frame.
    return {times[times.size() / 2], times[std::min(times.size() - 1, size_t(double(times.size()) * 0.95))]};
}

void line(const char *name, const Percentiles &p)
{
    std::printf("  %-34s p50 %8.3f ms   p95 %8.3f ms\n", name, p.p50, p.p95);
}

} // namespace

int main(int argc, char **argv)
{
    // Must precede the application object, which picks its platform plugin when constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Text that is not a number parses as 0 and becomes 1, so the map has at least its centre
    // island.
    const int islands = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const IslandMap map = syntheticMap(islands);
    const QSizeF viewport(1280, 800);

    IslandMapLayoutCache layouts;
    // Clearing inside the timed call forces a full build each time; the later key measurement
    // leaves the entry in place.
    const Percentiles layoutTimes = measure(20, [&] {
        layouts.clear();
        (void)layouts.resolve(map, viewport);
    });
    const auto layout = layouts.resolve(map, viewport);
    const Percentiles keyTimes = measure(40, [&] { (void)layouts.resolve(map, viewport); });
    std::printf("island map, %d islands, canvas %.0f x %.0f\n", islands, layout->canvasSize.width(),
                layout->canvasSize.height());
    line("layout (build)", layoutTimes);
    line("layout (cached, key only)", keyTimes);

    QImage frame(viewport.toSize(), QImage::Format_ARGB32_Premultiplied);
    const SceneVisualPalette palette = SceneVisualPalette::day().withTerrainColors();
    // The inputs hold plain pointers into map and layout, so both must outlive every paint and
    // recording below.
    IslandMapBackgroundInputs inputs{
        .palette = palette, .nodes = &map.nodes, .edges = &map.edges, .layout = layout.get(), .notes = true};

    // Never enlarges, and stops shrinking at 0.24: a canvas 10000 wide would need 0.128, so it
    // overflows the viewport and only its middle shows.
    const double fitScale = std::clamp(std::min(viewport.width() / layout->canvasSize.width(),
                                                viewport.height() / layout->canvasSize.height()),
                                       0.24, 1.0);
    struct View {
        const char *name;
        QTransform transform;
    };
    const QPointF middle(layout->canvasSize.width() / 2, layout->canvasSize.height() / 2);
    // Both transforms centre the canvas. At scale 0.5 a canvas 2000 wide covers 1000 pixels and
    // starts at x = 140.
    const View views[] = {
        {"fitted", QTransform(fitScale, 0, 0, fitScale, (viewport.width() - layout->canvasSize.width() * fitScale) / 2,
                              (viewport.height() - layout->canvasSize.height() * fitScale) / 2)},
        {"1:1 centre", QTransform(1, 0, 0, 1, viewport.width() / 2 - middle.x(), viewport.height() / 2 - middle.y())}};
    for (const View &view : views) {
        // The viewport taken back into chart coordinates and cut to the canvas; painting, cache
        // key and replay clip all use this rectangle.
        const QRectF visible = view.transform.inverted()
                                   .mapRect(QRectF(QPointF(0, 0), viewport))
                                   .intersected(QRectF(QPointF(0, 0), layout->canvasSize));
        std::printf("view %s (visible %.0f x %.0f of the chart)\n", view.name, visible.width(), visible.height());
        line("clear (reference)", measure(40, [&] {
                 QPainter painter(&frame);
                 painter.fillRect(frame.rect(), Qt::blue);
             }));
        line("vectors (uncached)", measure(10, [&] {
                 QPainter painter(&frame);
                 painter.setRenderHint(QPainter::Antialiasing, true);
                 painter.setTransform(view.transform);
                 paintIslandMapVectors(painter, inputs, layout->canvasSize, visible);
             }));
        // A new cache per view makes the first resolve a real recording and keeps the printed
        // bytes to this view.
        IslandMapDisplayListCache cache;
        const IslandMapDisplayListKey key(QVariantList{layout->canvasSize, visible, QString::fromLatin1(view.name)});
        // Records in chart coordinates without the view transform, which is applied at replay.
        auto record = [&](QPainter &recorder) {
            recorder.setRenderHint(QPainter::Antialiasing, true);
            paintIslandMapVectors(recorder, inputs, layout->canvasSize, visible);
        };
        QElapsedTimer recordTimer;
        recordTimer.start();
        const auto picture = cache.resolve(key, record);
        const double recordMs = double(recordTimer.nsecsElapsed()) / 1e6;
        std::printf("  %-34s %8.3f ms   picture %s, cache %lld bytes in %d entries\n", "record (once)", recordMs,
                    picture ? "kept" : "refused (over 4 MiB)", static_cast<long long>(cache.totalBytes()),
                    cache.entryCount());
        // A refused picture is null and has nothing to replay.
        if (picture) {
            line("replay (cached picture)", measure(40, [&] {
                     // The lookup is part of the timed frame, and the same key finds the picture
                     // recorded above.
                     const auto cached = cache.resolve(key, record);
                     QPainter painter(&frame);
                     painter.setTransform(view.transform);
                     // Set after the transform, so the clip is read in chart coordinates like the
                     // picture.
                     painter.setClipRect(visible);
                     painter.drawPicture(0, 0, *cached);
                 }));
        }
    }
    return 0;
}
