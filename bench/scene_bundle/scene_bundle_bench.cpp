// Reading a large scene bundle (6000 buildings, each with an interaction, edit capabilities and an
// original transform) against nlohmann's bare parse of the same text. The decode_to_parse counter
// is the time of SceneBundleDto::fromJson over the parse time; map_to_parse adds toDomain.

#include "features/island_scene_model/data/scene_bundle_dto.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

// Sizes both the generated text and the check on the decoded result. With 80 buildings to a row it
// gives 75 rows, so the largest x is 79/80 = 0.9875, the largest y 74/80 = 0.925, and positions
// stay below 1.
constexpr int buildingCount = 6000;

// The text is built once, on the first call, and later calls return the same string. Both
// benchmarks call this before their timed loop, so generating and dumping the bundle is left out
// of their figures.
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
            // Both i % 80 and i / 80 are integer operations, column then row, and only the
            // division by 80.0 is floating point: i = 161 gives column 1 and row 2, so x = 0.0125
            // and y = 0.025.
            const double x = (i % 80) / 80.0, y = (i / 80) / 80.0;
            buildings.push_back({{"id", "bld_" + std::to_string(i)},
                                 {"islandId", "isl_bench"},
                                 {"type", i % 2 ? "cafe" : "library"},
                                 {"name", "建筑 " + std::to_string(i)},
                                 {"position", {{"x", x}, {"y", y}}},
                                 {"rotation", i % 4 * 90},
                                 {"size", {{"width", 1.0}, {"height", 1.2}}},
                                 {"source", "MANUAL"},
                                 {"editCapabilities", {{"transform", true}, {"restoreTransform", true},
                                                       {"changeSkin", false}, {"setLock", true},
                                                       {"setAiLayoutAdjust", false}}},
                                 {"isLocked", false},
                                 {"originalTransformJson", {{"position", {{"x", x}, {"y", y}}}, {"rotation", 0}}},
                                 {"lastLayoutAdjustedByPatchId", nullptr},
                                 {"interaction", {{"enabled", true}, {"action", "OPEN_PANEL"},
                                                  {"label", "查看活动"}, {"panel", "ACTIVITIES"}}}});
        }
        bundle["buildings"] = std::move(buildings);
        Json decorations = Json::array();
        // Every tenth decoration, from i = 0 to 590, has the category "furniture", which makes 60
        // of the 600. decodeAfterParse expects exactly that number in the domain bundle's
        // furniture, so changing either figure here means changing its check too.
        for (int i = 0; i < 600; ++i) {
            decorations.push_back({{"id", "dec_" + std::to_string(i)}, {"islandId", "isl_bench"},
                                   {"type", "lamp"}, {"assetKey", "lamp_warm"},
                                   {"position", {{"x", 0.5}, {"y", 0.5}}}, {"layer", i % 3},
                                   {"category", i % 10 ? "DECORATION" : "furniture"}});
        }
        bundle["decorations"] = std::move(decorations);
        bundle["updatedAt"] = "2026-03-01T08:00:00.000Z";
        return bundle.dump();
    }();
    return text;
}

void parseOnly(benchmark::State &state)
{
    const std::string &text = bundleText();
    for (auto _ : state) {
        // The parsed value dies at the end of each iteration, so this benchmark's time includes
        // freeing it; the parse time taken in decodeAfterParse does not.
        auto value = Json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parseOnly)->Unit(benchmark::kMillisecond);

// Each iteration parses (timed apart), reads the transfer object and maps it to the domain; the
// reported time is the read alone, the counters relate both steps to the parse.
void decodeAfterParse(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    const std::string &text = bundleText();
    double parseSeconds = 0, decodeSeconds = 0, mapSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const auto value = Json::parse(text);
        const auto t1 = Clock::now();
        const auto dto = SceneBundleDto::fromJson(value);
        const auto t2 = Clock::now();
        const auto bundle = dto.toDomain();
        const auto t3 = Clock::now();
        // Checked after t3, so the test falls in none of the three measured spans. SkipWithError
        // does not leave the loop by itself, hence the break, which also keeps a failed iteration
        // out of the sums.
        if (dto.buildings.size() != buildingCount || bundle.furniture.size() != 60) {
            state.SkipWithError("bundle did not decode");
            break;
        }
        benchmark::DoNotOptimize(bundle);
        parseSeconds += std::chrono::duration<double>(t1 - t0).count();
        decodeSeconds += std::chrono::duration<double>(t2 - t1).count();
        mapSeconds += std::chrono::duration<double>(t3 - t2).count();
        // UseManualTime on the registration makes this the reported time, so it has to be set in
        // every completed iteration.
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    // A ratio of totals over all iterations: 40 ms of parsing and 10 ms of decoding give 0.25. The
    // guard avoids dividing by zero when the first iteration fails and nothing was summed.
    state.counters["decode_to_parse"] = parseSeconds > 0 ? decodeSeconds / parseSeconds : 0;
    state.counters["map_to_parse"] = parseSeconds > 0 ? mapSeconds / parseSeconds : 0;
}
BENCHMARK(decodeAfterParse)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
