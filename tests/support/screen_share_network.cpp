/*
 * Runs one screen share across several processes and measures what two viewers see of it while
 * faults are put on the network. The same executable plays both sides: runScreenShareNetwork is
 * the parent that owns the bed, the service and three child processes, and
 * runScreenShareNetworkPeer is the body of each child. The two sides talk in lines: the parent
 * sends words such as "watch" or "record 8000", and a child answers through say(). A viewer sends
 * back raw frame times, which the parent turns into figures with figuresOf. The publisher must
 * make the room first, since the viewers are started with its id.
 */
#include "support/screen_share_network.h"

#include "base/async/qt_scheduler.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/screen_sharing/controllers/screen_share_controller.h"
#include "features/screen_sharing/screen_share_controller_providers.h"
#include "features/voice_rooms/controllers/voice_rooms_controller.h"
#include "features/voice_rooms/voice_rooms_providers.h"
#include "design/widgets/vantrel_text.h"
#include "pattern_window.h"
#include "platform/webrtc/media_stream.h"
#include "platform/webrtc/video_renderer.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/bed_peer.h"
#include "support/network_bed.h"
#include "support/parent_commands.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QPalette>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace vantrel::test {

namespace {

// All three clients open this island, and the publisher makes the screening room in it.
const QString kIsland = QStringLiteral("isl_yunqiao_0002");
// "<role> <host> <port> <token> <x> <y> <room>": role "pub", "v1" or "v2"; the room is "-" for
// the publisher, which makes it.
constexpr const char *kPeerSetting = "VANTREL_SCREEN_NETWORK_PEER";
// Starts each answer of a child; the parent builds its BedPeer objects with the same marker, so
// both sides must agree on it.
constexpr const char *kMarker = "SCREEN-NET";
constexpr int kBedLimitSeconds = 900;
// 1000 / 33 gives about 30 changes of the shared picture per second, the upper end of the frame
// rate a viewer can be expected to show.
constexpr int kTickMs = 33;
// The positions handed to the children in runScreenShareNetwork are steps of this size (1280
// across, 800 down). Change them together, or the client windows overlap.
const QSize kWindow(1280, 800);

void say(const std::string &line)
{
    // The text goes through "%s", so a percent sign in it is printed as it is. The flush matters
    // because stdout is fully buffered when it is not a terminal, and the parent would wait for a
    // line still held in the buffer.
    std::printf("%s %s\n", kMarker, line.c_str());
    std::fflush(stdout);
}

// The first visible descendant with that object name, or null. Hidden widgets of the same name are
// passed over, so a click or a text comes from what is on screen. `root` must not be null.
QWidget *shown(QWidget *root, const QString &name)
{
    for (QWidget *found : root->findChildren<QWidget *>(name)) {
        if (found->isVisible())
            return found;
    }
    return nullptr;
}

// Looks for the status inside the panel of this room, so another room's status is not taken for
// it. Gives an empty string while the panel or the text is not visible, which lets callers poll
// it.
QString blockStatus(QWidget *root, const QString &roomId)
{
    QWidget *panel = shown(root, QStringLiteral("screening-room-panel-") + roomId);
    auto *status = panel ? qobject_cast<VantrelText *>(shown(panel, QStringLiteral("screening-status"))) : nullptr;
    return status ? status->text() : QString();
}

// Every decoded frame of the watched share that reaches the UI thread, by when it came, from
// whichever track the share's renderer shows now (a recovered connection brings a new one).
class FrameLog final {
public:
    explicit FrameLog(ScreenShareController &screening) : _screening(screening)
    {
        // The track is found by polling: every 20 ms follow() compares the current track with the
        // one it listens to. The direct call below subscribes at once when a track is already
        // there.
        QObject::connect(&_follow, &QTimer::timeout, [this] { follow(); });
        _follow.start(20);
        follow();
    }
    // Milliseconds since the epoch, in order of arrival. The viewer clears it at the start of each
    // recording. It is declared before the subscription, so it is destroyed after it.
    std::vector<qint64> times;

private:
    void follow()
    {
        const auto renderer = _screening.renderer();
        const auto source = renderer ? renderer->source() : nullptr;
        const QList<std::shared_ptr<webrtc::MediaStreamTrack>> tracks = source ? source->tracksOf(webrtc::MediaKind::video)
                                                                               : QList<std::shared_ptr<webrtc::MediaStreamTrack>>();
        // Null stands for no renderer, no source or no video track. When the share loses its
        // track, the old subscription is cancelled and `_track` goes back to null, so the next
        // track counts as new.
        const void *track = tracks.isEmpty() ? nullptr : tracks.first().get();
        // The same track means the subscription still holds; subscribing again on each tick would
        // log every frame many times.
        if (track == _track)
            return;
        _track = track;
        _frames.cancel();
        if (!tracks.isEmpty())
            _frames = tracks.first()->listenFrames([this](const webrtc::VideoFrame &) { times.push_back(QDateTime::currentMSecsSinceEpoch()); });
    }

