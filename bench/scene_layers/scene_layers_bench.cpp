// Frames of a busy island drawn by the painted layers in software at 1280 x 800: 200 objects and
// 20 avatars that keep walking (so the avatar layer paints directly every frame), beside a bare
// QPainter fill of an image of the same size in the same run. Each reports the median (p50_ms)
// and 95th percentile (p95_ms) of its frame times; the goal is a p95 of at most 4 ms.
//
//   QT_QPA_PLATFORM=offscreen build/bench/scene_layers/vantrel_scene_layers_bench
//
// Qt spreads large fills over its GUI thread pool; on a loaded machine that hand-off dominates the
// tail, so compare runs pinned to one core as well (taskset -c 3 ...). An argument 0..9 paints only
// the layer of that kind, to see where a frame goes.

#include "../support/run_benchmarks.h"
#include "features/island_scene_model/game/vantrel_island_game.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace {

const QSize frameSize(1280, 800);

// Paints every requested frame into one image, as a window's backing store would.
class ImageHost final : public SceneRenderHost {
public:
    explicit ImageHost(QSize size, QImage::Format format = QImage::Format_ARGB32_Premultiplied) : image(size, format) {}
    void requestRepaint() override
    {
        QPainter painter(&image);
        game->renderFrame(painter);
    }
    SceneGame *game = nullptr;
    QImage image;
};

IslandSceneViewModelPtr busyIsland()
{
    IslandSceneViewModel m;
    m.islandId = QStringLiteral("isl-bench-layers");
    m.sceneVersion = 1;
    m.weather = QStringLiteral("light rain");
    m.fogBasisPoints = 2000;
    m.lightBasisPoints = 8000;
    const auto at = [](int i, int n) { return std::pair{0.05 + 0.9 * ((i * 37) % n) / n, 0.05 + 0.9 * double(i) / n}; };
    const QStringList buildingTypes{"CAFE", "HOUSE", "LIBRARY", "RADIO_TOWER", "CAMPFIRE"};
    for (int i = 0; i < 40; ++i) {
        IslandSceneBuilding b;
        b.id = QStringLiteral("b%1").arg(i);
        b.type = buildingTypes[i % buildingTypes.size()];
        std::tie(b.x, b.y) = at(i, 40);
        m.buildings.append(b);
    }
    const QStringList decorationTypes{"TREE", "LAMP", "FLOWER_BED", "BENCH", "FENCE"};
    for (int i = 0; i < 120; ++i) {
        IslandSceneDecoration d;
        d.id = QStringLiteral("d%1").arg(i);
        d.type = decorationTypes[i % decorationTypes.size()];
        std::tie(d.x, d.y) = at(i, 120);
        m.decorations.append(d);
    }
    for (int i = 0; i < 20; ++i) {
        IslandSceneFurniture f;
        f.id = QStringLiteral("f%1").arg(i);
        f.type = QStringLiteral("chair");
        std::tie(f.x, f.y) = at(i, 20);
        m.furniture.append(f);
    }
    for (int i = 0; i < 20; ++i) {
        IslandSceneVoiceRoom r;
        r.id = QStringLiteral("r%1").arg(i);
        r.name = QStringLiteral("语音房 %1").arg(i);
        r.assetKey = i % 2 ? QStringLiteral("stage") : QStringLiteral("cozy");
        std::tie(r.x, r.y) = at(i, 20);
        r.activeParticipantCount = i % 3;
        m.voiceRooms.append(r);
    }
    return std::make_shared<const IslandSceneViewModel>(std::move(m));
}

QList<IslandSceneCharacter> walkers(int step)
{
    QList<IslandSceneCharacter> people;
    for (int i = 0; i < 20; ++i) {
        IslandSceneCharacter c;
        c.userId = QStringLiteral("u%1").arg(i);
        c.displayName = QStringLiteral("岛民 %1").arg(i);
        c.isSelf = i == 0;
        c.isSpeaking = i % 4 == 1;
        const int k = (step + i) % 2;
        c.position = IslandSceneGridPoint{0.1 + 0.04 * i, k ? 0.2 : 0.8};
        people.append(c);
    }
    return people;
}

