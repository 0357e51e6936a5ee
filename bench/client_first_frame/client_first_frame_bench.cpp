// The whole client against the local service, beside a bare Qt window.
//
//   vantrel_client_first_frame_bench world|game|entry|bare
//
// Needs VANTREL_BENCH_LAUNCH_NS (nanoseconds since the epoch, taken by the launching script) and,
// for world and game, VANTREL_SERVICE_PORT (the port of a running local service). Both build the
// real application with the client's own container wiring, signed in as the sample user:
// - world, the shipped start: the sample island opens in its scene world (the web engine's page,
//   which needs a display with GL: run it under Xvfb); prints the milliseconds from the launch to
//   the page's first content;
// - game, the client where no web engine runs: the island's scene-world views are left out, so
//   the island is drawn by the game; prints the milliseconds to the first frame the live scene
//   shell drew once the scene of the user's default island had loaded, checked to show the island.
// - entry, the island's entry in that client: the milliseconds from the island route's start (its
//   page made, once the session chose the island) to that same first frame; with
//   VANTREL_SERVICE_HOST naming the service's address where it is not on loopback (a host of the
//   network test bed, bench/client_first_frame/run_island_entry.sh).
// Either stops at once, with code 3, where the island home shows a failure panel instead (code 2
// where the scene world fails or the frame does not show the island); bare prints the
// milliseconds to a bare window's first paint. run_client_first_frame.sh repeats them.
// VANTREL_BENCH_PHASES prints on stderr when each step of the start was reached (and waits for the
// startup cover to go); VANTREL_BENCH_FRAME saves the measured game frame as an image;
// VANTREL_BENCH_PAINTS lists, with the phases, every paint event before the measured frame;
// VANTREL_BENCH_CPU adds the CPU milliseconds of the UI thread and of the whole process to the
// figure.

#include "../support/bare_window_first_paint.h"

#include "app/bootstrap/application_font.h"
#include "app/bootstrap/main_window.h"
#include "app/bootstrap/vantrel_app.h"
#include "app/routing/app_router.h"
#include "app/routing/app_router_provider.h"
#include "app/wiring/island_area_wiring.h"
#include "base/async/qt_scheduler.h"
#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "core/config/app_config_settings.h"
#include "core/storage/auth_token_keys.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/island_home/presentation/island_home_recovery_panel.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_scene/presentation/shell/island_scene_world_views.h"
#include "features/island_scene/shell/island_scene_shell_session.h"
#include "features/island_scene/shell/scene_frame_timing_source.h"
#include "features/island_scene/scene_world/web/scene_world_engine_module.h"
#include "platform/preferences_store_provider.h"
#include "platform/secure_key_value_store_provider.h"
#include "support/fakes/fake_preferences_store.h"
#include "support/fakes/fake_secure_key_value_store.h"

#include <QApplication>
#include <QGraphicsEffect>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <utility>

