// The live island scene shell on the offscreen platform, beside a bare Qt window in the same run.
//
//   scene_shell_bench idle-cpu [seconds]   CPU seconds of the process over `seconds` (30 by
//                                          default) of an idle island: a bare window, the island
//                                          with reduced motion (frames on request only) and the
//                                          island with its water animated (a frame per interval).
//   scene_shell_bench first-frame shell|bare|shell-text|bare-text|shell-shown
//                                          with VANTREL_BENCH_LAUNCH_NS (nanoseconds since the epoch,
//                                          taken by the launching script) prints the milliseconds from
//                                          the launch to the first drawn island frame: the post-frame
//                                          callback of the first frame painted once the scene loaded,
//                                          checked to show the island (or to the bare window's first
//                                          paint); run_first_frame.sh repeats both. VANTREL_BENCH_FRAME
//                                          saves that frame as an image; VANTREL_BENCH_PHASES tells
//                                          when the scene loaded, how many frames were painted and
//                                          what the paint of the measured frame cost (wall and
//                                          UI-thread CPU milliseconds); VANTREL_BENCH_CPU adds the CPU
//                                          milliseconds of the UI thread and of the process by then
//                                          to the figure. The "-text" forms draw one
//                                          line of the client's Chinese text in its font over the
//                                          frame: the least any start of the client draws, so the
//                                          island with it is a floor for the whole client's start.
//                                          "shell-shown" counts from the moment the shell is
//                                          made and shown instead of from the launch: the bare
//                                          scene, what entering an island costs with its scene at hand.

#include "../support/bare_window_first_paint.h"

#include "base/async/qt_scheduler.h"
#include "features/island_scene_model/game/surface/island_render_surface_coordinator.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QtGlobal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

constexpr QSize kWindow{1280, 800};
const QString kLineOfText = QStringLiteral("正在进入汀澜屿 Vantrel");

// The face the client's text resolves to on this machine.
void useTheClientFont()
{
    QFont font(QStringList{QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
                           QStringLiteral("sans-serif")});
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);
}

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}


IslandSceneViewModelPtr benchIsland()
{
    IslandSceneViewModel m;
    m.islandId = QStringLiteral("isl-bench");
    m.islandName = QStringLiteral("汀澜屿");
    m.performanceMode = QStringLiteral("balanced");
    for (int i = 0; i < 12; ++i) {
        IslandSceneBuilding b;
        b.id = QStringLiteral("b%1").arg(i);
        b.type = QStringLiteral("CAMPFIRE");
        b.x = 0.2 + 0.05 * i;
        b.y = 0.3 + 0.03 * (i % 5);
        m.buildings.append(b);
    }
    return std::make_shared<const IslandSceneViewModel>(std::move(m));
}

// Times every paint event of one widget: the last one's wall and UI-thread CPU milliseconds.
class PaintTimingApplication final : public QApplication {
public:
    using QApplication::QApplication;

    QObject *timed = nullptr;
    double lastPaintWallMs = 0;
    double lastPaintCpuMs = 0;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (receiver != timed || !timed || event->type() != QEvent::Paint) {
            return QApplication::notify(receiver, event);
        }
        QElapsedTimer wall;
        wall.start();
        const double cpu = threadCpuMs();
        const bool handled = QApplication::notify(receiver, event);
        lastPaintCpuMs = threadCpuMs() - cpu;
        lastPaintWallMs = double(wall.nsecsElapsed()) / 1e6;
        return handled;
    }
};


struct ShellRun {
    async::QtScheduler scheduler;
    std::shared_ptr<IslandRenderSurfaceCoordinator> coordinator = std::make_shared<IslandRenderSurfaceCoordinator>();
    std::unique_ptr<IslandSceneShell> shell;
    QString text;

    ~ShellRun() { static_cast<PaintTimingApplication *>(qApp)->timed = nullptr; }

    // Shows an island; `onFirstFrame` runs after the first frame drawn with the loaded scene.
    void show(bool reducedMotion, std::function<void()> onFirstFrame)
    {
        IslandSceneShellConfig config;
        config.viewModel = benchIsland();
        config.onInitialSceneLoaded = [this, onFirstFrame] {
            if (std::getenv("VANTREL_BENCH_PHASES")) {
                std::fprintf(stderr, "loaded: %.1f ms after launch\n",
                             double(bench::nowNs() - bench::launchNs()) / 1e6);
            }
            shell->addPostFrameCallback(onFirstFrame);
            shell->update();
        };
        IslandSceneShellSession::Dependencies deps;
        deps.scheduler = &scheduler;
        deps.coordinator = coordinator;
        deps.animationsDisabled = reducedMotion;
        shell = std::make_unique<IslandSceneShell>(std::move(config), std::move(deps));
        shell->resize(kWindow);
        if (!text.isEmpty()) {
            auto *line = new QLabel(text, shell.get());
            line->setGeometry(0, 0, kWindow.width(), 48);
            line->setAlignment(Qt::AlignCenter);
        }
        static_cast<PaintTimingApplication *>(qApp)->timed = shell.get();
        QElapsedTimer showing;
        showing.start();
        shell->show();
        if (std::getenv("VANTREL_BENCH_PHASES")) {
            std::fprintf(stderr, "show (lease, mount, load): %.1f ms\n", double(showing.nsecsElapsed()) / 1e6);
        }
    }
};