    ScreenShareController &_screening;
    QTimer _follow;
    // Kept only to compare addresses and never dereferenced, so it does not keep the track alive.
    const void *_track = nullptr;
    async::Subscription _frames;
};

// Words of `line`: start, end, then one time per frame. For "1000 2000 1100 1500 1600" healed at
// 1400, the gaps are 100, 400, 100 and 400 at the end, so the longest freeze is 400 ms; the first
// frame from 1400 on is 1500, so 100 ms after healing; three frames in one second give 3 fps.
// `shown` is left for the caller to fill.
ScreenShareViewerFigures figuresOf(const QByteArray &line, qint64 healedAt)
{
    ScreenShareViewerFigures figures;
    const QList<QByteArray> words = line.split(' ');
    // Without both ends there is nothing to measure, so the defaults come back.
    if (words.size() < 2)
        return figures;
    const qint64 began = words[0].toLongLong();
    const qint64 ended = words[1].toLongLong();
    qint64 last = began;
    int frames = 0;
    for (qsizetype i = 2; i < words.size(); ++i) {
        const qint64 at = words[i].toLongLong();
        figures.longestFreezeMs = std::max(figures.longestFreezeMs, int(at - last));
        // The check for a negative value keeps the first frame after healing; later ones do not
        // overwrite it. A negative `healedAt` means there was no partition.
        if (healedAt >= 0 && figures.newFrameAfterHealMs < 0 && at >= healedAt)
            figures.newFrameAfterHealMs = int(at - healedAt);
        last = at;
        ++frames;
    }
    // The gap up to the end counts too: with no frame at all, the freeze is the whole recording.
    figures.longestFreezeMs = std::max(figures.longestFreezeMs, int(ended - last));
    figures.framesPerSecond = ended > began ? frames * 1000.0 / double(ended - began) : 0;
    return figures;
}

// `healed` only says that there was a partition. When no frame came after it, the figure is
// printed as -1.
void print(const QString &scenario, const char *viewer, const ScreenShareViewerFigures &figures, bool healed)
{
    std::printf("NETWORK-FAULTS screen %-34s %s %5.1f decoded fps  longest freeze %5d ms", scenario.toUtf8().constData(), viewer,
                figures.framesPerSecond, figures.longestFreezeMs);
    if (healed)
        std::printf("  new frame %5d ms after healing", figures.newFrameAfterHealMs);
    std::printf("  shown: %s\n", figures.shown.isEmpty() ? "(no change)" : figures.shown.constData());
    std::fflush(stdout);
}

void runPublisher(ScreenShareController &screening, ParentCommands &commands)
{
    // The window to share, where no client window covers it; a corner of it changes at 30 fps.
    webrtc::test::PatternWindow pattern;
    // Declared after `pattern`, its parent, so it is destroyed first and the parent does not
    // delete an object on the stack.
    QWidget ticker(&pattern);
    ticker.setGeometry(0, 0, 48, 48);
    ticker.setAutoFillBackground(true);
    QTimer tick;
    int ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, &ticker, [&] {
        QPalette palette = ticker.palette();
        // Each tick turns the hue by 24 degrees, so neighbouring pictures differ clearly and the
        // colours repeat after 15 ticks, about half a second. Without the change a still window
        // would give the viewers few new frames to count.
        palette.setColor(QPalette::Window, QColor::fromHsv((++ticks * 24) % 360, 255, 255));
        ticker.setPalette(palette);
    });
    tick.start(kTickMs);
    // The clients' windows stand at (0, 0), (1280, 0) and (0, 800), each 1280 by 800, so this
    // corner of the display is the free one.
    pattern.move(1280, 840);
    pattern.show();
    ASSERT_TRUE(waitUntil([&] { return pattern.windowHandle() && pattern.windowHandle()->isExposed(); }, 10000));
    screening.prepare();
    QString sourceId;
    // The condition also does the search: it runs over the sources again until the title turns up
    // and keeps the id. If several windows have the title, the last one in the list is taken.
    ASSERT_TRUE(waitUntil([&] {
        for (const ScreenCaptureSource &source : screening.state().sources) {
            if (source.isWindow && source.name == webrtc::test::PatternWindow::kTitle)
                sourceId = source.id;
        }
        return !sourceId.isEmpty();
    }, 30000)) << "the pattern window is not among the sources";
    screening.selectSource(sourceId);
    awaitResult(screening.startSharing(false, sourceId), 60000);
    // The result of startSharing is not looked at; reaching the publishing phase is what counts as
    // success, and the error code is printed if it does not come.
    ASSERT_TRUE(waitUntil([&] { return screening.state().phase == ScreenSharePhase::publishing; }, 30000))
        << screening.state().errorCode.value_or(QString()).toStdString();
    // Said only once the share is published, so the parent can send "watch" knowing that there is
    // something to watch.
    say("entered");
    for (;;) {
        std::string command;
        // An empty string means that no command has come yet. The parent sends the publisher
        // nothing between its start and "leave", so all scenarios together must fit into these ten
        // minutes.
        ASSERT_TRUE(waitUntil([&] { return !(command = commands.next()).empty(); }, 600000));
        if (command == "viewers") {
            say("viewers " + std::to_string(screening.state().viewerCount));
        } else if (command == "leave") {
            screening.stop();
            // "left" tells the parent that the share is fully gone, with no runtime and no
            // background request, and not just that stop() was called.
            ASSERT_TRUE(waitUntil([&] { return !screening.hasRuntime() && screening.backgroundRequestCount() == 0; }, 20000));
            say("left");
            return;
        }
    }
}