namespace {

constexpr QSize kWindow{1280, 800};
constexpr const char *kIsland = "isl_tinglan_0001";
constexpr const char *kSampleToken = "vantrel-demo-token";


bool phasesWanted()
{
    return std::getenv("VANTREL_BENCH_PHASES") != nullptr;
}


// The island's centre against a corner of the sea: the frame counts only when it shows the island
// on its sea, not an empty canvas.
bool showsTheIsland(const QImage &shown)
{
    if (shown.isNull()) {
        return false;
    }
    const QRgb centre = shown.pixel(shown.width() / 2, shown.height() * 11 / 20);
    const QRgb sea = shown.pixel(4, 4);
    return qAbs(qRed(centre) - qRed(sea)) + qAbs(qGreen(centre) - qGreen(sea)) + qAbs(qBlue(centre) - qBlue(sea)) > 24;
}

enum class Island { world, game };

// Quits on the loop's next turn: the figure is taken inside the client's own handlers (the scene
// world's ready, a frame's callback), and a quit closes the window at once, under their feet.
void quitSoon()
{
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

// Watches the start from outside the application: notes when each step is first reached. In the
// game it arms the measurement on the first paint of the scene shell that begins with the scene
// loaded, so that the measured frame was drawn from the loaded scene; in the scene world it looks,
// at every event the application delivers, whether the shell's page has shown its first content.
class StartWatcher final : public QObject {
public:
    StartWatcher(qint64 launchNs, Island island, std::function<void(IslandSceneShell &)> onFirstIslandFrame,
                 std::function<void()> onEntryFailed)
        : _launchNs(launchNs), _island(island), _onFirstIslandFrame(std::move(onFirstIslandFrame)),
          _onEntryFailed(std::move(onEntryFailed))
    {
    }

    void mark(const char *step, qint64 atNs = 0) const
    {
        if (phasesWanted()) {
            // With the UI thread's CPU time so far: where the two part, the UI thread waited.
            timespec thread{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread);
            std::fprintf(stderr, "  %-48s %8.1f ms   (UI thread busy %5.1f ms)\n", step,
                         double((atNs ? atNs : bench::nowNs()) - _launchNs) / 1e6,
                         double(thread.tv_sec) * 1e3 + double(thread.tv_nsec) / 1e6);
        }
    }

    // When the island route started: its page was being made (0 before).
    [[nodiscard]] qint64 routeNs() const { return _routeNs; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (_armed) {
            return false;
        }
        if (phasesWanted()) {
            noteLongHandler(watched, event);
        }
        if (phasesWanted() && _shell && !_mountedSeen && _shell->session().isGameMounted()) {
            _mountedSeen = true;
            mark("scene game mounted (bundle read, game built)");
        }
        const QEvent::Type type = event->type();
        if (!_routeNs && qobject_cast<IslandHomePage *>(watched)) {
            // The first event the page takes is while it is being made: the route has started.
            _routeNs = bench::nowNs();
        }
        if (type == QEvent::Paint && std::getenv("VANTREL_BENCH_PAINTS")) {
            notePaint(*static_cast<QWidget *>(watched), *static_cast<QPaintEvent *>(event));
        }
        if (type == QEvent::Polish) {
            noteWidget(watched);
        } else if (type == QEvent::Paint) {
            if (auto *shell = qobject_cast<IslandSceneShell *>(watched)) {
                onShellPaint(*shell);
            }
        }
        if (_island == Island::world && _shell) {
            checkWorld(*_shell);
        }
        return false;
    }

private:
    void noteWidget(QObject *widget)
    {
        if (auto *panel = qobject_cast<IslandHomeRecoveryPanel *>(widget)) {
            // The island home gave up on the entry: no island frame will come.
            std::fprintf(stderr, "the island home shows %s instead of the island\n", qPrintable(panel->objectName()));
            _onEntryFailed();
            return;
        }
        if (!_homeSeen && qobject_cast<IslandHomePage *>(widget)) {
            _homeSeen = true;
            mark("island route (session and default island)");
        } else if (!_readySeen && qobject_cast<IslandHomeReady *>(widget)) {
            _readySeen = true;
            mark("island home ready (snapshot read)");
        } else if (!_shellSeen && qobject_cast<IslandSceneShell *>(widget)) {
            _shellSeen = true;
            _shell = qobject_cast<IslandSceneShell *>(widget);
            mark("scene shell built");
        }
    }

    // A gap of 20 ms or more between two events the application delivers. Where the UI thread
    // was busy for most of it, the handler of the earlier one held the event loop (nested
    // deliveries are inside its time); otherwise the loop sat idle, waiting for something.
    void noteLongHandler(QObject *watched, QEvent *event)
    {
        const qint64 now = bench::nowNs();
        timespec thread{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread);
        const qint64 busyNs = qint64(thread.tv_sec) * 1'000'000'000 + thread.tv_nsec;
        if (_lastEventNs && now - _lastEventNs >= 20'000'000) {
            const qint64 gap = now - _lastEventNs;
            const qint64 busy = busyNs - _lastBusyNs;
            std::fprintf(stderr, "    (event loop %s %.1f ms, UI thread busy %.1f ms of it, after event %d to %s)\n",
                         busy * 2 >= gap ? "held" : "idle", double(gap) / 1e6, double(busy) / 1e6, _lastEventType,
                         _lastReceiver.constData());
        }
        _lastEventNs = now;
        _lastBusyNs = busyNs;
        _lastEventType = int(event->type());
        _lastReceiver = watched->metaObject()->className();
    }

    void notePaint(const QWidget &widget, const QPaintEvent &event) const
    {
        std::fprintf(stderr, "    paint %8.1f ms  %-34s %-30s %4dx%d\n", double(bench::nowNs() - _launchNs) / 1e6,
                     widget.metaObject()->className(), qPrintable(widget.objectName().left(30)), event.rect().width(),
                     event.rect().height());
    }

    static IslandHomeReady *homeOf(QWidget *shell)
    {
        for (QWidget *w = shell->parentWidget(); w; w = w->parentWidget()) {
            if (auto *ready = qobject_cast<IslandHomeReady *>(w)) {
                return ready;
            }
        }
        return nullptr;
    }

    void checkWorld(IslandSceneShell &shell)
    {
        const IslandSceneShellSession &session = shell.session();
        if (session.sceneWorldFailureCode()) {
            _armed = true;
            std::fprintf(stderr, "the scene world failed: %s\n", qPrintable(*session.sceneWorldFailureCode()));
            _onEntryFailed();
        } else if (session.isSceneWorldReady()) {
            _armed = true;
            _onFirstIslandFrame(shell);
        }
    }

    void onShellPaint(IslandSceneShell &shell)
    {
        if (!_shellPainted) {
            _shellPainted = true;
            mark("scene shell first paint");
        }
        if (_island == Island::world) {
            return;
        }
        IslandHomeReady *ready = homeOf(&shell);
        if (!ready || ready->islandId() != QLatin1String(kIsland) || !ready->initialSceneLoaded()) {
            return;
        }
        _armed = true;
        mark("first paint with the scene loaded");
        QPointer<IslandSceneShell> shellGuard(&shell);
        QPointer<IslandHomeReady> readyGuard(ready);
        shell.addPostFrameCallback([this, shellGuard, readyGuard] {
            if (shellGuard && readyGuard) {
                _onFirstIslandFrame(*shellGuard);
            }
        });
    }

    qint64 _launchNs;
    Island _island;
    std::function<void(IslandSceneShell &)> _onFirstIslandFrame;
    std::function<void()> _onEntryFailed;
    bool _homeSeen = false;
    bool _readySeen = false;
    bool _shellSeen = false;
    bool _shellPainted = false;
    bool _mountedSeen = false;
    qint64 _routeNs = 0;
    qint64 _lastEventNs = 0;
    qint64 _lastBusyNs = 0;
    int _lastEventType = 0;
    QByteArray _lastReceiver;
    QPointer<IslandSceneShell> _shell;
    bool _armed = false;
};

// With the phases asked for: after the measured frame, notes when the startup cover starts to fade
// and when it is gone, then quits.
void followTheCover(MainWindow &window, const StartWatcher &watcher)
{
    static const QRegularExpression coverName(QStringLiteral("^startup-cover-"));
    QPointer<QWidget> cover = window.findChildren<QWidget *>(coverName).value(0);
    if (!cover) {
        watcher.mark("no startup cover at the first island frame");
        QCoreApplication::quit();
        return;
    }
    watcher.mark("startup cover still up at that frame");
    auto *poll = new QTimer(&window);
    poll->setInterval(1);
    auto fading = std::make_shared<bool>(false);
    QObject::connect(poll, &QTimer::timeout, &window, [cover, poll, fading, &watcher] {
        if (!cover || !cover->isVisible()) {
            watcher.mark("startup cover gone");
            poll->stop();
            QCoreApplication::quit();
            return;
        }
        if (!*fading && cover->graphicsEffect()) {
            *fading = true;
            watcher.mark("startup cover starts to fade");
        }
    });
    poll->start();
}

// From the launch, or with `fromRoute` from the island route's start, to the first island frame.
int runIsland(qint64 launchNs, Island island, bool fromRoute)
{
    const int port = qEnvironmentVariableIntValue("VANTREL_SERVICE_PORT");
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "VANTREL_SERVICE_PORT must name the local service's port\n");
        return 1;
    }
    // As the client's own start does.
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    QApplication::setOrganizationName(QStringLiteral("Vantrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("汀澜屿 Vantrel"));
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    installApplicationFont(*qApp);

    int code = 1;
    std::unique_ptr<MainWindow> window;
    StartWatcher *watcherPtr = nullptr;
    StartWatcher watcher(launchNs, island, [&](IslandSceneShell &shell) {
        // Measured first; what the frame shows is checked afterwards.
        const qint64 drawnNs = bench::nowNs();
        timespec thread{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread);
        timespec process{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process);
        const double ms = double(drawnNs - (fromRoute ? watcherPtr->routeNs() : launchNs)) / 1e6;
        watcherPtr->mark(island == Island::world ? "first scene-world content (the measured figure)"
                                                 : "first island frame drawn (the measured figure)",
                         drawnNs);
        QImage shown;
        if (island == Island::game) {
            shown = shell.grab().toImage();
            if (const char *path = std::getenv("VANTREL_BENCH_FRAME")) {
                shown.save(QString::fromLocal8Bit(path));
            }
        }
        if (island == Island::game && (shell.session().isStaticFallback() || !showsTheIsland(shown))) {
            std::fprintf(stderr, "the first frame after the load does not show the island\n");
            code = 2;
        } else if (std::getenv("VANTREL_BENCH_CPU")) {
            // With the CPU time the start took on the UI thread and in the whole process, which
            // a busy machine disturbs less than the wall time.
            std::printf("%.3f %.3f %.3f\n", ms, double(thread.tv_sec) * 1e3 + double(thread.tv_nsec) / 1e6,
                        double(process.tv_sec) * 1e3 + double(process.tv_nsec) / 1e6);
            std::fflush(stdout);
            code = 0;
        } else {
            std::printf("%.3f\n", ms);
            std::fflush(stdout);
            code = 0;
        }
        if (phasesWanted() && code == 0) {
            followTheCover(*window, *watcherPtr);
        } else {
            quitSoon();
        }
    }, [&code, island] {
        code = island == Island::world ? 2 : 3;
        quitSoon();
    });
    watcherPtr = &watcher;
    watcher.mark("application object");
    qApp->installEventFilter(&watcher);

    {
        async::QtScheduler scheduler;
        auto secure = std::make_shared<FakeSecureKeyValueStore>();
        secure->seed(auth_token_keys::accessToken, QString::fromLatin1(kSampleToken));
        auto prefs = std::make_shared<FakePreferencesStore>();
        // The client's own wiring, as its start builds it, with the stores and the service in place.
        std::vector<providers::ProviderOverride> wiring = islandAreaWiring();
        wiring.push_back(async::overrideScheduler(scheduler));
        wiring.push_back(sceneFrameTimingSourceOverride());
        const QString host = qEnvironmentVariableIsEmpty("VANTREL_SERVICE_HOST")
                                 ? QStringLiteral("127.0.0.1")
                                 : qEnvironmentVariable("VANTREL_SERVICE_HOST");
        wiring.push_back(overrideAppConfig(
            AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(port), host))));
        wiring.push_back(secureKeyValueStoreProvider.overrideWith(
            [secure](providers::Ref &) -> std::shared_ptr<SecureKeyValueStore> { return secure; }));
        wiring.push_back(preferencesStoreProvider.overrideWith(
            [prefs](providers::Ref &) -> std::shared_ptr<PreferencesStore> { return prefs; }));
        if (island == Island::game) {
            // As where no web engine runs: the island is drawn by the game.
            wiring.push_back(islandSceneWorldViewsProvider.overrideWith(
                [](providers::Ref &) { return std::shared_ptr<const IslandSceneWorldViews>(); }));
        }
        providers::ProviderContainer container(scheduler, std::move(wiring));
        window = std::make_unique<MainWindow>();
        window->resize(kWindow);
        auto binding = std::make_unique<VantrelAppBinding>(container, *window);
        window->show();
        watcher.mark("application built and shown");
        QObject::connect(window.get(), &MainWindow::firstFramePainted, window.get(),
                         [&watcher] { watcher.mark("window first frame (startup cover)"); });
        QTimer::singleShot(30000, qApp, [] {
            std::fprintf(stderr, "no island frame within 30 s\n");
            QCoreApplication::quit();
        });
        QCoreApplication::exec();
        qApp->removeEventFilter(&watcher);
        binding.reset();
        window.reset();
    }
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    const qint64 launchNs = bench::launchNs();
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("world");
    if (mode != QStringLiteral("world") && mode != QStringLiteral("game") && mode != QStringLiteral("entry")
        && mode != QStringLiteral("bare")) {
        std::fprintf(stderr, "usage: vantrel_client_first_frame_bench world|game|entry|bare\n");
        return 1;
    }
    if (mode != QStringLiteral("bare")) {
        prepareSceneWorldEngineStart(); // as the client's start does, before the application object
    }
    QApplication app(argc, argv);
    if (mode == QStringLiteral("bare")) {
        return bench::runBareFirstPaint(launchNs, kWindow);
    }
    return runIsland(launchNs, mode == QStringLiteral("world") ? Island::world : Island::game,
                     mode == QStringLiteral("entry"));
}
