// The scene-world page in the real web engine, from the client's side of the page contract:
//   - page creation (a new view on a private profile) to the first content reply ("load" answered
//     with a drawn frame), for the sample island and for a 6000-building island, beside an empty
//     sea (the same page with nothing to draw) as the reference;
//   - the frame time while panning: the view moved every 16 ms for about two seconds, sent as the
//     client sends viewports (one command out at a time, the latest waiting one next), and the
//     page's own interval between the frames it drew meanwhile (and the commands' round trips),
//     beside the empty sea again.
// Runs are interleaved (A B C, then C B A, ...) and the medians reported.
//
// Usage (under an X display, e.g. tests/support/run_under_xvfb.sh): vantrel_scene_world_page_bench [runs]
// or: cmake --build <build> --target scene_world_page_bench

#include "support/scene_world_page_host.h"

#include "features/island_scene_model/runtime/assets/scene_world_asset_source.h"
#include "features/island_scene/scene_world/assets/scene_world_native_assets.h"
#include "shared/json/json_parse.h"
#include "support/async_wait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kPanSteps = 120;

Json readFixture(const QString &name)
{
    QDir root(locateSceneWorldAssetRoot());
    root.cdUp();
    QFile file(root.filePath(QStringLiteral("scene_world_fixtures/") + name));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "missing %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
    const QByteArray text = file.readAll();
    return parseJson(std::string_view(text.constData(), static_cast<size_t>(text.size())));
}

// The sample island's sea with nothing on it: the page's own cost without an island to draw.
Json emptySea(Json island)
{
    for (Json &chunk : island["chunks"]) {
        chunk["data"]["elevationRuns"] = Json::array({Json{{"value", 0}, {"length", 256}}});
        chunk["data"]["materialRuns"] = Json::array({Json{{"value", "WATER"}, {"length", 256}}});
        chunk["data"]["statusRuns"] = Json::array({Json{{"value", "WATER"}, {"length", 256}}});
    }
    island["placements"] = Json::array();
    island["systemScenery"] = Json::array();
    island["routes"] = Json::array();
    return island;
}

Json identityOf(const Json &projection)
{
    return Json{{"actorId", "bench-user"}, {"islandId", "island-bench"}, {"sceneVersion", 1},
                {"planRevision", projection["planRevision"]}, {"contentHash", projection["contentHash"]},
                {"surfaceContentHash", nullptr}, {"ownerRevision", 1}, {"surfaceGeneration", 1}};
}

Json viewport(double panX, double zoom)
{
    return Json{{"width", kWidth}, {"height", kHeight}, {"devicePixelRatio", 1}, {"azimuth", 45}, {"zoom", zoom},
                {"panX", panX}, {"panY", 0.0}, {"reducedMotion", true}, {"active", true}, {"ambient", false},
                {"immediate", true}};
}

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

struct Run {
    double readyMs = 0;       // page creation to "ready"
    double contentMs = 0;     // page creation to the "load" reply
    double loadMs = 0;        // "load" sent to its reply
    std::vector<double> panRoundTrips;
    double pageFrameMeanMs = 0;
    double pageFrameP95Ms = 0;
    int drawCalls = 0;
    int instances = 0;
    int framesDrawn = 0;     // frames the page drew during the pan
    double msPerFrame = 0;   // the pan's wall time over those frames
};