void runViewer(QWidget &window, IslandHomePage &page, ScreenShareController &screening, const QString &roomId, ParentCommands &commands)
{
    // The caller has already entered the room, so this can be said at once.
    say("entered");
    QStringList messages;
    QObject::connect(&screening, &ScreenShareController::changed, &window, [&] {
        const QString message = screening.state().message.value_or(QString());
        // The signal comes for other changes of state too, so a text is added only when it differs
        // from the last one: A, A, B, A is noted as "A | B | A".
        if (!message.isEmpty() && (messages.isEmpty() || messages.last() != message))
            messages.append(message);
    });
    std::unique_ptr<FrameLog> frames;
    for (;;) {
        std::string command;
        ASSERT_TRUE(waitUntil([&] { return !(command = commands.next()).empty(); }, 600000));
        if (command == "watch") {
            // As a person watches: the screening block of the room, "观看".
            page.ready()->openPanel(IslandHudPanelKind::voiceRooms);
            // Until this text shows, this client has not yet learned of the share, and the watch
            // button may be missing or disabled.
            ASSERT_TRUE(waitUntil([&] { return blockStatus(&window, roomId) == QStringLiteral("正在放映"); }, 60000))
                << blockStatus(&window, roomId).toStdString();
            auto *watch = qobject_cast<QAbstractButton *>(shown(&window, QStringLiteral("screening-watch")));
            ASSERT_TRUE(watch && watch->isEnabled());
            watch->click();
            ASSERT_TRUE(waitUntil([&] { return screening.state().phase == ScreenSharePhase::watching; }, 60000));
            frames = std::make_unique<FrameLog>(screening);
            // More than ten frames show that the picture is moving, so the first recording does
            // not measure the start of the share.
            ASSERT_TRUE(waitUntil([&] { return frames->times.size() > 10; }, 60000)) << "no frames of the share";
            say("watching");
        } else if (command.rfind("record ", 0) == 0) {
            // A recording needs the log that "watch" creates.
            ASSERT_NE(frames, nullptr);
            messages.clear();
            frames->times.clear();
            // Wall-clock time, because the parent compares its own `healedAt` with these times
            // from another process.
            const qint64 began = QDateTime::currentMSecsSinceEpoch();
            // "record " has seven characters, so "record 8000" leaves 8000. Frames and messages
            // arrive while this event loop runs.
            runEventLoopFor(std::stoi(command.substr(7)));
            const qint64 ended = QDateTime::currentMSecsSinceEpoch();
            std::string line = "frames " + std::to_string(began) + ' ' + std::to_string(ended);
            for (const qint64 at : frames->times) {
                // Leaves out later frames, so the last gap in figuresOf cannot be negative.
                if (at <= ended)
                    line += ' ' + std::to_string(at);
            }
            // The parent takes "shown" first and "frames" second; keep this order.
            say("shown " + messages.join(QStringLiteral(" | ")).toStdString());
            say(line);
        } else if (command == "leave") {
            // Ends the listening before the share it listens to is taken down.
            frames.reset();
            screening.stop();
            ASSERT_TRUE(waitUntil([&] { return !screening.hasRuntime() && screening.backgroundRequestCount() == 0; }, 20000));
            say("left");
            return;
        }
    }
}

} // namespace

