// Idle cost of a watcher: CPU (user + system, every thread) in CPU seconds and in % of one core, and
// RSS, of a whole client on 云桥屿 that shows a 1280 × 720 window shared in its screening room in
// the floating player, beside the same client process on the island without a share, in one run.
// The watcher is a process of its own (this program, started again as one); this process runs the
// local service's client of the island's owner, who shares a still window painted in four colours,
// and is not measured. Each run measures the watcher without a share first, then while it watches
// the still window (after a warm-up), then while the whole window moves at 30 frames a second,
// beside two floors of that, each a file decoded and converted to the viewer's BGRx by
// gst-launch-1.0 at its own pace (its CPU measured as the watcher's is): the very frames the
// sharer's encoder sent while the watcher was measured, and the moving window captured and encoded
// by gst-launch-1.0 with the share's settings (VP8, the share's bitrate for one viewer), each with
// its size, frame rate, bitrate and key frames; then the
// watcher stops watching and the share ends; the heap the watcher still holds then (malloc's
// bytes in use) shows whether a watch leaves anything behind.
//
//   VANTREL_XVFB_SCREEN=2560x1600x24 tests/support/run_under_xvfb.sh
//     build/bench/screen_watch_idle/vantrel_screen_watch_idle [window-seconds] [warm-up-seconds] [runs]
//   (one command line)
//
// Defaults: 30 s windows, 10 s warm-up, 1 run. Reduced motion (the scene repaints only when
// something changes) unless VANTREL_REDUCE_MOTION says otherwise, so that the share's own cost is
// not hidden under the moving water. VANTREL_WATCH_IDLE_WRAP runs the watcher under a tool
// ("heaptrack -o /tmp/watcher", "env GST_TRACERS=leaks ..."), words split at spaces.

#include "base/async/qt_scheduler.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/screen_sharing/controllers/screen_share_controller.h"
#include "features/screen_sharing/screen_share_controller_providers.h"
#include "features/voice_rooms/controllers/voice_rooms_controller.h"
#include "features/voice_rooms/presentation/screening_room_panel.h"
#include "features/voice_rooms/voice_rooms_providers.h"
#include "design/widgets/vantrel_text.h"
#include "pattern_window.h"
#include "platform/webrtc/video_renderer.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/local_service.h"

#include "encoded_stream_tap.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLinearGradient>
#include <QPainter>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

