// What an unchanged scene costs per rebuild and per frame, each beside its reference in one run:
//   - signatures of a fresh but equal view model through the shell's cache, against capturing
//     them anew (the cache compares the inputs and carries the strings over);
//   - the render model of an unchanged bundle and profile through the renderer's memo, against
//     mapping the bundle anew.
// Compare the times of each pair; the memoised one is meant to cost a small fraction of the other.

#include "features/island_scene_model/domain/scene_bundle.h"
#include "features/island_scene_model/game/systems/scene_render_signatures.h"
#include "features/island_scene_model/render/island_scene_renderer.h"

#include <benchmark/benchmark.h>

namespace {

IslandSceneViewModelPtr largeIsland()
{
    IslandSceneViewModel m;
    m.islandId = QStringLiteral("isl-bench");
    m.weather = QStringLiteral("breeze");
    for (int i = 0; i < 60; ++i) {
        IslandSceneBuilding b;
        b.id = QStringLiteral("b%1").arg(i);
        b.type = QStringLiteral("CAFE");
        b.name = QStringLiteral("建筑 %1").arg(i);
        b.x = (i % 10) / 10.0;
        b.y = (i / 10) / 6.0;
        b.interaction = SceneInteraction{true, SceneInteractionAction::showInfo, b.name, std::nullopt};
        m.buildings.append(b);
    }
    for (int i = 0; i < 120; ++i) {
        IslandSceneDecoration d;
        d.id = QStringLiteral("d%1").arg(i);
        d.type = QStringLiteral("TREE");
        d.assetKey = QStringLiteral("tree_a");
        d.x = (i % 12) / 12.0;
        d.y = (i / 12) / 10.0;
        m.decorations.append(d);
    }
    for (int i = 0; i < 20; ++i) {
        IslandSceneVoiceRoom r;
        r.id = QStringLiteral("r%1").arg(i);
        r.name = QStringLiteral("语音房 %1").arg(i);
        r.x = i / 20.0;
        r.y = 0.5;
        m.voiceRooms.append(r);
    }
    return std::make_shared<const IslandSceneViewModel>(std::move(m));
}

void signaturesCaptured(benchmark::State &state)
{
    const IslandSceneViewModel source = *largeIsland();
    for (auto _ : state) {
        auto model = std::make_shared<const IslandSceneViewModel>(source);
        benchmark::DoNotOptimize(PreparedSceneRenderSignatures::capture(model));
    }
}
BENCHMARK(signaturesCaptured)->Unit(benchmark::kMicrosecond);

void signaturesResolvedUnchanged(benchmark::State &state)
{
    const IslandSceneViewModel source = *largeIsland();
    SceneRenderSignatureCache cache;
    (void)cache.resolve(std::make_shared<const IslandSceneViewModel>(source));
    for (auto _ : state) {
        auto model = std::make_shared<const IslandSceneViewModel>(source);
        benchmark::DoNotOptimize(cache.resolve(model));
    }
}
BENCHMARK(signaturesResolvedUnchanged)->Unit(benchmark::kMicrosecond);

std::shared_ptr<const SceneBundle> largeBundle()
{
    SceneBundle bundle;
    bundle.island = {QStringLiteral("isl-bench"), QStringLiteral("长岛"), 3};
    for (int i = 0; i < 200; ++i) {
        SceneDecoration d;
        d.id = QStringLiteral("d%1").arg(i);
        d.type = QStringLiteral("TREE");
        d.position = {(i % 20) / 20.0, (i / 20) / 10.0};
        bundle.decorations.append(d);
    }
    return std::make_shared<const SceneBundle>(std::move(bundle));
}

void renderModelMapped(benchmark::State &state)
{
    const auto bundle = largeBundle();
    const GameLowPoly25DRenderer renderer;
    for (auto _ : state) {
        benchmark::DoNotOptimize(renderer.createRenderModel(*bundle, nullptr));
    }
}
BENCHMARK(renderModelMapped)->Unit(benchmark::kMicrosecond);

void renderModelMemoised(benchmark::State &state)
{
    const auto bundle = largeBundle();
    IslandSceneRendererController controller;
    (void)controller.build(bundle, nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(controller.build(bundle, nullptr));
    }
}
BENCHMARK(renderModelMemoised)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
