// Strict decoding of the largest scene-world fixture (every section near its limit, a 786432-byte
// visual surface) against nlohmann's bare parse of the same text. The decode_to_parse counter is the
// ratio of the two; strict decoding is meant to cost no more than the parse itself again (<= 1).

#include "features/island_scene/domain/scene_world/scene_world_projection.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

const std::string &largeFixture()
{
    static const std::string text = [] {
        // Run from the checkout's root, or name it in VANTREL_SOURCE_DIR.
        const char *root = std::getenv("VANTREL_SOURCE_DIR");
        const std::string path = std::string(root != nullptr ? root : ".") + "/tests/fixtures/scene_world/projection_large.json";
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            throw std::runtime_error("missing " + path + " (run from the checkout or set VANTREL_SOURCE_DIR)");
        }
        std::ostringstream out;
        out << file.rdbuf();
        return out.str();
    }();
    return text;
}

void parseOnly(benchmark::State &state)
{
    const std::string &text = largeFixture();
    for (auto _ : state) {
        auto value = nlohmann::ordered_json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parseOnly)->Unit(benchmark::kMillisecond);

// Each iteration parses (timed apart) and then decodes the parsed value, moved into the snapshot as
// the bundle reader does. The reported time is the decode alone.
void decodeAfterParse(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    const std::string &text = largeFixture();
    double parseSeconds = 0;
    double decodeSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto value = nlohmann::ordered_json::parse(text);
        const auto t1 = Clock::now();
        const SceneWorldProjectionPtr projection = decodeSceneWorldProjection(std::move(value));
        const auto t2 = Clock::now();
        if (!projection || !projection->visualSurface()) {
            state.SkipWithError("fixture did not decode");
            break;
        }
        benchmark::DoNotOptimize(projection);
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
BENCHMARK(decodeAfterParse)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