Run measure(const SceneWorldNativeAssets &assets, const Json &projection)
{
    Run run;
    QElapsedTimer clock;
    clock.start();
    SceneWorldPageHost host(assets, kWidth, kHeight);
    if (!host.open(QStringLiteral("bench"))) {
        std::fprintf(stderr, "the page did not open\n%s\n", qPrintable(host.console().join(u'\n')));
        std::exit(1);
    }
    run.readyMs = static_cast<double>(clock.elapsed());
    const Json identity = identityOf(projection);
    const auto load = host.command(QStringLiteral("load"), identity,
                                   Json{{"projection", projection}, {"catalog", assets.catalog()},
                                        {"screeningRoomIds", Json::array()}, {"assetUrls", assets.assetUrlsJson()},
                                        {"ambient", false}},
                                   60000);
    run.contentMs = static_cast<double>(clock.elapsed());
    if (!load || load->message["ok"] != true || load->message["value"]["renderCount"].get<int>() < 1) {
        std::fprintf(stderr, "no first content\n");
        std::exit(1);
    }
    run.loadMs = static_cast<double>(load->elapsedMs);
    if (qEnvironmentVariableIsSet("VANTREL_BENCH_VERBOSE")) {
        std::printf("load: %s\n", dumpJson(load->message["value"].value("loadTimings", Json())).c_str());
    }
    run.instances = load->message["value"]["instanceCount"].get<int>();
    const auto before = host.command(QStringLiteral("viewport"), identity, viewport(0, 2.0));
    host.pump(300);
    const int rendersBefore = before ? before->message["value"].value("renderCount", 0) : 0;
    // A pan as the client sends it: the drag moves the view every 16 ms for about two seconds;
    // one viewport command is out at a time and, of those waiting, only the latest is sent.
    QElapsedTimer panClock;
    panClock.start();
    Json last;
    int inFlight = 0;
    std::optional<Json> queued;
    int step = 0;
    qint64 nextMove = 0;
    while (step < kPanSteps || queued || inFlight != 0) {
        if (step < kPanSteps && panClock.elapsed() >= nextMove) {
            queued = viewport(0.3 * std::sin(step * 0.05), 2.0);
            ++step;
            nextMove += 16;
        }
        if (inFlight != 0) {
            if (const auto reply = host.waitReply(inFlight, 0)) {
                run.panRoundTrips.push_back(static_cast<double>(reply->elapsedMs));
                last = reply->message["value"];
                inFlight = 0;
            }
        }
        if (inFlight == 0 && queued) {
            inFlight = host.dispatch(QStringLiteral("viewport"), identity, *queued);
            queued.reset();
        }
        host.pump(2);
        if (panClock.elapsed() > 60000) {
            std::fprintf(stderr, "the pan did not finish\n");
            std::exit(1);
        }
    }
    const qint64 panMs = panClock.elapsed();
    if (const auto after = host.command(QStringLiteral("viewport"), identity, viewport(0.3 * std::sin(kPanSteps * 0.05), 2.0))) {
        last = after->message["value"];
    }
    run.drawCalls = last.value("drawCalls", 0);
    run.framesDrawn = last.value("renderCount", 0) - rendersBefore;
    run.msPerFrame = run.framesDrawn > 0 ? static_cast<double>(panMs) / run.framesDrawn : 0;
    const Json stats = last.value("frameStats", Json::object());
    run.pageFrameMeanMs = stats.value("meanMs", 0.0);
    run.pageFrameP95Ms = stats.value("p95Ms", 0.0);
    if (qEnvironmentVariableIsSet("VANTREL_BENCH_VERBOSE")) {
        std::printf("  pan: %lld ms for %d moves (%zu viewports sent), %d frames drawn; %s\n", static_cast<long long>(panMs),
                    kPanSteps, run.panRoundTrips.size(), run.framesDrawn, dumpJson(stats).c_str());
    }
    host.command(QStringLiteral("release"), identity, Json::object());
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    prepareSceneWorldWebEngine();
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QString root = locateSceneWorldAssetRoot();
    const SceneWorldNativeAssets assets =
        vantrel::test::awaitResult(SceneWorldNativeAssets::load(std::make_shared<DirectorySceneWorldAssetSource>(root)));
    const Json sample = readFixture(QStringLiteral("sample_island.json"));
    const std::vector<std::pair<const char *, Json>> cases{
        {"empty sea (reference)", emptySea(sample)},
        {"sample island", sample},
        {"6000 buildings", readFixture(QStringLiteral("large_island.json"))},
    };
    // A first page warms the engine's process and disk caches; it is not counted.
    (void)measure(assets, cases[0].second);
    std::map<std::string, std::vector<Run>> results;
    for (int r = 0; r < runs; ++r) {
        for (size_t k = 0; k < cases.size(); ++k) {
            const auto &[name, projection] = cases[r % 2 == 0 ? k : cases.size() - 1 - k];
            results[name].push_back(measure(assets, projection));
        }
    }
    std::printf("scene-world page, %dx%d, %d runs each (medians)\n", kWidth, kHeight, runs);
    std::printf("%-22s %9s %11s %8s %13s %11s %11s %11s %7s %9s\n", "case", "ready ms", "content ms", "load ms",
                "ms per frame", "frame p95", "reply p50", "reply p95", "draws", "instances");
    for (const auto &[name, projection] : cases) {
        const auto &list = results[name];
        std::vector<double> ready, content, load, pan50, pan95, perFrame, frame95;
        for (const Run &run : list) {
            ready.push_back(run.readyMs);
            content.push_back(run.contentMs);
            load.push_back(run.loadMs);
            pan50.push_back(percentile(run.panRoundTrips, 0.5));
            pan95.push_back(percentile(run.panRoundTrips, 0.95));
            perFrame.push_back(run.msPerFrame);
            frame95.push_back(run.pageFrameP95Ms);
        }
        std::printf("%-22s %9.0f %11.0f %8.0f %13.1f %11.1f %11.1f %11.1f %7d %9d\n", name, median(ready), median(content),
                    median(load), median(perFrame), median(frame95), median(pan50), median(pan95), list.back().drawCalls,
                    list.back().instances);
    }
    return 0;
}