namespace {

using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

const QString kIsland = QStringLiteral("isl_yunqiao_0002");
constexpr const char *kPortVariable = "VANTREL_WATCH_IDLE_PORT";
constexpr const char *kRoomVariable = "VANTREL_WATCH_IDLE_ROOM";
constexpr const char *kWatcherToken = "vantrel-third-token";
const QSize kClientWindow(1280, 800);
const QSize kShared(1280, 720);

void say(const std::string &line)
{
    std::printf("WATCHER %s\n", line.c_str());
    std::fflush(stdout);
}

template <typename T = QWidget>
T *byName(QWidget *root, const QString &name)
{
    for (T *found : root->findChildren<T *>(name)) {
        if (found->isVisible()) {
            return found;
        }
    }
    return nullptr;
}

bool press(QWidget *root, const QString &name)
{
    auto *button = byName<QAbstractButton>(root, name);
    if (!button || !button->isEnabled()) {
        return false;
    }
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    return true;
}

QString statusOf(QWidget *root, const QString &roomId)
{
    auto *panel = byName<ScreeningRoomPanel>(root, QStringLiteral("screening-room-panel-") + roomId);
    auto *status = panel ? byName<VantrelText>(panel, QStringLiteral("screening-status")) : nullptr;
    return status ? status->text() : QString();
}

// The watcher: enters the screening room, then answers the lines it reads: "watch" (opens the
// block and watches the room's share until the player shows it), "frames" (how many frames the
// player presented so far), "unwatch" (closes the player; answers with the heap then in use, in
// KiB), "quit". Between lines it is idle in its event loop.
int runWatcher(QApplication &app)
{
    const int port = qEnvironmentVariable(kPortVariable).toInt();
    const QString roomId = qEnvironmentVariable(kRoomVariable);
    async::QtScheduler scheduler;
    vantrel::test::AppClient client(scheduler, port, QString::fromLatin1(kWatcherToken), kClientWindow);
    client.window->move(0, 0);
    IslandHomePage *page = vantrel::test::readyHomeIn(*client.window, kIsland, 120000);
    if (!page) {
        say("failed: no island home");
        return 1;
    }
    const auto voiceRooms = client.container->read(voiceRoomsControllerProvider(kIsland));
    if (!waitUntil([&] { return voiceRooms->state().isLoaded(); }, 60000)) {
        say("failed: no voice rooms");
        return 1;
    }
    awaitResult(voiceRooms->enterRoom(roomId), 120000);
    const auto screening = client.container->read(screenShareControllerProvider(kIsland));
    if (!waitUntil([&] { return screening->state().isEligible(); }, 60000)) {
        say("failed: not eligible");
        return 1;
    }
    QWidget *window = client.window.get();
    std::weak_ptr<webrtc::VideoRenderer> shownRenderer;
    const auto handle = [&](const std::string &command) {
        if (command == "watch") {
            page->ready()->openPanel(IslandHudPanelKind::voiceRooms);
            if (!waitUntil([&] { return statusOf(window, roomId) == QStringLiteral("正在放映"); }, 60000)
                || !press(window, QStringLiteral("screening-watch"))) {
                say("failed: no share to watch");
                return;
            }
            const bool shown = waitUntil(
                [&] {
                    return screening->state().phase == ScreenSharePhase::watching && screening->renderer()
                        && !screening->renderer()->currentFrame().isNull();
                },
                60000);
            if (!shown) {
                say("failed: nothing shown");
                return;
            }
            if (page->ready()->selectedKind() == IslandHudPanelKind::voiceRooms) {
                page->ready()->closePanel();
            }
            shownRenderer = screening->renderer();
            const auto &renderer = *screening->renderer();
            say("watching " + std::to_string(renderer.videoWidth()) + "x" + std::to_string(renderer.videoHeight()));
        } else if (command == "frames") {
            // And the size the frames are shown at (the source's, scaled to fit the player).
            const auto renderer = screening->renderer();
            const QSize shown = renderer ? renderer->currentFrame().size() : QSize();
            say("frames " + std::to_string(renderer ? renderer->presentedFrames() : 0) + " " + std::to_string(shown.width()) + "x"
                + std::to_string(shown.height()));
        } else if (command == "unwatch") {
            const bool pressed = press(window, QStringLiteral("screening-player-exit"));
            const bool stopped = waitUntil(
                [&] {
                    return screening->state().phase == ScreenSharePhase::idle && !screening->hasRuntime()
                        && screening->backgroundRequestCount() == 0;
                },
                20000);
            if (page->ready()->selectedKind() == IslandHudPanelKind::voiceRooms) {
                page->ready()->closePanel();
            }
            // What the watch left behind: its renderer, and the heap it still holds.
            waitUntil([&] { return shownRenderer.expired(); }, 5000);
            const struct mallinfo2 heap = mallinfo2();
            say(!stopped ? std::string("failed: still watching") + (pressed ? "" : " (no exit to press)") + ", phase "
                               + std::to_string(static_cast<int>(screening->state().phase))
                         : std::string("unwatched ") + std::to_string((heap.uordblks + heap.hblkhd) / 1024)
                               + (shownRenderer.expired() ? "" : " renderer-held"));
        } else if (command == "quit") {
            app.quit();
        }
    };
    std::string buffered;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[256];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            app.quit();
            return;
        }
        buffered.append(chunk, static_cast<std::size_t>(got));
        input.setEnabled(false);
        for (auto end = buffered.find('\n'); end != std::string::npos; end = buffered.find('\n')) {
            const std::string line = buffered.substr(0, end);
            buffered.erase(0, end + 1);
            handle(line);
        }
        input.setEnabled(true);
    });
    say("entered");
    return app.exec();
}