// A setting that is present but empty counts as none.
bool isScreenShareNetworkPeer()
{
    return !qEnvironmentVariableIsEmpty(kPeerSetting);
}

void runScreenShareNetworkPeer()
{
    // The words are split at single spaces, so none of them may contain one; exactly seven must
    // result.
    const QStringList setting = QString::fromLocal8Bit(qgetenv(kPeerSetting)).split(u' ');
    ASSERT_EQ(setting.size(), 7);
    const QString role = setting[0];
    const QString host = setting[1];
    const int port = setting[2].toInt();
    const QByteArray token = setting[3].toLatin1();
    QString roomId = setting[6];
    ASSERT_TRUE(chooseDefaultIsland(host, port, token, kIsland));
    if (role == QStringLiteral("pub")) {
        // Done before the client starts, so the parent gets the room early and the viewers start
        // up while the publisher still does.
        const auto room = bedControl(host, port, QStringLiteral("/__control/namespace/screen-share/screening-room"),
                                     nlohmann::json{{"islandId", kIsland.toStdString()}, {"name", "放映厅"}});
        ASSERT_TRUE(room && room->contains("roomId"));
        roomId = QString::fromStdString((*room)["roomId"].get<std::string>());
        say("room " + roomId.toStdString());
    }
    // Declared before the client that uses it, so it outlives the client.
    async::QtScheduler scheduler;
    AppContainerExtras extras;
    extras.serviceHost = host;
    AppClient client(scheduler, port, QString::fromLatin1(token), kWindow, extras);
    client.window->move(setting[4].toInt(), setting[5].toInt());
    IslandHomePage *page = readyHomeIn(*client.window, kIsland, 120000);
    ASSERT_NE(page, nullptr);
    const auto voiceRooms = client.container->read(voiceRoomsControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().isLoaded(); }, 60000));
    // Waits for the loaded room list above, then enters; only after that is the client expected to
    // become eligible for sharing or watching.
    ASSERT_TRUE(awaitResult(voiceRooms->enterRoom(roomId), 120000));
    const auto screening = client.container->read(screenShareControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return screening->state().isEligible(); }, 60000));
    ParentCommands commands;
    if (role == QStringLiteral("pub"))
        runPublisher(*screening, commands);
    else
        runViewer(*client.window, *page, *screening, roomId, commands);
}

