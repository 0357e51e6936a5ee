// The soft shadows of cards and HUD surfaces, made once per size before they are first drawn (the
// start-up cover's card on a worker, the HUD's pieces in their first paint), against the same
// shadow blurred at full resolution in the same run:
//   reference*  CachedDropShadow::render(size, look, 1): three box blurs each way over every pixel;
//   coarse*     CachedDropShadow::render(size, look): the blur at the look's resolution step,
//               scaled up bilinearly (the same shadow within two levels).
// Sizes: the cover's card (460 x 228, blur 40), the HUD's top bar (1200 x 72) and rail
// (72 x 560), blur 32.
//
//   vantrel_card_shadow_bench [--benchmark_filter=...]

#include "../support/run_benchmarks.h"
#include "design/shell/cached_drop_shadow.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

namespace {

struct Piece {
    QSize size;
    CachedDropShadow::Look look;
};

const Piece kPieces[] = {
    {{460, 228}, {.color = QColor(0x37, 0x5B, 0x64, 0x1F), .offset = {0, 12}, .blurRadius = 40, .cornerRadius = 16}},
    {{1200, 72}, {.color = QColor(0x21, 0x4D, 0x7A, 51), .offset = {0, 12}, .blurRadius = 32, .cornerRadius = 24}},
    {{72, 560}, {.color = QColor(0x21, 0x4D, 0x7A, 51), .offset = {0, 12}, .blurRadius = 32, .cornerRadius = 24}},
};

void shadowAt(benchmark::State &state, int step)
{
    const Piece &piece = kPieces[state.range(0)];
    for (auto _ : state) {
        benchmark::DoNotOptimize(CachedDropShadow::render(piece.size, piece.look, step));
    }
    state.SetLabel(QStringLiteral("%1x%2 blur %3")
                       .arg(piece.size.width())
                       .arg(piece.size.height())
                       .arg(piece.look.blurRadius)
                       .toStdString());
}

void referenceFullResolution(benchmark::State &state)
{
    shadowAt(state, 1);
}

void coarse(benchmark::State &state)
{
    shadowAt(state, 0);
}

BENCHMARK(referenceFullResolution)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(coarse)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmarks<QGuiApplication>(argc, argv);
}
