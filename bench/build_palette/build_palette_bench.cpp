// The build panel's palette of 48 assets on the offscreen platform, opened to one painted frame
// (the panel built, laid out at the side panel's width and drawn): the first opening, which builds
// the palette and starts the painting of its previews, beside later openings, which lend the
// palette the home keeps; once with the painted previews of the game ("legacy") and once under the
// scene world's toy landmarks, whose buildings and voice rooms show the packaged thumbnails
// (decoded once for the application, as the client's one cache does). Each round uses a fresh
// keeper for the first opening, so all figures come from the same run.
//
//   build_palette_bench [rounds]   prints the median and the 95th percentile of both, in ms

#include "base/async/qt_scheduler.h"
#include "features/island_home/presentation/island_build_hud_panel.h"
#include "features/island_scene/presentation/build/scene_palette.h"
#include "features/island_scene_model/runtime/visuals/scene_building_thumbnails.h"
#include "features/island_scene_model/runtime/visuals/scene_building_visual_state.h"
#include "features/island_scene_model/runtime/assets/scene_world_asset_source.h"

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
            a.assetKey = QStringLiteral("building/") + *a.buildingType;
            a.name = QStringLiteral("海风工坊 %1 号").arg(i);
            break;
        case 1:
            a.kind = IslandScenePlaceableKind::decoration;
            a.decorationType = QStringLiteral("TREE");
            a.name = QStringLiteral("圆树与长椅的小角落 %1").arg(i);
            break;
        default:
            a.kind = IslandScenePlaceableKind::voiceRoom;
            a.assetKey = QStringLiteral("voice-room-basic");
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

struct Figures {
    std::vector<double> first;
    std::vector<double> later;
};

void print(const char *title, const Figures &figures)
{
    const auto [firstMedian, firstP95] = medianAndP95(figures.first);
    const auto [laterMedian, laterP95] = medianAndP95(figures.later);
    std::printf(" %s\n", title);
    std::printf("  first opening (builds the palette): median %.2f ms, p95 %.2f ms (%zu runs)\n", firstMedian, firstP95,
                figures.first.size());
    std::printf("  later opening (reuses it):          median %.2f ms, p95 %.2f ms (%zu runs)\n", laterMedian, laterP95,
                figures.later.size());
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

    // The page's building visuals, published as the scene world's toy landmarks.
    async::QtScheduler scheduler;
    QObject page;
    const auto thumbnails = std::make_shared<SceneBuildingThumbnailCache>(locateSceneWorldAssetRoot());
    auto *scope = new SceneBuildingVisualScope(scheduler, thumbnails, &page);
    const auto owner = scope->state()->claim();
    scope->state()->publish(owner, QString::fromLatin1(SceneBuildingVisualState::toyLandmarksRevision));
    QApplication::processEvents();

    Figures legacy;
    Figures toy;
    for (int round = 0; round < rounds; ++round) {
        for (auto [figures, shown] : {std::pair{&legacy, static_cast<SceneBuildingVisualScope *>(nullptr)}, std::pair{&toy, scope}}) {
            IslandBuildPaletteKeeper keeper(nullptr, shown);
            figures->first.push_back(openOnce(frame, *layout, keeper, assets, target));
            // The previews are made once, off the UI thread, before the user opens the panel again.
            QThreadPool::globalInstance()->waitForDone();
            QApplication::processEvents();
            for (int i = 0; i < 5; ++i)
                figures->later.push_back(openOnce(frame, *layout, keeper, assets, target));
        }
    }
    std::printf("build palette, 48 assets, one painted frame at %dx%d\n", kPanel.width(), kPanel.height());
    print("painted previews (legacy)", legacy);
    print(thumbnails->assetRoot().isEmpty() ? "toy landmarks (no packaged assets found: broken marks)"
                                            : "toy landmarks (packaged thumbnails)",
          toy);
    return 0;
}