double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void reportPercentiles(benchmark::State &state, std::vector<double> &ms)
{
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return;
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

// Only the layer of one kind is painted (all of them for -1): where a frame's time goes.
class OneKindFactory final : public IslandSceneLayerFactory {
public:
    explicit OneKindFactory(int kind) : _kind(kind) {}
    std::unique_ptr<IslandSceneLayer> createLayer(IslandSceneLayerKind kind, VantrelIslandGame &game,
                                                  const IslandSceneLayerInputs &inputs) override
    {
        if (_kind < 0 || int(kind) == _kind) {
            return IslandSceneLayerFactory::painted()->createLayer(kind, game, inputs);
        }
        return std::make_unique<IslandSceneLayer>(game, kind);
    }

private:
    int _kind;
};

void paintedIslandFrame(benchmark::State &state)
{
    VantrelIslandGame::Options options;
    options.layers = std::make_shared<OneKindFactory>(int(state.range(0)));
    if (state.range(0) >= 0) {
        state.SetLabel(islandSceneLayerName(IslandSceneLayerKind(state.range(0))));
    }
    options.viewModel = busyIsland();
    options.characters = walkers(0);
    options.localTime = [] { return QTime(12, 0); };
    VantrelIslandGame game(std::move(options));
    ImageHost host(frameSize);
    host.game = &game;
    game.resize(QSizeF(frameSize));
    game.attach(&host);
    int frame = 0;
    int movingFrames = 0;
    std::vector<double> ms;
    for (auto _ : state) {
        // New targets every second keep all 20 avatars walking.
        if (frame % 60 == 0) {
            game.updateCharacters(walkers(frame / 60 + 1));
        }
        const auto start = std::chrono::steady_clock::now();
        game.stepScheduledFrame(1.0 / 60);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        movingFrames += game.characterMotion().isMoving();
        ++frame;
    }
    state.counters["moving_frames"] = movingFrames;
    state.counters["recorded"] = game.pictureRegistry().storedCount();
    state.counters["pictures"] = game.pictureRegistry().pictureCount();
    state.counters["optional"] = game.pictureRegistry().optionalDetailsEnabled();
    reportPercentiles(state, ms);
    game.detach();
}
BENCHMARK(paintedIslandFrame)->Unit(benchmark::kMillisecond)->Iterations(600)->Arg(-1);
BENCHMARK(paintedIslandFrame)->Unit(benchmark::kMillisecond)->Iterations(120)->DenseRange(0, 9);

// The idle island: nobody walks, the sea drifts. Each iteration advances the scene to its next
// step (the ambient clock's, or the next frame while something fades) and draws what the idle
// client would draw then, into an opaque image as the desktop window's backing store is. Frames
// the drift leaves alike are not drawn. Arg 0: noon, when the light holds; arg 1: 17:30, when the
// light turns to evening and every 30 s resample brings a slightly different palette; arg 2:
// 07:20, when the morning light rises fastest. Counters:
// the frames drawn per 30 s of scene time, the milliseconds spent per 30 s of scene time, and the
// layer rasters made anew or kept per 30 s of scene time.
void ambientIslandFrame(benchmark::State &state)
{
    const int when = int(state.range(0));
    const QTime start = when == 1 ? QTime(17, 30) : when == 2 ? QTime(7, 20) : QTime(12, 30);
    state.SetLabel(when == 1 ? "17:30, light changing" : when == 2 ? "07:20, morning light rising" : "12:30, light holding");
    auto sceneSeconds = std::make_shared<double>(0);
    VantrelIslandGame::Options options;
    // Clear weather, as on the sample island: rain would draw every frame.
    IslandSceneViewModel island = *busyIsland();
    island.weather.clear();
    options.viewModel = std::make_shared<const IslandSceneViewModel>(std::move(island));
    options.localTime = [start, sceneSeconds] { return start.addMSecs(int(*sceneSeconds * 1000)); };
    VantrelIslandGame game(std::move(options));
    ImageHost host(frameSize, QImage::Format_RGB32);
    host.game = &game;
    game.resize(QSizeF(frameSize));
    game.attach(&host);
    game.stepScheduledFrame(1.0 / 60);
    const ScenePictureRegistry &pictures = game.pictureRegistry();
    const int rastersBefore = pictures.rasterMadeCount();
    const int keptBefore = pictures.keptCount();
    int drawn = 0;
    double spentMs = 0;
    bool drewLast = true;
    const double cpuBefore = processCpuMs();
    for (auto _ : state) {
        // After a drawn frame the scheduler steps again a frame later; after an undrawn one it
        // waits for the ambient clock's next step.
        const double dt = drewLast ? 1.0 / 60 : std::max(game.secondsToNextIdleStep(), 1.0 / 60);
        *sceneSeconds += dt;
        const auto start = std::chrono::steady_clock::now();
        drewLast = game.stepMotionFrame(dt);
        spentMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        drawn += drewLast;
    }
    const double cpuMs = processCpuMs() - cpuBefore;
    state.counters["frames_per_30s"] = drawn * 30 / *sceneSeconds;
    // CPU of the whole process, the pool's raster workers included: less disturbed by load.
    state.counters["cpu_ms_per_30s"] = cpuMs * 30 / *sceneSeconds;
    state.counters["ms_per_30s"] = spentMs * 30 / *sceneSeconds;
    state.counters["scene_s"] = *sceneSeconds;
    // Rasters made anew, and pictures recorded again but kept since nothing in them changed
    // (each of those was a new raster before such pictures were kept).
    state.counters["rasters_per_30s"] = (pictures.rasterMadeCount() - rastersBefore) * 30 / *sceneSeconds;
    state.counters["kept_per_30s"] = (pictures.keptCount() - keptBefore) * 30 / *sceneSeconds;
    game.detach();
}
BENCHMARK(ambientIslandFrame)->Unit(benchmark::kMillisecond)->Iterations(1500)->DenseRange(0, 2);

void bareFillFrame(benchmark::State &state)
{
    QImage image(frameSize, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> ms;
    int frame = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            QPainter painter(&image);
            painter.fillRect(QRectF(QPointF(0, 0), QSizeF(frameSize)), QColor::fromRgb(0x5E, 0xAA, 0xA6 + (frame++ & 1)));
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(image.constBits());
    }
    reportPercentiles(state, ms);
}
BENCHMARK(bareFillFrame)->Unit(benchmark::kMillisecond)->Iterations(600);

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmarks<QGuiApplication>(argc, argv);
}
