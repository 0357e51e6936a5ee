// The road planner on 6000 buildings against references in the same run:
//   pairLoop        a bare loop over the same n(n-1)/2 pairs, each distance computed and compared
//                   once: the floor of any method that looks at every pair;
//   allPairsKruskal the form that materialises every pair with its key, sorts them and runs
//                   Kruskal, at sizes it can afford; the planner runs at the same sizes beside it.
// Counters: peak_heap_bytes is the highest heap use above the start of an iteration (counted by
// this program's allocator wrappers), bytes_per_node that figure over n.

#include "features/island_scene_model/runtime/visuals/scene_building_road_planner.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <malloc.h>
#include <numeric>
#include <random>
#include <vector>

// Every heap allocation of this program (Qt's containers use malloc, the standard library
// operator new, which ends in malloc too) passes through these wrappers around glibc's own
// allocator, so the peak covers the planner's temporary lists as well as its result.
extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void __libc_free(void *);
void *__libc_memalign(std::size_t, std::size_t);
}

namespace {

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

void *noted(void *p)
{
    if (p != nullptr) {
        const std::size_t now = liveBytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
        std::size_t peak = peakBytes.load();
        while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}

void released(void *p)
{
    if (p != nullptr) {
        liveBytes.fetch_sub(malloc_usable_size(p));
    }
}

} // namespace

extern "C" {
void *malloc(std::size_t size) { return noted(__libc_malloc(size)); }
void *calloc(std::size_t count, std::size_t size) { return noted(__libc_calloc(count, size)); }
void free(void *p)
{
    released(p);
    __libc_free(p);
}
void *realloc(void *p, std::size_t size)
{
    released(p);
    return noted(__libc_realloc(p, size));
}
void *memalign(std::size_t alignment, std::size_t size) { return noted(__libc_memalign(alignment, size)); }
void *aligned_alloc(std::size_t alignment, std::size_t size) { return noted(__libc_memalign(alignment, size)); }
int posix_memalign(void **out, std::size_t alignment, std::size_t size)
{
    *out = noted(__libc_memalign(alignment, size));
    return *out == nullptr ? ENOMEM : 0;
}
}

namespace {

// The peak heap use above the moment of construction.
struct HeapWatch final {
    std::size_t start = liveBytes.load();
    HeapWatch() { peakBytes.store(start); }
    [[nodiscard]] std::size_t peakAbove() const { return peakBytes.load() - start; }
};

QList<SceneBuildingRoadNode> buildings(int n)
{
    std::mt19937 random(6000);
    std::uniform_real_distribution<double> position(0.0, 64.0);
    QList<SceneBuildingRoadNode> nodes;
    nodes.reserve(n);
    for (int i = 0; i < n; ++i) {
        nodes.append({QStringLiteral("building-%1").arg(i, 5, 10, QLatin1Char('0')), position(random), position(random)});
    }
    return nodes;
}

// The materialised form: every pair with its distance and key, sorted, then Kruskal.
QList<SceneBuildingRoadConnection> allPairsKruskal(QList<SceneBuildingRoadNode> nodes)
{
    std::sort(nodes.begin(), nodes.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
    const int n = int(nodes.size());
    struct Candidate {
        int first, second;
        double distanceSquared;
        QString key;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(std::size_t(n) * std::size_t(n - 1) / 2);
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const double dx = nodes[i].x - nodes[j].x, dy = nodes[i].y - nodes[j].y;
            candidates.push_back({i, j, dx * dx + dy * dy, nodes[i].id + QChar(u'\0') + nodes[j].id});
        }
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        return a.distanceSquared != b.distanceSquared ? a.distanceSquared < b.distanceSquared : a.key < b.key;
    });
    std::vector<int> parent(static_cast<std::size_t>(n));
    std::iota(parent.begin(), parent.end(), 0);
    const auto find = [&parent](int i) {
        while (parent[std::size_t(i)] != i) {
            parent[std::size_t(i)] = parent[std::size_t(parent[std::size_t(i)])];
            i = parent[std::size_t(i)];
        }
        return i;
    };
    QList<SceneBuildingRoadConnection> roads;
    for (const Candidate &c : candidates) {
        const int a = find(c.first), b = find(c.second);
        if (a != b) {
            parent[std::size_t(b)] = a;
            roads.append({nodes[c.first], nodes[c.second]});
            if (roads.size() == n - 1) {
                break;
            }
        }
    }
    return roads;
}

void report(benchmark::State &state, std::size_t peak, int n)
{
    state.counters["peak_heap_bytes"] = double(peak);
    state.counters["bytes_per_node"] = double(peak) / n;
}

void plan(benchmark::State &state)
{
    const int n = int(state.range(0));
    const QList<SceneBuildingRoadNode> nodes = buildings(n);
    std::size_t peak = 0;
    for (auto _ : state) {
        SceneBuildingRoadCandidateCache cache;
        HeapWatch watch;
        const QList<SceneBuildingRoadConnection> roads = SceneBuildingRoadPlanner::connect(nodes, cache);
            peak = std::max(peak, watch.peakAbove());
        benchmark::DoNotOptimize(roads.data());
        if (roads.size() != n - 1) {
            state.SkipWithError("wrong road count");
        }
    }
    report(state, peak, n);
}
BENCHMARK(plan)->Arg(1000)->Arg(1500)->Arg(6000)->Unit(benchmark::kMillisecond);

void pairLoop(benchmark::State &state)
{
    const int n = int(state.range(0));
    const QList<SceneBuildingRoadNode> nodes = buildings(n);
    for (auto _ : state) {
        double nearest = 1e300;
        for (int i = 0; i < n; ++i) {
            const double x = nodes[i].x, y = nodes[i].y;
            for (int j = i + 1; j < n; ++j) {
                const double dx = x - nodes[j].x, dy = y - nodes[j].y;
                nearest = std::min(nearest, dx * dx + dy * dy);
            }
        }
        benchmark::DoNotOptimize(nearest);
    }
}
BENCHMARK(pairLoop)->Arg(6000)->Unit(benchmark::kMillisecond);

void allPairs(benchmark::State &state)
{
    const int n = int(state.range(0));
    const QList<SceneBuildingRoadNode> nodes = buildings(n);
    std::size_t peak = 0;
    for (auto _ : state) {
        HeapWatch watch;
        const QList<SceneBuildingRoadConnection> roads = allPairsKruskal(nodes);
        peak = std::max(peak, watch.peakAbove());
        benchmark::DoNotOptimize(roads.data());
    }
    report(state, peak, n);
}
BENCHMARK(allPairs)->Arg(1000)->Arg(1500)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
