// What a broken or hostile service costs the whole client, against the local service's control
// routes, measured in the application's own container and window:
//
//   vantrel_service_bounds_bench long <repeat> [a|cjk]   one message of "a" (or 水) repeated
//   vantrel_service_bounds_bench page <count>            a page of `count` short messages
//
// Each opens the sample café's chat from the island home's rail and waits until it settles
// (ready, empty or failed, and laid out), then prints one line:
//   "<mode> <n> settled_ms=<x> stall_ms=<x> rss_growth_mib=<x> peak_growth_mib=<x> status=<s>"
// stall_ms is the longest time the UI loop did not turn while the chat opened (a 1 ms timer's
// longest gap); the growths are the resident set after (and at its peak) over the one before.
// A reference line of the same chat without the hostile change comes first.
//
//   QT_QPA_PLATFORM=offscreen build/bench/service_bounds/vantrel_service_bounds_bench long 100000

#include "app/routing/app_router.h"
#include "app/routing/app_router_provider.h"
#include "features/content_rooms/presentation/text_chat_panel.h"
#include "features/content_rooms/presentation/text_chat_timeline_view.h"
#include "features/island_home/controllers/island_home_ready_controller.h"
#include "features/island_home/presentation/island_home_page.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>

namespace {

using vantrel::test::waitUntil;

const QString kIsland = QStringLiteral("isl_tinglan_0001");
const QString kCafe = QStringLiteral("bld_cafe");

long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLong();
        }
    }
    return 0;
}

// The peak resident set starts again from now (Linux: 5 written to clear_refs).
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) {
        refs.write("5");
    }
}

// The longest time between two turns of the UI loop while it runs.
class StallMeter {
public:
    StallMeter()
    {
        _timer.setInterval(1);
        QObject::connect(&_timer, &QTimer::timeout, &_timer, [this] {
            _longest = std::max(_longest, _since.nsecsElapsed());
            _since.restart();
        });
        _since.start();
        _timer.start();
    }
    [[nodiscard]] double longestMs() const { return double(_longest) / 1e6; }

private:
    QTimer _timer;
    QElapsedTimer _since;
    qint64 _longest = 0;
};

TextChatPanel *shownChat(QWidget *window)
{
    for (TextChatPanel *panel : window->findChildren<TextChatPanel *>()) {
        if (panel->isVisible()) {
            return panel;
        }
    }
    return nullptr;
}

bool settled(TextChatPanel *panel)
{
    if (!panel || !panel->controller()->synced()) {
        return false;
    }
    const ContentRoomLoadStatus status = panel->controller()->state().status;
    return status == ContentRoomLoadStatus::error || status == ContentRoomLoadStatus::empty ||
           (status == ContentRoomLoadStatus::ready && panel->timeline()->hasPosition());
}

const char *statusName(ContentRoomLoadStatus status)
{
    switch (status) {
    case ContentRoomLoadStatus::initial: return "initial";
    case ContentRoomLoadStatus::loading: return "loading";
    case ContentRoomLoadStatus::ready: return "ready";
    case ContentRoomLoadStatus::empty: return "empty";
    case ContentRoomLoadStatus::error: return "error";
    }
    return "?";
}

// One client opens the café's chat and waits for it to settle.
void openChat(vantrel::test::LocalService &service, const char *mode, long n)
{
    async::QtScheduler scheduler;
    vantrel::test::AppClient client(scheduler, service.port(), QString::fromLatin1(vantrel::test::LocalService::sampleToken));
    IslandHomePage *home = vantrel::test::readyHomeIn(*client.window, kIsland, 30000);
    if (!home) {
        std::printf("%s %ld the island home did not show\n", mode, n);
        return;
    }
    waitUntil([&] { return home->ready()->controller().state().workspaceRestoreAttempted; }, 5000);
    (void)waitUntil([] { return false; }, 500);
    const long before = statusKiB("VmRSS:");
    resetPeak();
    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    home->ready()->openPanel(IslandHudPanelKind::textChat, kCafe);
    TextChatPanel *panel = nullptr;
    const bool done = waitUntil([&] { return settled(panel = shownChat(client.window.get())); }, 600000);
    const double settledMs = double(clock.nsecsElapsed()) / 1e6;
    (void)waitUntil([] { return false; }, 200);
    std::printf("%s %ld settled_ms=%.0f stall_ms=%.0f rss_growth_mib=%.1f peak_growth_mib=%.1f status=%s\n", mode, n,
                settledMs, stalls.longestMs(), double(statusKiB("VmRSS:") - before) / 1024.0,
                double(statusKiB("VmHWM:") - before) / 1024.0,
                done && panel ? statusName(panel->controller()->state().status) : "unsettled");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("long");
    const long n = argc > 2 ? std::atol(argv[2]) : 100000;
    const bool cjk = argc > 3 && qstrcmp(argv[3], "cjk") == 0;
    vantrel::test::LocalService service;
    if (!service.isRunning()) {
        std::fprintf(stderr, "the local service did not start: %s\n", qPrintable(service.startupError()));
        return 1;
    }
    openChat(service, "reference", 0);
    service.reset();
    const nlohmann::json room{{"islandId", kIsland.toStdString()}, {"buildingId", kCafe.toStdString()}};
    if (mode == u"long") {
        nlohmann::json body = room;
        body["text"] = cjk ? "水" : "a";
        body["repeat"] = n;
        service.control("POST", QStringLiteral("/__control/chat/post"), body);
    } else if (mode == u"page") {
        nlohmann::json body = room;
        body["text"] = "早";
        body["count"] = n;
        service.control("POST", QStringLiteral("/__control/chat/post"), body);
        body = room;
        body["size"] = n;
        service.control("POST", QStringLiteral("/__control/chat/page-size"), body);
    } else {
        std::fprintf(stderr, "unknown mode\n");
        return 2;
    }
    openChat(service, argv[1], n);
    return 0;
}