// The watcher process as the parent talks to it.
class Watcher final {
public:
    bool start(int port, const QString &roomId)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kPortVariable), QString::number(port));
        environment.insert(QString::fromLatin1(kRoomVariable), roomId);
        _process.setProcessEnvironment(environment);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, &_process,
                         [this] { _said += _process.readAllStandardOutput(); });
        const QString wrap = qEnvironmentVariable("VANTREL_WATCH_IDLE_WRAP");
        if (wrap.isEmpty()) {
            _process.start(QCoreApplication::applicationFilePath(), {});
        } else {
            QStringList words = wrap.split(QLatin1Char(' '));
            const QString program = words.takeFirst();
            _process.start(program, words << QCoreApplication::applicationFilePath());
        }
        return _process.waitForStarted(10000);
    }
    // Sends `line` and gives the watcher's answer, or nothing when none came; without a line, what
    // it said first.
    std::optional<QByteArray> ask(const char *line, int timeoutMs = 120000)
    {
        if (line) {
            _said.clear();
            _process.write(line);
            _process.write("\n");
        }
        std::optional<QByteArray> answer;
        waitUntil(
            [&] {
                const auto at = _said.indexOf("WATCHER ");
                const auto end = at < 0 ? -1 : _said.indexOf('\n', at);
                if (end >= 0) {
                    answer = _said.mid(at + 8, end - at - 8);
                }
                return answer.has_value() || _process.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return answer;
    }
    void quit()
    {
        if (_process.state() == QProcess::NotRunning) {
            return;
        }
        _process.write("quit\n");
        if (!_process.waitForFinished(20000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }
    [[nodiscard]] qint64 pid() const { return _process.processId(); }

private:
    QProcess _process;
    QByteArray _said;
};

struct Usage {
    long long ticks = 0;
    long long rssKiB = 0;
};

Usage usageOf(qint64 pid)
{
    Usage usage;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        // The fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12) {
            usage.ticks = fields[11].toLongLong() + fields[12].toLongLong();
        }
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                usage.rssKiB = line.mid(6).trimmed().split(' ').first().toLongLong();
            }
        }
    }
    return usage;
}

void runFor(int seconds);

// A picture over the whole shared window that moves at 30 frames a second.
class MovingPicture final : public QWidget {
public:
    explicit MovingPicture(QWidget *window) : QWidget(window)
    {
        hide();
        setGeometry(window->rect());
        QObject::connect(&_tick, &QTimer::timeout, this, [this] {
            ++_frame;
            update();
        });
    }
    void start()
    {
        show();
        raise();
        _tick.start(33);
    }
    void stop()
    {
        _tick.stop();
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(236, 238, 242));
        for (int i = 0; i < 6; ++i) {
            const int x = (_frame * (7 + i * 3) + i * 211) % std::max(1, width() - 320);
            const int y = (_frame * (3 + i) + i * 97) % std::max(1, height() - 180);
            QLinearGradient gradient(x, y, x + 320, y + 180);
            gradient.setColorAt(0, QColor::fromHsv((_frame * 5 + i * 60) % 360, 200, 230));
            gradient.setColorAt(1, QColor::fromHsv((_frame * 5 + i * 60 + 120) % 360, 200, 120));
            painter.fillRect(x, y, 320, 180, gradient);
        }
    }

private:
    QTimer _tick;
    int _frame = 0;
};

// The CPU ticks of a process so far (utime + stime of /proc/<pid>/stat).
long long ticksOf(qint64 pid);

