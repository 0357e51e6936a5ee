// Reading the largest scene-world fixture (every section near its limit, a 786432-byte visual
// surface) the way the client reads it: the response text of the scene bundle is parsed through
// the depth-limited entry point, the envelope is unwrapped, and the bundle reader hands the
// projection to the strict decoder by move. The decode_to_parse counter is the time of unwrap
// and decode over the time of the bare parse of the same text; strict decoding is meant to cost
// no more than the parse itself again (<= 1). copyingDecode reads the same value through the
// const-reference overloads, which copy the projection into its snapshot, for comparison.

#include "core/network/api_response_envelope.h"
#include "features/island_scene_model/data/scene_bundle_data_decoder.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

std::string readFixture(const char *name)
{
    // Run from the checkout's root, or name it in VANTREL_SOURCE_DIR.
    const char *root = std::getenv("VANTREL_SOURCE_DIR");
    const std::string path = std::string(root != nullptr ? root : ".") + "/tests/fixtures/scene_world/" + name;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("missing " + path + " (run from the checkout or set VANTREL_SOURCE_DIR)");
    }
    std::ostringstream out;
    out << file.rdbuf();
    return out.str();
}

// The scene bundle response around the large projection; its small sections are those of a bare
// island, so nearly all of the text is the projection.
const std::string &responseText()
{
    static const std::string text = [] {
        Json bundle{{"island", {{"id", "isl_bench"}, {"name", "基准岛"}, {"sceneVersion", 12}}},
                    {"sceneConfig", {{"camera", Json::object()}}},
                    {"scenery", Json::object()},
                    {"aiScenery", Json::object()},
                    {"unreadVoiceBubbleSummary", Json::object()},
                    {"updatedAt", "2026-03-01T08:00:00.000Z"}};
        bundle["sceneWorld"] = parseJson(readFixture("projection_large.json"));
        return dumpJson(Json{{"data", std::move(bundle)}});
    }();
    return text;
}

void checkDecoded(benchmark::State &state, const SceneBundleDto &dto)
{
    if (!dto.sceneWorld || !dto.sceneWorld->visualSurface()) {
        state.SkipWithError("the projection did not decode");
    }
}

void parseOnly(benchmark::State &state)
{
    const std::string &text = responseText();
    for (auto _ : state) {
        Json value = parseJson(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parseOnly)->Unit(benchmark::kMillisecond);

// Each iteration parses (timed apart), then unwraps and decodes; the reported time is the latter.
template <bool byMove>
void decodeAfterParse(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    const std::string &text = responseText();
    double parseSeconds = 0;
    double decodeSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        Json body = parseJson(text);
        const auto t1 = Clock::now();
        SceneBundleDto dto;
        if constexpr (byMove) {
            dto = decodeSceneBundleData(ApiResponseEnvelope::unwrap(std::move(body)));
        } else {
            const Json &received = body;
            const Json data = ApiResponseEnvelope::unwrap(received);
            dto = decodeSceneBundleData(data);
        }
        const auto t2 = Clock::now();
        checkDecoded(state, dto);
        benchmark::DoNotOptimize(dto);
        const double decode = std::chrono::duration<double>(t2 - t1).count();
        parseSeconds += std::chrono::duration<double>(t1 - t0).count();
        decodeSeconds += decode;
        state.SetIterationTime(decode);
    }
    if (parseSeconds > 0) {
        const double n = static_cast<double>(state.iterations());
        state.counters["parse_ms"] = 1000 * parseSeconds / n;
        state.counters["decode_ms"] = 1000 * decodeSeconds / n;
        state.counters["decode_to_parse"] = decodeSeconds / parseSeconds;
    }
}

void clientDecode(benchmark::State &state)
{
    decodeAfterParse<true>(state);
}
BENCHMARK(clientDecode)->UseManualTime()->Unit(benchmark::kMillisecond);

void copyingDecode(benchmark::State &state)
{
    decodeAfterParse<false>(state);
}
BENCHMARK(copyingDecode)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
