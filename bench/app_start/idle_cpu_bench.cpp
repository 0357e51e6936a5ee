// Idle CPU of the client's resting screens: the share of one core the process uses while a page
// only sits on screen (1280 × 800, animations on, offscreen platform), over a few seconds of its
// event loop. Printed side by side in one run:
//   - the sign-in page (what a newcomer rests on);
//   - the signed-in island page of this build;
//   - the journey loading card, whose progress line moves on every animation tick, with the
//     panel's cached shadow;
//   - reference: the same card with a drop-shadow effect on its panel, the way it was drawn
//     before, which re-renders the shadow on every tick.

#include "design/motion/reduced_motion_source.h"
#include "design/motion/vantrel_motion.h"
#include "design/shell/cached_drop_shadow.h"
#include "design/shell/vant_panel.h"
#include "design/shell/vantrel_journey_loading.h"
#include "design/theme/vantrel_theme.h"
#include "features/island_home/controllers/island_home_state_controller.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/session/controllers/session_controller.h"
#include "features/session/presentation/pages/auth_page.h"
#include "idle_auth_flow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGraphicsDropShadowEffect>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>

namespace {

constexpr QSize kWindow{1280, 800};
constexpr int kSettleMs = 500;
constexpr int kMeasureMs = 3000;

void runEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The process's CPU time per wall time while `build`'s page rests in a window, in percent of
// one core.
double idleCpuPercent(const std::function<QWidget *(QWidget *window)> &build,
                      const std::function<void(QWidget *page)> &afterShow = {})
{
    QWidget window;
    VantrelTheme::install(&window, std::make_shared<const VantrelTheme>(VantrelTheme::light()));
    VantrelMotion::attachSource(&window, std::make_shared<FixedReducedMotionSource>(false));
    window.resize(kWindow);
    QWidget *page = build(&window);
    page->resize(kWindow);
    window.show();
    if (afterShow) {
        afterShow(page);
    }
    runEventLoopFor(kSettleMs);

    QElapsedTimer wall;
    const std::clock_t cpuStart = std::clock();
    wall.start();
    runEventLoopFor(kMeasureMs);
    const double cpuMs = double(std::clock() - cpuStart) * 1000.0 / CLOCKS_PER_SEC;
    return 100.0 * cpuMs / double(wall.elapsed());
}

QWidget *journeyLoading(QWidget *window)
{
    auto *page = new QWidget(window);
    fillWithJourneyLoading(page, {QStringLiteral("正在进入这座岛"), QStringLiteral("正在确认进入权限，同时准备岛上场景。"),
                                  VantrelIcon::travel});
    return page;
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

    const double signIn = idleCpuPercent([&](QWidget *window) {
        return new AuthPage({.flow = flow, .config = config}, AuthEntryMode::account, QStringLiteral("/login/account"),
                            window);
    });
    // The ready island home of a signed-in user: its HUD over an empty scene host.
    auto session = std::make_shared<SessionController>(nullptr, std::nullopt);
    CurrentUser user{.id = QStringLiteral("usr_bench"), .displayName = QStringLiteral("小汀")};
    user.defaultIsland = IslandSummary{.id = QStringLiteral("isl_bench"), .name = QStringLiteral("汀澜屿初见岛")};
    session->applyCurrentUser(user);
    const double signedIn = idleCpuPercent([&](QWidget *window) {
        auto state = std::make_shared<IslandHomeStateController>(
            QStringLiteral("isl_bench"), IslandHomeStateController::Dependencies{.session = session});
        return new IslandHomePage(QStringLiteral("isl_bench"), std::nullopt, {}, {},
                                  {.state = state,
                                   .userId = user.id,
                                   .roleOf = [](const QString &) { return std::optional<QString>(QStringLiteral("OWNER")); }},
                                  window);
    });
    const double loading = idleCpuPercent(journeyLoading);
    const double loadingWithEffect = idleCpuPercent(journeyLoading, [](QWidget *page) {
        for (VantPanel *panel : page->findChildren<VantPanel *>()) {
            delete panel->shadow(); // shown once: the panel does not make another
            auto *effect = new QGraphicsDropShadowEffect(panel);
            effect->setColor(QColor::fromRgba(0x1F375B64));
            effect->setOffset(0, 12);
            effect->setBlurRadius(40);
            panel->setGraphicsEffect(effect);
        }
    });

    std::printf("idle CPU, %d s at rest per screen, %dx%d, animations on (%% of one core):\n", kMeasureMs / 1000,
                kWindow.width(), kWindow.height());
    std::printf("  sign-in page                               %6.2f\n", signIn);
    std::printf("  signed-in island page                      %6.2f\n", signedIn);
    std::printf("  journey loading card, cached shadow        %6.2f\n", loading);
    std::printf("  reference: same card, drop-shadow effect   %6.2f\n", loadingWithEffect);
    return 0;
}