// The CPU gst-launch-1.0 spends decoding an IVF file of VP8 frames and converting them to the
// viewer's BGRx at the file's own pace, in % of one core, measured over `seconds` less its first
// second and its last two.
std::optional<double> decodeCost(const QString &file, double seconds)
{
    QProcess decode;
    decode.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    decode.start(QStringLiteral("gst-launch-1.0"),
                 QProcess::splitCommand(QStringLiteral("-q filesrc location=%1 ! ivfparse ! vp8dec ! videoconvert ! "
                                                       "video/x-raw,format=BGRx ! fakesink sync=true")
                                            .arg(file)));
    if (!decode.waitForStarted(10000)) {
        return std::nullopt;
    }
    runFor(1);
    const long long before = ticksOf(decode.processId());
    const int measured = std::max(1, static_cast<int>(seconds) - 3);
    runFor(measured);
    const long long after = ticksOf(decode.processId());
    waitUntil([&] { return decode.state() == QProcess::NotRunning; }, static_cast<int>(seconds * 1000) + 30000);
    if (before < 0 || after < before) {
        return std::nullopt;
    }
    return 100.0 * static_cast<double>(after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / measured;
}

// `seconds` of the moving window captured and encoded with the share's encoder settings (VP8, the
// share's bitrate for one viewer) by gst-launch-1.0 into an IVF file (not measured); empty when
// that failed.
QString recordFloorStream(WId window, int seconds)
{
    const QString file = QDir::temp().filePath(QStringLiteral("vantrel-watch-floor-%1.ivf").arg(QCoreApplication::applicationPid()));
    QProcess record;
    record.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    record.start(QStringLiteral("gst-launch-1.0"),
                 QProcess::splitCommand(QStringLiteral("-q -e ximagesrc xid=%1 use-damage=false show-pointer=false num-buffers=%2 ! "
                                                       "video/x-raw,framerate=30/1 ! videoconvert ! vp8enc deadline=1 cpu-used=8 "
                                                       "end-usage=cbr lag-in-frames=0 threads=1 target-bitrate=6000000 "
                                                       "keyframe-max-dist=300 ! avmux_ivf ! filesink location=%3")
                                            .arg(window)
                                            .arg(seconds * 30)
                                            .arg(file)));
    // Waited for in the event loop: the window moves only while this process's events run.
    const bool recorded = record.waitForStarted(10000)
        && waitUntil([&] { return record.state() == QProcess::NotRunning; }, seconds * 1000 + 30000)
        && record.exitStatus() == QProcess::NormalExit && record.exitCode() == 0;
    if (!recorded) {
        record.kill();
        record.waitForFinished(5000);
        QFile::remove(file);
        return {};
    }
    return file;
}

std::string describe(const EncodedStreamTap::Summary &stream)
{
    char line[160];
    const double seconds = std::max(stream.seconds, 1e-3);
    std::snprintf(line, sizeof line, "%dx%d, %.1f frames/s, %.0f kbit/s, %lld key frames in %.1f s", stream.width, stream.height,
                  static_cast<double>(stream.frames) / seconds, 8.0 * static_cast<double>(stream.bytes) / seconds / 1000.0,
                  static_cast<long long>(stream.keyFrames), stream.seconds);
    return line;
}

long long ticksOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

void runFor(int seconds)
{
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
}

void printRow(const std::string &label, long long ticks, long long rssKiB, int window, const std::string &extra = {})
{
    const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double seconds = static_cast<double>(ticks) / hz;
    std::printf("%-40s %6.2f CPU-s %6.2f %% %9lld KiB%s\n", label.c_str(), seconds, 100.0 * seconds / window, rssKiB,
                extra.c_str());
    std::fflush(stdout);
}

int fail(const std::string &why)
{
    std::fprintf(stderr, "screen_watch_idle: %s\n", why.c_str());
    return 1;
}

int runBench(const QStringList &arguments)
{
    const int window = arguments.size() > 1 ? arguments[1].toInt() : 30;
    const int warmup = arguments.size() > 2 ? arguments[2].toInt() : 10;
    const int runs = arguments.size() > 3 ? arguments[3].toInt() : 1;
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        return fail("needs a display of its own: run it under tests/support/run_under_xvfb.sh with "
                    "VANTREL_XVFB_SCREEN=2560x1600x24");
    }
    vantrel::test::LocalService service;
    if (!service.isRunning()) {
        return fail("the local service did not start: " + service.startupError().toStdString());
    }
    for (const char *token : {vantrel::test::LocalService::sampleToken, kWatcherToken}) {
        const auto made = service.send("PATCH", QStringLiteral("/users/me/default-island"),
                                       QByteArray(R"({"islandId":")") + kIsland.toUtf8() + "\"}",
                                       {{"Authorization", QByteArray("Bearer ") + token}, {"Content-Type", "application/json"}});
        if (made.status != 200) {
            return fail("no default island: " + made.body.toStdString());
        }
    }
    const QString roomId = QString::fromStdString(
        service
            .control("POST", QStringLiteral("/__control/namespace/screen-share/screening-room"),
                     nlohmann::json{{"islandId", kIsland.toStdString()}, {"name", "放映厅"}})["roomId"]
            .get<std::string>());

    Watcher watcher;
    if (!watcher.start(service.port(), roomId)) {
        return fail("the watcher did not start");
    }

    // The shared window, where neither client's window covers it.
    webrtc::test::PatternWindow pattern;
    pattern.setFixedSize(kShared);
    pattern.move(kClientWindow.width(), kClientWindow.height() + 40);
    pattern.show();
    if (!waitUntil([&] { return pattern.windowHandle() && pattern.windowHandle()->isExposed(); }, 10000)) {
        return fail("the pattern window was not shown");
    }

    async::QtScheduler scheduler;
    vantrel::test::AppClient sharer(scheduler, service.port(), QString::fromLatin1(vantrel::test::LocalService::sampleToken),
                                    kClientWindow);
    sharer.window->move(0, kClientWindow.height());
    if (!vantrel::test::readyHomeIn(*sharer.window, kIsland, 120000)) {
        return fail("the sharer's island home did not show");
    }
    const auto voiceRooms = sharer.container->read(voiceRoomsControllerProvider(kIsland));
    if (!waitUntil([&] { return voiceRooms->state().isLoaded(); }, 60000)) {
        return fail("the sharer's voice rooms did not load");
    }
    awaitResult(voiceRooms->enterRoom(roomId), 120000);
    const auto screening = sharer.container->read(screenShareControllerProvider(kIsland));
    if (!waitUntil([&] { return screening->state().isEligible(); }, 60000)) {
        return fail("the sharer may not share");
    }
    const auto entered = watcher.ask(nullptr);
    if (!entered || *entered != "entered") {
        return fail("the watcher did not enter: " + entered.value_or("nothing").toStdString());
    }

    const auto load = [] {
        QFile file(QStringLiteral("/proc/loadavg"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').mid(0, 3).join(' ').toStdString() : std::string("?");
    };
    std::printf("watcher on 云桥屿, %d s windows after %d s, %s, load %s\n", window, warmup,
                qEnvironmentVariable("VANTREL_REDUCE_MOTION") == QStringLiteral("0") ? "water moving" : "reduced motion",
                load().c_str());
    std::fflush(stdout);
    for (int run = 1; run <= runs; ++run) {
        runFor(warmup);
        Usage before = usageOf(watcher.pid());
        runFor(window);
        Usage after = usageOf(watcher.pid());
        printRow("run " + std::to_string(run) + ": on the island, no share", after.ticks - before.ticks, after.rssKiB, window);

        if (!waitUntil([&] { return screening->state().isEligible(); }, 60000)) {
            const ScreenShareContext &context = screening->state().context;
            return fail(std::string("the sharer is no longer in the screening room:") + (context.participating ? " participating" : "")
                        + (context.userId ? " user" : "") + (context.memberId ? " member" : "")
                        + (context.entryAttemptId ? " entry" : "") + (context.voiceRoom ? " room" : ""));
        }
        awaitResult([](std::shared_ptr<ScreenShareController> controller) -> QCoro::Task<void> {
            co_await controller->prepare();
        }(screening), 60000);
        const auto sources = screening->state().sources;
        const auto found = std::find_if(sources.begin(), sources.end(), [](const ScreenCaptureSource &source) {
            return source.isWindow && source.name == webrtc::test::PatternWindow::kTitle;
        });
        if (found == sources.end()) {
            std::string names;
            for (const ScreenCaptureSource &source : sources) {
                names += " [" + source.name.toStdString() + (source.isWindow ? " window]" : "]");
            }
            return fail("the pattern window is not among the sources:" + names + " (failure "
                        + screening->state().errorCode.value_or(QStringLiteral("none")).toStdString() + ", phase "
                        + std::to_string(static_cast<int>(screening->state().phase)) + ")");
        }
        awaitResult(screening->startSharing(false, found->id), 60000);
        if (!waitUntil([&] { return screening->state().phase == ScreenSharePhase::publishing; }, 60000)) {
            return fail("the share did not start");
        }
        const auto watching = watcher.ask("watch");
        if (!watching || !watching->startsWith("watching")) {
            return fail("the watcher does not watch: " + watching.value_or("nothing").toStdString());
        }
        runFor(warmup);
        const auto framesBefore = watcher.ask("frames");
        before = usageOf(watcher.pid());
        runFor(window);
        after = usageOf(watcher.pid());
        const auto framesAfter = watcher.ask("frames");
        const auto count = [](const std::optional<QByteArray> &answer) {
            return answer ? answer->mid(7).split(' ').first().toLongLong() : 0LL;
        };
        const double fps = static_cast<double>(count(framesAfter) - count(framesBefore)) / window;
        char extra[96];
        std::snprintf(extra, sizeof extra, "  %s, %.1f frames/s shown", watching->mid(9).constData(), fps);
        printRow("run " + std::to_string(run) + ": watching the share", after.ticks - before.ticks, after.rssKiB, window, extra);

        MovingPicture moving(&pattern);
        moving.start();
        // What the sharer's encoder sends while the window moves, for the floor of that very stream.
        EncodedStreamTap tap;
        const QString sentFile =
            QDir::temp().filePath(QStringLiteral("vantrel-watch-sent-%1.ivf").arg(QCoreApplication::applicationPid()));
        const bool tapping = tap.start(sentFile);
        runFor(warmup);
        const auto movingBefore = watcher.ask("frames");
        before = usageOf(watcher.pid());
        runFor(window);
        after = usageOf(watcher.pid());
        const auto movingAfter = watcher.ask("frames");
        std::snprintf(extra, sizeof extra, "  %.1f frames/s shown at %s",
                      static_cast<double>(count(movingAfter) - count(movingBefore)) / window,
                      movingAfter ? movingAfter->mid(7).split(' ').value(1).constData() : "?");
        printRow("run " + std::to_string(run) + ": watching it move at 30 fps", after.ticks - before.ticks, after.rssKiB, window, extra);
        const EncodedStreamTap::Summary sent = tap.stop();
        // The floor of the stream the sharer sent, then of one gst-launch-1.0 encodes from the same
        // window with the same settings: a gap between the two is the stream's, not the viewer's.
        const std::optional<double> sentFloor =
            tapping && sent.frames > 0 ? decodeCost(sentFile, sent.seconds) : std::optional<double>();
        QFile::remove(sentFile);
        const QString floorFile = recordFloorStream(pattern.winId(), std::max(window, 8));
        const EncodedStreamTap::Summary floorStream = EncodedStreamTap::summaryOf(floorFile);
        const std::optional<double> floor = floorFile.isEmpty() ? std::nullopt : decodeCost(floorFile, std::max(window, 8));
        QFile::remove(floorFile);
        const std::string label = "run " + std::to_string(run) + ": ";
        std::printf("%-40s %6s CPU-s %6.2f %%  %s\n", (label + "floor, the sent stream").c_str(), "", sentFloor.value_or(-1),
                    describe(sent).c_str());
        std::printf("%-40s %6s CPU-s %6.2f %%  %s\n", (label + "floor, VP8 decode + convert").c_str(), "", floor.value_or(-1),
                    describe(floorStream).c_str());
        std::fflush(stdout);
        moving.stop();

        const auto unwatched = watcher.ask("unwatch");
        if (!unwatched || !unwatched->startsWith("unwatched")) {
            return fail("the watcher did not stop watching: " + unwatched.value_or("nothing").toStdString());
        }
        std::printf("run %d: after watching, heap in use %s KiB\n", run, unwatched->mid(10).constData());
        std::fflush(stdout);
        auto stopping = screening->stop();
        if (!waitUntil([&] { return stopping.isReady() && screening->state().phase == ScreenSharePhase::idle; }, 30000)) {
            return fail("the share did not stop");
        }
    }
    std::printf("load at the end %s\n", load().c_str());
    watcher.quit();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("VANTREL_REDUCE_MOTION")) {
        qputenv("VANTREL_REDUCE_MOTION", "1");
    }
    QApplication app(argc, argv);
    if (!qEnvironmentVariableIsEmpty(kPortVariable)) {
        return runWatcher(app);
    }
    try {
        return runBench(QCoreApplication::arguments());
    } catch (const std::exception &error) {
        return fail(error.what());
    }
}
