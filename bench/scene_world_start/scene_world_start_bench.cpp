// One whole client against a running local service, showing the sample island either in the
// native scene world or in the game:
//
//   vantrel_scene_world_start_bench world|game
//
// Needs VANTREL_SERVICE_PORT (the service already serves the island's projection). Prints one
// line: the milliseconds from the start of main to the first content (the scene world's ready
// page, or the game attached to the render surface), the RSS in KiB of the client process and of
// the client with every process it started (the web engine's; their RSS summed, which counts the
// pages they share once in each, and their PSS summed, which counts each page once), and for the scene world the
// milliseconds from the start to the end of the surface's preparation (when its 20 s attach timer
// starts), from there to the first content, and from there to the page's view being created and
// shown. run_scene_world_start.sh alternates both.

#include "features/island_home/presentation/island_home_page.h"
#include "features/island_scene_model/game/surface/island_render_surface_coordinator.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_scene/presentation/shell/island_scene_world_views.h"
#include "features/island_scene/scene_world/presentation/scene_world_surface.h"
#include "features/island_scene/scene_world/web/scene_world_engine_module.h"
#include "base/async/qt_scheduler.h"
#include "core/storage/auth_token_keys.h"
#include "support/app_service_fixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

namespace {

// VmRSS of a process, in KiB; -1 when it is gone.
long residentKiB(const QString &pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').front().toLong();
        }
    }
    return -1;
}

// The proportional set size of a process (its share of every page it maps), in KiB; 0 when gone.
long proportionalKiB(const QString &pid)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        if (line.startsWith("Pss:")) {
            return line.mid(4).trimmed().split(' ').front().toLong();
        }
    }
    return 0;
}

// The process and every process below it: their RSS summed, or (`proportional`) their PSS.
long treeResidentKiB(qint64 root, bool proportional = false)
{
    std::multimap<qint64, qint64> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!numeric || !stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1) {
            children.emplace(fields[1].toLongLong(), pid);
        }
    }
    long total = 0;
    std::vector<qint64> pending{root};
    while (!pending.empty()) {
        const qint64 pid = pending.back();
        pending.pop_back();
        total += proportional ? proportionalKiB(QString::number(pid)) : std::max(0L, residentKiB(QString::number(pid)));
        for (auto [it, end] = children.equal_range(pid); it != end; ++it) {
            pending.push_back(it->second);
        }
    }
    return total;
}

IslandSceneShell *visibleShell(QWidget &window)
{
    for (IslandSceneShell *shell : window.findChildren<IslandSceneShell *>()) {
        if (shell->isVisible()) {
            return shell;
        }
    }
    return nullptr;
}

// Runs the event loop until `condition` holds or `timeoutMs` passed, looking every 2 ms. The web
// engine wakes the loop thousands of times a second: a look at every wake-up (a walk of the
// window's widgets) would take the client's own thread from it and slow what is measured.
bool watchUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QEventLoop loop;
    QTimer look;
    look.setTimerType(Qt::PreciseTimer);
    bool held = false;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (condition()) {
            held = true;
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    look.start(2);
    if (!condition()) {
        loop.exec();
    } else {
        held = true;
    }
    return held;
}

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer clock;
    clock.start();
    const bool world = argc > 1 && qstrcmp(argv[1], "world") == 0;
    const int port = qEnvironmentVariableIntValue("VANTREL_SERVICE_PORT");
    if (argc < 2 || port <= 0) {
        std::fprintf(stderr, "usage: VANTREL_SERVICE_PORT=<port> %s world|game\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    prepareSceneWorldEngineStart(); // the application loads the web engine with its module
    QApplication app(argc, argv);
    async::QtScheduler scheduler;
    vantrel::test::AppContainerExtras extras;
    // The game is the same client without its scene-world views, as where no web engine runs.
    extras.sceneWorld = world;
    int code = 0;
    {
        vantrel::test::AppClient client(scheduler, port, QStringLiteral("vantrel-demo-token"), QSize(1280, 800), extras);
        qint64 preparedMs = -1;
        qint64 viewMs = -1;
        QPointer<IslandSceneShell> found;
        const bool shown = watchUntil(
            [&] {
                if (!found || !found->isVisible()) {
                    found = visibleShell(*client.window);
                }
                IslandSceneShell *shell = found.data();
                if (!shell) {
                    return false;
                }
                IslandSceneShellSession &session = shell->session();
                if (world) {
                    auto *surface = qobject_cast<SceneWorldSurface *>(shell->sceneWorldWidget());
                    if (preparedMs < 0 && surface && surface->state()->showsWebView()) {
                        preparedMs = clock.elapsed();
                    }
                    if (viewMs < 0 && surface && surface->webView()) {
                        viewMs = clock.elapsed();
                    }
                    return session.isSceneWorldReady() || session.sceneWorldFailureCode().has_value();
                }
                return session.isGameMounted() && session.coordinator()->phase() == IslandRenderSurfacePhase::attached;
            },
            120000);
        const qint64 firstContentMs = clock.elapsed();
        IslandSceneShell *shell = visibleShell(*client.window);
        if (!shown || !shell || (world && shell->session().sceneWorldFailureCode())) {
            std::fprintf(stderr, "no first content: %s\n",
                         shell && shell->session().sceneWorldFailureCode()
                             ? shell->session().sceneWorldFailureCode()->toStdString().c_str()
                             : "timed out");
            code = 1;
        } else {
            watchUntil([] { return false; }, 1500); // what the first seconds leave resident
            std::printf("%lld %ld %ld %lld %lld %lld %ld\n", static_cast<long long>(firstContentMs),
                        residentKiB(QStringLiteral("self")), treeResidentKiB(QCoreApplication::applicationPid()),
                        static_cast<long long>(preparedMs),
                        static_cast<long long>(preparedMs < 0 ? -1 : firstContentMs - preparedMs),
                        static_cast<long long>(viewMs < 0 || preparedMs < 0 ? -1 : viewMs - preparedMs),
                        treeResidentKiB(QCoreApplication::applicationPid(), true));
        }
    }
    return code;
}
