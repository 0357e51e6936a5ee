// The build panel's palette of 48 assets on the offscreen platform, opened to one painted frame
// (the panel built, laid out at the side panel's width and drawn): the first opening, which builds
// the palette and starts the thumbnails' decoding, beside later openings, which lend the palette
// the home keeps. Each round uses a fresh keeper for the first opening, so both figures come from
// the same run.
//
//   build_palette_bench [rounds]   prints the median and the 95th percentile of both, in ms

#include "features/island_home/presentation/island_build_hud_panel.h"
#include "features/island_scene/presentation/build/scene_palette.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr QSize kPanel{380, 720};

QList<IslandScenePlaceableAsset> catalogue()
{
    QList<IslandScenePlaceableAsset> assets;
    for (int i = 0; i < 48; ++i) {
        IslandScenePlaceableAsset a;
        a.id = QStringLiteral("asset_%1").arg(i);
        a.assetKey = QStringLiteral("key_%1").arg(i);
        switch (i % 3) {
        case 0:
            a.kind = IslandScenePlaceableKind::building;
            a.buildingType = i % 2 == 0 ? QStringLiteral("WORKSHOP") : QStringLiteral("RADIO_TOWER");
            a.name = QStringLiteral("海风工坊 %1 号").arg(i);
            break;
        case 1:
            a.kind = IslandScenePlaceableKind::decoration;
            a.decorationType = QStringLiteral("TREE");
            a.name = QStringLiteral("圆树与长椅的小角落 %1").arg(i);
            break;
        default:
            a.kind = IslandScenePlaceableKind::voiceRoom;
            a.name = QStringLiteral("语音房 %1").arg(i);
            break;
        }
        assets.append(a);
    }
    return assets;
}

// One opening: the panel into the side panel's frame, laid out and painted once.
double openOnce(QWidget &frame, QVBoxLayout &layout, IslandBuildPaletteKeeper &keeper,
                const QList<IslandScenePlaceableAsset> &assets, QImage &target)
{
    QElapsedTimer timer;
    timer.start();
    auto *panel = new IslandBuildHudPanel({.assets = assets, .onSelect = [](const IslandScenePlaceableAsset &) {}}, &keeper);
    layout.addWidget(panel);
    panel->show();
    frame.layout()->activate();
    QPainter painter(&target);
    frame.render(&painter);
    painter.end();
    const double ms = timer.nsecsElapsed() / 1e6;
    layout.removeWidget(panel);
    delete panel;
    return ms;
}

std::pair<double, double> medianAndP95(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto at = [&values](double q) { return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))]; };
    return {at(0.5), at(0.95)};
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const QList<IslandScenePlaceableAsset> assets = catalogue();
    QWidget frame;
    frame.resize(kPanel);
    auto *layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(16, 16, 16, 16);
    frame.show();
    QImage target(kPanel, QImage::Format_ARGB32_Premultiplied);

    std::vector<double> first;
    std::vector<double> later;
    for (int round = 0; round < rounds; ++round) {
        IslandBuildPaletteKeeper keeper;
        first.push_back(openOnce(frame, *layout, keeper, assets, target));
        // The thumbnails decode once, off the UI thread, before the user opens the panel again.
        QThreadPool::globalInstance()->waitForDone();
        QApplication::processEvents();
        for (int i = 0; i < 5; ++i)
            later.push_back(openOnce(frame, *layout, keeper, assets, target));
    }
    const auto [firstMedian, firstP95] = medianAndP95(first);
    const auto [laterMedian, laterP95] = medianAndP95(later);
    std::printf("build palette, 48 assets, one painted frame at %dx%d\n", kPanel.width(), kPanel.height());
    std::printf("  first opening (builds the palette): median %.2f ms, p95 %.2f ms (%zu runs)\n", firstMedian, firstP95,
                first.size());
    std::printf("  later opening (reuses it):          median %.2f ms, p95 %.2f ms (%zu runs)\n", laterMedian, laterP95,
                later.size());
    return 0;
}
