// First paint of the sign-in page: building the page (account entry in its frame, wide window,
// reduced motion so the content is drawn at once), showing it and delivering its first painted
// frame on the offscreen platform.
//
// Without arguments it times warm builds inside one running application. With
// VANTREL_BENCH_LAUNCH_NS set (nanoseconds since the epoch, taken by the launching script) it
// paints the page once, cold, and prints the time from the launch to that first paint: loading,
// QApplication, fonts, the page and its frame, as a process that starts on the sign-in page.

#include "design/motion/reduced_motion_source.h"
#include "design/motion/vantrel_motion.h"
#include "features/session/presentation/pages/auth_page.h"
#include "idle_auth_flow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWarmupRuns = 3;
constexpr int kRuns = 30;
constexpr QSize kWindow{1280, 800};

class PaintWatch final : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            painted = true;
        }
        return QObject::eventFilter(watched, event);
    }
};

double firstPaintMs(const std::shared_ptr<IdleAuthFlow> &flow, const AppConfig &config)
{
    QElapsedTimer clock;
    clock.start();
    QWidget window;
    VantrelMotion::attachSource(&window, std::make_shared<FixedReducedMotionSource>(true));
    window.resize(kWindow);
    auto *page = new AuthPage({.flow = flow, .config = config}, AuthEntryMode::account,
                              QStringLiteral("/login/account"), &window);
    page->resize(kWindow);
    PaintWatch watch;
    page->installEventFilter(&watch);
    window.show();
    while (!watch.painted) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    // The page's own paint is followed by its children's in the same pass.
    QCoreApplication::processEvents();
    return clock.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppConfig config;
    config.environment = QStringLiteral("development");
    config.authProvider = QStringLiteral("supabase");
    auto flow = std::make_shared<IdleAuthFlow>();

    bool launchGiven = false;
    const qint64 launchNs = qEnvironmentVariable("VANTREL_BENCH_LAUNCH_NS").toLongLong(&launchGiven);
    if (launchGiven) {
        (void)firstPaintMs(flow, config);
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const double sinceLaunchMs =
            double(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() - launchNs) / 1e6;
        std::printf("launch-to-first-sign-in-paint-ms %.2f\n", sinceLaunchMs);
        return 0;
    }

    for (int i = 0; i < kWarmupRuns; ++i) {
        (void)firstPaintMs(flow, config);
    }
    std::vector<double> samples;
    for (int i = 0; i < kRuns; ++i) {
        samples.push_back(firstPaintMs(flow, config));
    }
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double sample : samples) {
        sum += sample;
    }
    std::printf("sign-in page build to first paint, %d runs after %d warm-up (ms):\n", kRuns, kWarmupRuns);
    std::printf("  min %.2f  median %.2f  mean %.2f  max %.2f\n", samples.front(), samples[samples.size() / 2],
                sum / double(samples.size()), samples.back());
    return 0;
}
