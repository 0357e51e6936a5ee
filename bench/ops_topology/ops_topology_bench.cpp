// The topology graph at 500 services and 2,000 links (the twelve lane nodes, 488 others listed
// after the lanes), offscreen, against references in the same run:
//   GraphLayoutAndPaint   builds the graph's cards, lays them out at 1400 px and renders it all;
//   GraphRepaint          renders the built graph again (a poll tick's repaint);
//   EdgesSelected         the connection painter alone with "api" selected (every api link drawn);
//   ReferenceLines        2,000 plain polylines of the same shape: the floor of any painter;
//   ReferenceWidgets      500 bare labelled widgets laid out and rendered: the floor of 500 cards.

#include "../support/run_benchmarks.h"
#include "features/ops/presentation/topology/topology_graph.h"
#include "features/ops/topology/presentation/views/topology_layout.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <random>

namespace {

// At least 12, or links would name lane nodes that bigView never adds.
constexpr int kServices = 500;
constexpr int kLinks = 2000;
constexpr int kWidth = 1400;

// bigView gives these ids to the first nodes and draws each link's start from them. "api" and
// "redis" must stay, since the self-link replacement and the selection name them literally.
const QStringList kKnown{QStringLiteral("web"),      QStringLiteral("edge"),    QStringLiteral("home"),
                         QStringLiteral("api"),      QStringLiteral("postgres"), QStringLiteral("redis"),
                         QStringLiteral("worker"),   QStringLiteral("compiler"), QStringLiteral("supabase"),
                         QStringLiteral("r2"),       QStringLiteral("livekit"), QStringLiteral("deepseek")};

// Builds the same graph shape on each call of one build, because the generator's seed is fixed.
// Ages are offsets from the one `now` passed in, so they don't grow while a benchmark runs.
TopologyView bigView(const QDateTime &now)
{
    TopologyView view;
    view.now = now;
    view.snapshot.generatedAt = now;
    view.snapshot.status = TopologyStatus::degraded;
    for (int i = 0; i < kServices; ++i) {
        TopologyNode node;
        node.id = i < kKnown.size() ? kKnown[i] : QStringLiteral("svc-%1").arg(i);
        node.label = node.id;
        node.kind = QStringLiteral("service");
        // Cycles through the status values 0 to 3, so neighbouring nodes differ: node 5 gets value
        // 1.
        node.status = static_cast<TopologyStatus>(i % 4);
        node.checkedAt = now.addSecs(-5);
        node.probe = TopologyProbe::process;
        node.summary = QStringLiteral("observed");
        view.snapshot.nodes.append(node);
    }
    std::mt19937 random(7);
    std::uniform_int_distribution<int> known(0, int(kKnown.size()) - 1);
    std::uniform_int_distribution<int> any(0, kServices - 1);
    for (int i = 0; i < kLinks; ++i) {
        TopologyLink link;
        // Half between lane nodes (drawn when related), half to the others (in the details only).
        link.from = kKnown[known(random)];
        link.to = i % 2 ? kKnown[known(random)] : view.snapshot.nodes[any(random)].id;
        // No link may join a node to itself: web to web becomes web to api, and api to api becomes
        // api to redis. Duplicate pairs are still possible.
        if (link.from == link.to)
            link.to = QStringLiteral("api") == link.from ? QStringLiteral("redis") : QStringLiteral("api");
        // The moduli 2, 3 and 5 mix the cases independently: link 9 joins two lane nodes, is
        // configured and 4 s old, while link 10 is measured and 90 s old.
        link.evidence = i % 3 ? QStringLiteral("measured") : QStringLiteral("configured");
        link.status = TopologyStatus::healthy;
        link.checkedAt = now.addSecs(i % 5 ? -4 : -90);
        view.snapshot.links.append(link);
    }
    view.selectedNodeId = QStringLiteral("api");
    return view;
}

void GraphLayoutAndPaint(benchmark::State &state)
{
    const TopologyView view = bigView(QDateTime::currentDateTimeUtc());
    QImage image(kWidth, 900, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // A new graph per iteration keeps construction and destruction inside the measured time.
        TopologyGraph graph([](const QString &) {});
        graph.resize(kWidth, 900);
        graph.setView(view);
        // Asked only after setView, since the height is to fit the cards of this view.
        graph.resize(kWidth, graph.heightForWidth(kWidth));
        graph.render(&image);
        // No event loop runs between iterations, so objects released with deleteLater would pile
        // up; this deletes them within the iteration that made them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(GraphLayoutAndPaint)->Unit(benchmark::kMillisecond);

void GraphRepaint(benchmark::State &state)
{
    const TopologyView view = bigView(QDateTime::currentDateTimeUtc());
    TopologyGraph graph([](const QString &) {});
    graph.resize(kWidth, 900);
    graph.setView(view);
    graph.resize(kWidth, graph.heightForWidth(kWidth));
    // Created after the final resize, so that the image has the graph's full height.
    QImage image(kWidth, graph.height(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        graph.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(GraphRepaint)->Unit(benchmark::kMillisecond);

// The layout is computed once before the loop, which leaves card placement out of the measured
// time.
void EdgesSelected(benchmark::State &state)
{
    const TopologyView view = bigView(QDateTime::currentDateTimeUtc());
    const TopologyLayout layout(view.snapshot, kWidth);
    QImage image(kWidth, 566, QImage::Format_ARGB32_Premultiplied);
    int drawn = 0;
    for (auto _ : state) {
        // A new QImage holds undefined pixels, and antialiased strokes would build up over earlier
        // iterations.
        image.fill(Qt::white);
        QPainter painter(&image);
        paintTopologyEdges(painter, view, layout.nodes(), QColor(0x1E, 0x88, 0xE5),
                           [](TopologyStatus) { return QColor(0x55, 0x55, 0x55); });
        // Reset per iteration, so the counter reports the links of one paint, not a sum. The tally
        // is the benchmark's own: a link counts if it touches api, both ends have a place in the
        // layout and neither is home.
        drawn = 0;
        for (const TopologyLink &link : view.snapshot.links)
            drawn += (link.from == u"api" || link.to == u"api") && layout.nodes().contains(link.from)
                     && layout.nodes().contains(link.to) && link.from != u"home" && link.to != u"home";
    }
    state.counters["links_drawn"] = drawn;
}
BENCHMARK(EdgesSelected)->Unit(benchmark::kMillisecond);

void ReferenceLines(benchmark::State &state)
{
    QImage image(kWidth, 566, QImage::Format_ARGB32_Premultiplied);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> x(0, kWidth);
    std::uniform_real_distribution<double> y(0, 566);
    QList<QPainterPath> paths;
    for (int i = 0; i < kLinks; ++i) {
        QPainterPath path;
        const QPointF start(x(random), y(random));
        const QPointF end(x(random), y(random));
        path.moveTo(start);
        // From (100, 50) to (400, 200) the line runs across to x = 384, down to y = 200, then the
        // last 16 px across.
        path.lineTo(end.x() - 16, start.y());
        path.lineTo(end.x() - 16, end.y());
        path.lineTo(end);
        paths.append(path);
    }
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0x55, 0x55, 0x55), 1.3));
        for (const QPainterPath &path : paths)
            painter.drawPath(path);
    }
}
BENCHMARK(ReferenceLines)->Unit(benchmark::kMillisecond);

// Creating and destroying the labels is measured too, as the cards are in GraphLayoutAndPaint.
void ReferenceWidgets(benchmark::State &state)
{
    QImage image(kWidth, 900, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QWidget root;
        root.resize(kWidth, 900);
        for (int i = 0; i < kServices; ++i) {
            // The parent owns the label and deletes it at the end of the iteration.
            auto *label = new QLabel(QStringLiteral("svc-%1").arg(i), &root);
            // Fifty columns of 28 px fill the 1400 px width. Label 499 lands at x = 1372, y = 836
            // and ends at y = 864, inside the 900 px image; more than 550 labels would run past
            // its bottom.
            label->setGeometry((i % 50) * 28, 566 + (i / 50) * 30, 26, 28);
        }
        root.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(ReferenceWidgets)->Unit(benchmark::kMillisecond);

} // namespace

// The benchmarks were registered during static initialisation; QApplication is named here because
// widgets can't be created without one.
int main(int argc, char **argv)
{
    return bench::runBenchmarks<QApplication>(argc, argv);
}