double idleCpu(const std::function<void(std::function<void()>)> &show, int seconds)
{
    bool ready = false;
    show([&] { ready = true; });
    QElapsedTimer wait;
    wait.start();
    while (!ready && wait.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // Settling: the first frames after the load.
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();
    const double before = processCpuSeconds();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return processCpuSeconds() - before;
}

int runIdleCpu(int seconds)
{
    double bare = 0;
    {
        bench::BareWindow window;
        window.resize(kWindow);
        bare = idleCpu(
            [&](std::function<void()> ready) {
                window.onPainted = std::move(ready);
                window.show();
            },
            seconds);
    }
    double still = 0;
    int stillFrames = 0;
    {
        ShellRun run;
        still = idleCpu([&](std::function<void()> ready) { run.show(true, std::move(ready)); }, seconds);
        stillFrames = run.shell->paintedFrames();
    }
    double animated = 0;
    int animatedFrames = 0;
    {
        ShellRun run;
        const int before = 0;
        animated = idleCpu([&](std::function<void()> ready) { run.show(false, std::move(ready)); }, seconds);
        animatedFrames = run.shell->paintedFrames() - before;
    }
    std::printf("idle CPU over %d s (CPU seconds of the process):\n", seconds);
    std::printf("  bare Qt window                     %.3f s\n", bare);
    std::printf("  island, reduced motion (on request) %.3f s  (%d frames painted in all)\n", still, stillFrames);
    std::printf("  island, animated water             %.3f s  (%d frames painted in all)\n", animated, animatedFrames);
    return 0;
}

// The island's centre and a corner of the sea of what the window's backing store holds: the
// frame counts only when it shows the island on its sea, not an empty canvas.
bool showsTheIsland(IslandSceneShell &shell)
{
    const QImage shown = shell.screen()->grabWindow(shell.winId()).toImage();
    if (shown.isNull()) {
        return false;
    }
    const QRgb centre = shown.pixel(shown.width() / 2, shown.height() * 11 / 20);
    const QRgb sea = shown.pixel(4, 4);
    return qAbs(qRed(centre) - qRed(sea)) + qAbs(qGreen(centre) - qGreen(sea)) + qAbs(qBlue(centre) - qBlue(sea)) > 24;
}

int runFirstFrame(bool shell, const QString &text, qint64 launchNs, bool fromShown = false)
{
    int code = 1;
    if (!text.isEmpty()) {
        useTheClientFont();
    }
    if (shell) {
        ShellRun run;
        run.text = text;
        const qint64 shownNs = bench::nowNs();
        run.show(false, [&] {
            // Measured first; what the frame shows is checked afterwards.
            const std::string figure = bench::firstFrameFigure(fromShown ? shownNs : launchNs);
            if (const char *path = std::getenv("VANTREL_BENCH_FRAME")) {
                run.shell->screen()->grabWindow(run.shell->winId()).save(QString::fromLocal8Bit(path));
            }
            if (run.shell->paintedFrames() < 1 || !showsTheIsland(*run.shell)) {
                std::fprintf(stderr, "the first frame does not show the island\n");
                code = 2;
            } else {
                std::fputs(figure.c_str(), stdout);
                code = 0;
            }
            if (std::getenv("VANTREL_BENCH_PHASES")) {
                const auto *app = static_cast<PaintTimingApplication *>(qApp);
                std::fprintf(stderr, "frames painted by then: %d\n", run.shell->paintedFrames());
                std::fprintf(stderr, "paint of that frame: %.2f ms wall, %.2f ms UI-thread CPU\n", app->lastPaintWallMs,
                             app->lastPaintCpuMs);
            }
            QCoreApplication::quit();
        });
        QTimer::singleShot(20000, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
    } else {
        code = bench::runBareFirstPaint(launchNs, kWindow, text);
    }
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    const qint64 launchNs = bench::launchNs();
    PaintTimingApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("idle-cpu");
    if (mode == QStringLiteral("first-frame")) {
        const QString what = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("shell");
        const bool shell = !what.startsWith(QStringLiteral("bare"));
        return runFirstFrame(shell, what.endsWith(QStringLiteral("-text")) ? kLineOfText : QString(), launchNs,
                             what == QStringLiteral("shell-shown"));
    }
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
    return runIdleCpu(seconds);
}