void runScreenShareNetwork(const std::vector<ScreenShareNetworkScenario> &scenarios, const QString &peerFilter,
                           std::vector<ScreenShareNetworkResult> &results)
{
    const QStringList hosts{QStringLiteral("svc"), QStringLiteral("pub"), QStringLiteral("v1"), QStringLiteral("v2")};
    NetworkBed bed(hosts, kBedLimitSeconds);
    ASSERT_TRUE(bed.isUp()) << bed.startupError().toStdString();
    {
        // This block ends the clients and then the service, in reverse order of declaration,
        // before the processes on the hosts are counted below.
        LocalService::Options options;
        options.host = bed.address(QStringLiteral("svc"));
        options.launcher = bed.launcher(QStringLiteral("svc"));
        LocalService service(options);
        ASSERT_TRUE(service.isRunning()) << service.startupError().toStdString();
        const QString at = options.host + u' ' + QString::number(service.port()) + u' ';
        const QString setting = QString::fromLatin1(kPeerSetting);
        BedPeer publisher(kMarker);
        BedPeer first(kMarker);
        BedPeer second(kMarker);
        publisher.start(bed.launcher(QStringLiteral("pub")), setting,
                        QStringLiteral("pub ") + at + QString::fromLatin1(LocalService::sampleToken) + QStringLiteral(" 0 800 -"), peerFilter);
        const std::optional<QByteArray> room = publisher.take("room", 120000);
        ASSERT_TRUE(room.has_value()) << "the publisher made no screening room";
        const QString roomId = QString::fromLatin1(*room);
        first.start(bed.launcher(QStringLiteral("v1")), setting, QStringLiteral("v1 ") + at + QStringLiteral("vantrel-third-token 1280 0 ") + roomId,
                    peerFilter);
        second.start(bed.launcher(QStringLiteral("v2")), setting, QStringLiteral("v2 ") + at + QStringLiteral("vantrel-second-token 0 0 ") + roomId,
                     peerFilter);
        ASSERT_TRUE(publisher.take("entered", 240000).has_value()) << "the publisher does not share";
        ASSERT_TRUE(first.take("entered", 240000).has_value()) << "viewer 1 did not enter the room";
        ASSERT_TRUE(second.take("entered", 240000).has_value()) << "viewer 2 did not enter the room";
        // Both commands go out before either answer is awaited, so the viewers join side by side.
        first.command("watch");
        second.command("watch");
        ASSERT_TRUE(first.take("watching", 120000).has_value()) << "viewer 1 does not watch";
        ASSERT_TRUE(second.take("watching", 120000).has_value()) << "viewer 2 does not watch";
        for (const ScreenShareNetworkScenario &scenario : scenarios) {
            if (scenario.delayMs > 0) {
                ASSERT_TRUE(bed.setDelay(scenario.host, scenario.delayMs, 0));
            }
            ASSERT_TRUE(bed.setLoss(scenario.host, scenario.lossPercent));
            // Gives the changed link 1.5 s to take effect, so the change itself is not in the
            // recording.
            runEventLoopFor(1500);
            // Sent back to back so both recordings cover the same stretch of time, which makes the
            // viewers comparable.
            first.command("record " + std::to_string(scenario.recordMs));
            second.command("record " + std::to_string(scenario.recordMs));
            qint64 healedAt = -1;
            if (scenario.partitionMs > 0) {
                // The partition must end inside the recording to be measured: with 8000 ms
                // recorded and 3000 ms of partition, healing comes after about 5 s and leaves 3 s.
                // If the recording ends first, newFrameAfterHealMs stays -1.
                runEventLoopFor(2000);
                ASSERT_TRUE(bed.partition(scenario.host));
                runEventLoopFor(scenario.partitionMs);
                ASSERT_TRUE(bed.heal(scenario.host));
                healedAt = QDateTime::currentMSecsSinceEpoch();
            }
            ScreenShareNetworkResult result;
            result.scenario = scenario.name;
            // A missing "shown" only leaves a note in the result, while a missing "frames" stops
            // the run below.
            const QByteArray shownAtFirst = first.take("shown", scenario.recordMs + 20000).value_or("(no answer)");
            const QByteArray framesAtFirst = first.take("frames", 5000).value_or(QByteArray());
            const QByteArray shownAtSecond = second.take("shown", scenario.recordMs + 20000).value_or("(no answer)");
            const QByteArray framesAtSecond = second.take("frames", 5000).value_or(QByteArray());
            ASSERT_FALSE(framesAtFirst.isEmpty() || framesAtSecond.isEmpty()) << "no recording at a viewer";
            // Both viewers are measured against the same healing time, also the one whose link had
            // no fault.
            result.first = figuresOf(framesAtFirst, healedAt);
            result.first.shown = shownAtFirst;
            result.second = figuresOf(framesAtSecond, healedAt);
            result.second.shown = shownAtSecond;
            print(scenario.name, "viewer 1", result.first, healedAt >= 0);
            print(scenario.name, "viewer 2", result.second, healedAt >= 0);
            results.push_back(result);
            // The next scenario may name another host, so this one must not keep its loss.
            ASSERT_TRUE(bed.setLoss(scenario.host, 0));
        }
        // The viewers leave while the share still runs, and the publisher goes last. EXPECT is
        // used from here on, so one failure does not skip the remaining checks and the teardown.
        first.command("leave");
        second.command("leave");
        EXPECT_TRUE(first.take("left", 30000).has_value());
        EXPECT_TRUE(second.take("left", 30000).has_value());
        publisher.command("leave");
        EXPECT_TRUE(publisher.take("left", 30000).has_value());
        EXPECT_TRUE(first.endedCleanly(30000)) << "viewer 1";
        EXPECT_TRUE(second.endedCleanly(30000)) << "viewer 2";
        EXPECT_TRUE(publisher.endedCleanly(30000)) << "the publisher";
    }
    // The clients and the service have ended: nothing runs on the hosts.
    for (const QString &host : hosts)
        EXPECT_EQ(bed.runningProcesses(host), 0) << host.toStdString();
    bed.tearDown();
    EXPECT_TRUE(bed.namespaces().isEmpty()) << bed.namespaces().join(u' ').toStdString();
}

} // namespace vantrel::test
