// What the client does with one answer of the scene bundle read, for a bundle of 6000 buildings:
// a 200 is parsed, decoded and mapped to the domain bundle; a 304 reuses the remembered transfer
// object, and the memo answers its domain bundle by identity. Both run side by side in one run.

#include "features/island_scene_model/cache/scene_bundle_cache.h"
#include "features/island_scene_model/data/scene_bundle_domain_memo.h"
#include "features/island_scene_model/data/scene_bundle_dto.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using Json = nlohmann::ordered_json;

constexpr int buildingCount = 6000;

const std::string &bundleText()
{
    static const std::string text = [] {
        Json bundle{{"island", {{"id", "isl_bench"}, {"name", "基准岛"}, {"sceneVersion", 12}}},
                    {"sceneConfig", {{"camera", Json::object()}}},
                    {"scenery", Json::object()},
                    {"aiScenery", Json::object()},
                    {"unreadVoiceBubbleSummary", Json::object()}};
        Json buildings = Json::array();
        for (int i = 0; i < buildingCount; ++i) {
            buildings.push_back({{"id", "bld_" + std::to_string(i)},
                                 {"islandId", "isl_bench"},
                                 {"type", "HOUSE"},
                                 {"name", "小屋 " + std::to_string(i)},
                                 {"position", {{"x", (i % 80) / 80.0}, {"y", (i / 80) / 80.0}}},
                                 {"size", {{"width", 2}, {"height", 2}}},
                                 {"rotation", 0}});
        }
        bundle["buildings"] = std::move(buildings);
        bundle["updatedAt"] = "2026-03-01T08:00:00.000Z";
        return bundle.dump();
    }();
    return text;
}

// A 200: the answer's text to the domain bundle.
void freshAnswer(benchmark::State &state)
{
    const std::string &text = bundleText();
    SceneBundleDomainMemo memo;
    for (auto _ : state) {
        auto transfer = std::make_shared<const SceneBundleDto>(SceneBundleDto::fromJson(Json::parse(text)));
        SceneBundlePtr bundle = memo.domainOf(transfer);
        benchmark::DoNotOptimize(bundle);
    }
}
BENCHMARK(freshAnswer)->Unit(benchmark::kMillisecond);

// A 304: the remembered transfer object to its domain bundle, beside the 200 it saves.
void revalidatedAnswer(benchmark::State &state)
{
    SceneBundleDomainMemo memo;
    auto remembered = std::make_shared<const SceneBundleDto>(SceneBundleDto::fromJson(Json::parse(bundleText())));
    (void)memo.domainOf(remembered);
    for (auto _ : state) {
        SceneBundlePtr bundle = memo.domainOf(remembered);
        benchmark::DoNotOptimize(bundle);
    }
}
BENCHMARK(revalidatedAnswer)->Unit(benchmark::kMicrosecond);

// The domain cache's read and put of the same bundle (its weight is computed on every put).
void cacheReadAndPut(benchmark::State &state)
{
    const std::string &text = bundleText();
    auto bundle = std::make_shared<const SceneBundle>(SceneBundleDto::fromJson(Json::parse(text)).toDomain());
    SceneBundleCache cache;
    for (auto _ : state) {
        cache.put(QStringLiteral("isl_bench"), bundle);
        benchmark::DoNotOptimize(cache.read(QStringLiteral("isl_bench")));
    }
}
BENCHMARK(cacheReadAndPut)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
