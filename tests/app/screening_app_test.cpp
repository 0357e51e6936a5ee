// Three client processes in one screening room of 云桥屿 on a private Xvfb display: the owner's
// (this test's, the sharer) and two watchers', each a process of its own on the same display.
// The sharer opens the source dialog from the screening block, finds the real list of the
// display's screens and windows, picks a window painted in four known colours and shares it; each
// watcher watches from its screening block and finds those colours in the frame its player
// shows, switches the player to fullscreen and back, mutes and unmutes the shared sound and sets
// its volume on the slider; one watcher leaves and the other keeps watching; the sharer stops and
// the other's player closes, its block reading why. Screenshots of every step go to the build's screens folder.
// The room's other members, their screening blocks open, are offered the share within 2 s of its
// start and told of its end as quickly; and the sample island has a screening room to share in.

#include "base/async/qt_scheduler.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/island_home/presentation/island_scene_host.h"
#include "features/island_home/controllers/island_scene_idle_life.h"
#include "features/island_home/presentation/island_voice_panels.h"
#include "features/island_presence/controllers/island_co_presence_controller_provider.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_scene_model/game/vantrel_island_game.h"
#include "features/island_scene/shell/island_scene_frame_scheduler.h"
#include "features/island_scene/shell/island_scene_shell_session.h"
#include "features/island_scene_model/providers/island_scene_clock_provider.h"
#include "features/diagnostics/presentation/diagnostics_page.h"
#include "features/screen_sharing/presentation/screening_assistance_settings.h"
#include "core/routing/app_routes.h"
#include "core/routing/vantrel_router.h"
#include "features/screen_sharing/controllers/screen_share_controller.h"
#include "features/screen_sharing/presentation/screening_source_dialog.h"
#include "features/screen_sharing/presentation/screen_share_player.h"
#include "features/screen_sharing/presentation/screening_player_controls.h"
#include "features/screen_sharing/presentation/screening_view_overlay.h"
#include "features/screen_sharing/screen_share_controller_providers.h"
#include "features/voice_rooms/presentation/screening_room_panel.h"
#include "features/voice_rooms/voice_rooms_providers.h"
#include "features/voice_rooms/controllers/voice_rooms_controller.h"
#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_slider.h"
#include "design/widgets/vantrel_text.h"
#include "pattern_window.h"
#include "platform/webrtc/media_stream.h"
#include "platform/webrtc/video_frame.h"
#include "platform/webrtc/video_renderer.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/fast_forward_scheduler.h"
#include "support/parent_commands.h"
#include "support/test_paths.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QScrollArea>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using vantrel::test::awaitResult;
using vantrel::test::waitUntil;
using webrtc::test::kQuadrants;
using webrtc::test::PatternWindow;

const QString kIsland = QStringLiteral("isl_yunqiao_0002");
constexpr const char *kWatcherPort = "VANTREL_SCREENING_WATCHER_PORT";
constexpr const char *kWatcherToken = "VANTREL_SCREENING_WATCHER_TOKEN";
constexpr const char *kWatcherRoom = "VANTREL_SCREENING_WATCHER_ROOM";
constexpr const char *kWatcherName = "VANTREL_SCREENING_WATCHER_NAME";
constexpr const char *kWatcherX = "VANTREL_SCREENING_WATCHER_X";
constexpr qint64 kAnnouncedWithinMs = 2000;
constexpr const char *kThirdToken = "vantrel-third-token";
constexpr const char *kSecondToken = "vantrel-second-token";
const QSize kWindow(1280, 800);

void say(const std::string &line)
{
    std::printf("SCREENING %s\n", line.c_str());
    std::fflush(stdout);
}

template <typename T = QWidget>
T *byName(QWidget *root, const QString &name)
{
    if (!root)
        return nullptr;
    for (T *found : root->findChildren<T *>(name)) {
        if (found->isVisible())
            return found;
    }
    return nullptr;
}

bool press(QWidget *root, const QString &key)
{
    auto *button = byName<QAbstractButton>(root, key);
    if (!button || !button->isEnabled())
        return false;
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    return true;
}

// Whether the frame shows the pattern: each quadrant's centre in its colour.
bool showsPattern(const QImage &frame)
{
    if (frame.isNull())
        return false;
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        const QPoint at = webrtc::test::quadrantCentre(frame.rect(), quadrant);
        const QColor seen = frame.pixelColor(at);
        const QColor expected = kQuadrants[quadrant];
        if (std::abs(seen.red() - expected.red()) > 48 || std::abs(seen.green() - expected.green()) > 48
            || std::abs(seen.blue() - expected.blue()) > 48)
            return false;
    }
    return true;
}

void savePicture(QWidget &window, const QString &name)
{
    window.grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/") + name);
}

QString statusOf(QWidget *root, const QString &roomId)
{
    auto *panel = byName<ScreeningRoomPanel>(root, QStringLiteral("screening-room-panel-") + roomId);
    auto *status = panel ? byName<VantrelText>(panel, QStringLiteral("screening-status")) : nullptr;
    return status ? status->text() : QString();
}

// A watcher: the member of the token enters the room, then does what the parent asks: "watch",
// "modes" (fullscreen and back, mute and unmute, the volume slider), "check" (still showing the pattern),
// "slow" (the watcher falls behind: 150 ms of its UI thread go with every decoded frame), "rate <label>"
// (the frames its player presented per second over 3 s), "leave", "ended" (its player closed after
// the share ended), "offer" (its block open before the share starts, says when it first offers to
// watch it), "cleared" (says when its open block no longer does). Skipped in ordinary runs.
TEST(ScreeningWatcher, WatchesTheShareOfTheRoom)
{
    const QByteArray port = qgetenv(kWatcherPort);
    if (port.isEmpty())
        GTEST_SKIP() << "run by ScreeningAppTest.ThreeClientsShareAWindowAndWatchItLive";
    const QString roomId = QString::fromUtf8(qgetenv(kWatcherRoom));
    const std::string name = qgetenv(kWatcherName).toStdString();
    async::QtScheduler scheduler;
    // The island's scene runs on a clock of its own that the test can move on; the rest of the
    // client keeps to real time.
    vantrel::test::FastForwardScheduler sceneClock;
    vantrel::test::AppContainerExtras extras;
    extras.overrides.push_back(islandSceneClockProvider.overrideWith([&sceneClock](providers::Ref &) {
        return std::shared_ptr<async::Scheduler>(&sceneClock, [](async::Scheduler *) {});
    }));
    vantrel::test::AppClient client(scheduler, port.toInt(), QString::fromUtf8(qgetenv(kWatcherToken)), kWindow, extras);
    client.window->move(qgetenv(kWatcherX).toInt(), 0);
    IslandHomePage *page = vantrel::test::readyHomeIn(*client.window, kIsland, 120000);
    ASSERT_NE(page, nullptr);
    const auto voiceRooms = client.container->read(voiceRoomsControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().isLoaded(); }, 60000));
    ASSERT_TRUE(awaitResult(voiceRooms->enterRoom(roomId), 120000));
    const auto screening = client.container->read(screenShareControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return screening->state().isEligible(); }, 60000));
    say(name + " entered");
    QWidget *window = client.window.get();
    async::Subscription slowed;
    vantrel::test::ParentCommands commands;
    for (;;) {
        std::string command;
        ASSERT_TRUE(waitUntil([&] { return !(command = commands.next()).empty(); }, 600000));
        if (command == "watch") {
            page->ready()->openPanel(IslandHudPanelKind::voiceRooms);
            // The block prepares itself when it first shows: the share of the room appears.
            ASSERT_TRUE(waitUntil([&] { return statusOf(window, roomId) == QStringLiteral("正在放映"); }, 60000))
                << statusOf(window, roomId).toStdString();
            QTest::qWait(300);
            savePicture(*window, QString::fromStdString("screening_" + name + "_live_share.png"));
            ASSERT_TRUE(press(window, QStringLiteral("screening-watch")));
            auto *overlay = byName<ScreeningViewOverlay>(window, QStringLiteral("screening-view-overlay"));
            // The player opens at once on its waiting mask, the badge turning, until the first frames.
            if (!screening->state().playerReady) {
                savePicture(*window, QString::fromStdString("screening_" + name + "_connecting.png"));
            }
            ASSERT_TRUE(waitUntil([&] { return screening->state().phase == ScreenSharePhase::watching; }, 60000));
            ASSERT_TRUE(waitUntil([&] { return screening->renderer() && showsPattern(screening->renderer()->currentFrame()); }, 60000));
            overlay = byName<ScreeningViewOverlay>(window, QStringLiteral("screening-view-overlay"));
            ASSERT_NE(overlay, nullptr);
            EXPECT_TRUE(overlay->showsPlayer());
            // The floating window is wide enough for labelled controls.
            EXPECT_TRUE(overlay->controls()->isLabelled());
            // A new frame repaints the player alone: the island under it, standing still on its
            // clock, is not drawn again with every frame of the share. The controls over the
            // picture are drawn with it, each with one painter (a second one on the window's
            // backing store fails). Before any grab of the window: the controls' fade keeps the
            // picture a grab made of them and draws that until they change.
            {
                auto *shell = window->findChild<IslandSceneShell *>();
                ASSERT_NE(shell, nullptr);
                static QStringList *painterWarnings = nullptr;
                QStringList warnings;
                painterWarnings = &warnings;
                const QtMessageHandler previous = qInstallMessageHandler(
                    [](QtMsgType, const QMessageLogContext &, const QString &text) {
                        if (text.contains(QLatin1String("QPainter")))
                            painterWarnings->append(text);
                    });
                const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
                const quint64 shown = screening->renderer()->presentedFrames();
                const int painted = shell->paintedFrames();
                ASSERT_TRUE(waitUntil([&] { return screening->renderer()->presentedFrames() >= shown + 20; }, 20000));
                EXPECT_LT(shell->paintedFrames() - painted, 10) << "scene drawn with the share's frames";
                EXPECT_TRUE(warnings.isEmpty()) << warnings.size() << " painter warnings, the first: "
                                                << warnings.value(0).toStdString();
                window->screen()->grabWindow(window->winId()).save(vantrel::test::outputDir(QStringLiteral("screens"))
                                                                   + QString::fromStdString("/screening_" + name + "_floating_on_screen.png"));
            }
            savePicture(*window, QString::fromStdString("screening_" + name + "_floating.png"));
            say(name + " watching");
        } else if (command == "modes") {
            ASSERT_TRUE(press(window, QStringLiteral("screening-fullscreen-toggle")));
            auto *overlay = byName<ScreeningViewOverlay>(window, QStringLiteral("screening-view-overlay"));
            ASSERT_TRUE(waitUntil([&] { return overlay && overlay->isFullscreen() && overlay->size() == page->ready()->size(); }, 10000));
            EXPECT_TRUE(waitUntil([&] { return page->ready()->screeningFullscreen(); }, 5000));
            QTest::qWait(300);
            savePicture(*window, QString::fromStdString("screening_" + name + "_fullscreen.png"));
            // Without activity the fullscreen controls fade out after 3 s; a move brings them back.
            ASSERT_TRUE(waitUntil([&] { return !overlay->controlsVisible(); }, 8000));
            QTest::qWait(400);
            savePicture(*window, QString::fromStdString("screening_" + name + "_fullscreen_quiet.png"));
            {
                QWidget *surface = overlay->player();
                const QPointF at = QRectF(surface->rect()).center();
                QMouseEvent move(QEvent::MouseMove, at, surface->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(surface, &move);
            }
            ASSERT_TRUE(waitUntil([&] { return overlay->controlsVisible(); }, 5000));
            // Watched full screen, the island behind stands still: over 30 s of the scene's time
            // its scene steps no frame and the idle life does not walk the member's avatar.
            auto *shell = window->findChild<IslandSceneShell *>();
            ASSERT_NE(shell, nullptr);
            auto *host = window->findChild<IslandSceneHost *>();
            ASSERT_NE(host, nullptr);
            EXPECT_TRUE(waitUntil([&] { return shell->session().config().framesSuspended; }, 5000));
            EXPECT_TRUE(waitUntil([&] {
                const auto &game = shell->session().game();
                return game && game->isEnginePaused();
            }, 5000)) << "the scene's frame loop stands still";
            const auto coPresence = client.container->read(islandCoPresenceControllerProvider(kIsland));
            const auto ownPosition = [&]() -> std::optional<IslandCoPresencePoint> {
                const IslandCoPresenceState &state = coPresence->state();
                const IslandCoPresenceMember *own = state.selfUserId ? state.membersByUserId.find(*state.selfUserId) : nullptr;
                return own ? own->position : std::nullopt;
            };
            IslandSceneFrameScheduler *frames = shell->session().frameScheduler();
            ASSERT_NE(frames, nullptr);
            // 30 s of the scene's clock in steps of 100 ms, each drawn before the next.
            const auto thirtySeconds = [&] {
                for (int i = 0; i < 300; ++i) {
                    sceneClock.advance(std::chrono::milliseconds(100));
                    QTest::qWait(5);
                }
            };
            const std::optional<IslandCoPresencePoint> placed = ownPosition();
            std::int64_t stepped = frames->sequence();
            const qint64 walked = host->idleLife().idleStep();
            thirtySeconds();
            EXPECT_EQ(frames->sequence(), stepped) << "no scene frame while the share covers the island";
            EXPECT_EQ(ownPosition(), placed) << "the avatar stays where it was";
            EXPECT_EQ(host->idleLife().idleStep(), walked) << "the idle life does not walk the avatar";
            EXPECT_FALSE(host->idleLife().isArmed());
            // Escape collapses the fullscreen player; on the same clock the scene steps again and
            // the idle life walks the avatar once it was left alone for 20 s.
            QTest::keyClick(overlay, Qt::Key_Escape);
            ASSERT_TRUE(waitUntil([&] { return !overlay->isFullscreen() && overlay->width() <= 400; }, 10000));
            EXPECT_TRUE(waitUntil([&] { return !shell->session().config().framesSuspended; }, 5000));
            // The idle life walks only while the member looks at the island: the window has the focus.
            window->activateWindow();
            waitUntil([&] { return window->isActiveWindow(); }, 2000);
            EXPECT_TRUE(waitUntil([&] { return host->idleLife().canIdle(); }, 10000))
                << "the idle life may walk again: looking " << host->idleLife().isLooking();
            stepped = frames->sequence();
            thirtySeconds();
            EXPECT_GT(frames->sequence(), stepped + 10) << "the scene steps on the test's clock";
            EXPECT_GT(host->idleLife().idleStep(), walked)
                << "the idle life walks the avatar: looking " << host->idleLife().isLooking() << ", can idle "
                << host->idleLife().canIdle();
            // Fullscreen again: the mouse's back button collapses the player first.
            QTest::mouseMove(overlay, overlay->rect().center());
            ASSERT_TRUE(waitUntil([&] { return press(window, QStringLiteral("screening-fullscreen-toggle")); }, 5000));
            ASSERT_TRUE(waitUntil([&] { return overlay->isFullscreen() && page->ready()->screeningFullscreen(); }, 10000));
            QTest::mousePress(overlay, Qt::BackButton, {}, overlay->rect().center());
            QTest::mouseRelease(overlay, Qt::BackButton, {}, overlay->rect().center());
            ASSERT_TRUE(waitUntil([&] { return !overlay->isFullscreen() && overlay->width() <= 400; }, 10000))
                << "back collapses the fullscreen player";
            // "共享声音" opens its menu over the picture, which keeps the controls engaged.
            QTest::mouseMove(overlay, overlay->rect().center());
            ASSERT_TRUE(waitUntil([&] { return press(window, QStringLiteral("screening-volume-menu")); }, 5000));
            ASSERT_TRUE(waitUntil([&] { return byName(window, QStringLiteral("screening-volume-panel")) != nullptr; }, 5000));
            EXPECT_TRUE(overlay->controlsEngaged());
            QTest::qWait(300);
            savePicture(*window, QString::fromStdString("screening_" + name + "_volume_menu.png"));
            ASSERT_TRUE(waitUntil([&] { return press(window, QStringLiteral("screening-mute-toggle")); }, 5000));
            EXPECT_TRUE(waitUntil([&] { return screening->state().volume == 0; }, 5000));
            QTest::qWait(200);
            savePicture(*window, QString::fromStdString("screening_" + name + "_muted.png"));
            ASSERT_TRUE(press(window, QStringLiteral("screening-mute-toggle")));
            EXPECT_TRUE(waitUntil([&] { return screening->state().volume == 1.0; }, 5000));
            // A click on the slider's 40 % sets the volume there, and the menu reads it.
            auto *slider = byName<VantrelSlider>(window, QStringLiteral("screening-volume-slider"));
            ASSERT_NE(slider, nullptr);
            QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->xFor(0.4), slider->height() / 2));
            EXPECT_TRUE(waitUntil([&] { return std::abs(screening->state().volume - 0.4) < 0.02; }, 5000))
                << screening->state().volume;
            auto *percent = byName<VantrelText>(window, QStringLiteral("screening-volume-percent"));
            EXPECT_TRUE(percent && waitUntil([&] { return percent->text() == QStringLiteral("40%"); }, 5000));
            say(name + " modes " + std::to_string(int(std::lround(screening->state().volume * 100))));
        } else if (command == "check") {
            // Frames of the new key keep coming; the recovery the key change opened ends within
            // its 10 s window with the player watching again.
            const quint64 before = screening->renderer()->presentedFrames();
            const bool moving = waitUntil([&] { return screening->renderer()->presentedFrames() > before + 5; }, 20000);
            const bool pattern = showsPattern(screening->renderer()->currentFrame());
            const bool watching = waitUntil([&] { return screening->state().phase == ScreenSharePhase::watching; }, 20000);
            say(name + " check " + (moving ? "moving " : "still ") + (pattern ? "pattern " : "other ")
                + (watching ? "watching" : std::to_string(int(screening->state().phase))));
        } else if (command == "slow") {
            const auto tracks = screening->renderer()->source()->tracksOf(webrtc::MediaKind::video);
            ASSERT_FALSE(tracks.isEmpty());
            slowed = tracks.first()->listenFrames([](const webrtc::VideoFrame &) { std::this_thread::sleep_for(std::chrono::milliseconds(150)); });
            say(name + " slowed");
        } else if (command.rfind("rate ", 0) == 0) {
            const quint64 before = screening->renderer()->presentedFrames();
            waitUntil([] { return false; }, 3000);
            const quint64 presented = screening->renderer()->presentedFrames() - before;
            say(name + " " + command.substr(5) + " " + std::to_string(static_cast<int>(std::lround(presented / 3.0))));
        } else if (command == "leave") {
            slowed.cancel();
            ASSERT_TRUE(press(window, QStringLiteral("screening-player-exit")));
            ASSERT_TRUE(waitUntil([&] { return !screening->state().isWatching && !screening->hasRuntime(); }, 10000));
            ASSERT_TRUE(waitUntil([&] { return screening->state().phase == ScreenSharePhase::idle; }, 10000))
                << "stop stuck in phase " << int(screening->state().phase);
            // The leave went out in the background; the process lives until it is answered.
            EXPECT_TRUE(waitUntil([&] { return screening->backgroundRequestCount() == 0; }, 10000));
            say(name + " left");
            return;
        } else if (command == "offer") {
            page->ready()->openPanel(IslandHudPanelKind::voiceRooms);
            ASSERT_TRUE(waitUntil([&] { return statusOf(window, roomId) == QStringLiteral("暂无分享"); }, 60000))
                << statusOf(window, roomId).toStdString();
            say(name + " idle");
            // Nobody presses refresh: the block hears of the share by itself.
            ASSERT_TRUE(waitUntil([&] {
                return statusOf(window, roomId) == QStringLiteral("正在放映")
                       && byName<QAbstractButton>(window, QStringLiteral("screening-watch"))
                       && byName<QAbstractButton>(window, QStringLiteral("screening-watch"))->isEnabled();
            }, 60000)) << statusOf(window, roomId).toStdString();
            const qint64 seen = QDateTime::currentMSecsSinceEpoch();
            QTest::qWait(300);
            savePicture(*window, QString::fromStdString("screening_" + name + "_offered.png"));
            say(name + " offered " + std::to_string(seen));
        } else if (command == "cleared") {
            ASSERT_TRUE(waitUntil([&] { return statusOf(window, roomId) == QStringLiteral("暂无分享"); }, 60000))
                << statusOf(window, roomId).toStdString();
            const qint64 seen = QDateTime::currentMSecsSinceEpoch();
            say(name + " cleared " + std::to_string(seen));
            return;
        } else if (command == "ended") {
            // The player stays on its failure mask, with "重试观看" and "关闭", until it is closed.
            auto *overlay = byName<ScreeningViewOverlay>(window, QStringLiteral("screening-view-overlay"));
            const bool failed = waitUntil([&] { return screening->state().phase == ScreenSharePhase::failed; }, 20000);
            const QString message = screening->state().message.value_or(QString());
            const bool masked = overlay && overlay->showsPlayer() && byName(window, QStringLiteral("screening-retry-watch"))
                && byName(window, QStringLiteral("screening-pending-close"));
            QTest::qWait(400);
            savePicture(*window, QString::fromStdString("screening_" + name + "_failed_mask.png"));
            if (masked) {
                EXPECT_TRUE(press(window, QStringLiteral("screening-pending-close")));
            }
            const bool closed = masked && waitUntil([&] { return !overlay->showsPlayer(); }, 20000);
            // The block, opened again, prepares afresh: the room has no share any more.
            page->ready()->openPanel(IslandHudPanelKind::voiceRooms);
            QString status;
            waitUntil([&] { return (status = statusOf(window, roomId)) == QStringLiteral("暂无分享"); }, 20000);
            QTest::qWait(200);
            savePicture(*window, QString::fromStdString("screening_" + name + "_ended.png"));
            say(name + " ended " + (closed ? "closed " : "open ") + (failed ? message.toStdString() : std::string("not failed")) + " "
                + status.toStdString());
            return;
        }
    }
}

class ScreeningAppTest : public vantrel::test::AppServiceTest {
protected:
    struct Watcher {
        std::string name;
        std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
        QByteArray said;

        void command(const char *line)
        {
            process->write(line);
            process->write("\n");
        }
        bool heard(const std::string &line, int timeoutMs = 120000)
        {
            return waitUntil([&] { return said.contains(QByteArray::fromStdString("SCREENING " + name + " " + line)); }, timeoutMs);
        }
        // Whether the process has ended within `timeoutMs`: waitForFinished alone is false for a
        // process whose end the event loop already took, as every wait of the test runs it.
        bool exited(int timeoutMs = 30000)
        {
            return process->state() == QProcess::NotRunning || process->waitForFinished(timeoutMs);
        }
        [[nodiscard]] QByteArray after(const std::string &line) const
        {
            const QByteArray marker = QByteArray::fromStdString("SCREENING " + name + " " + line);
            const auto at = said.indexOf(marker);
            return at < 0 ? QByteArray() : said.mid(at + marker.size()).split('\n').first().trimmed();
        }
    };

    void startWatcher(Watcher &watcher, const char *token, const QString &roomId, int x)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kWatcherPort), QString::number(service().port()));
        environment.insert(QString::fromLatin1(kWatcherToken), QString::fromLatin1(token));
        environment.insert(QString::fromLatin1(kWatcherRoom), roomId);
        environment.insert(QString::fromLatin1(kWatcherName), QString::fromStdString(watcher.name));
        environment.insert(QString::fromLatin1(kWatcherX), QString::number(x));
        watcher.process->setProcessEnvironment(environment);
        QObject::connect(watcher.process.get(), &QProcess::readyReadStandardOutput, watcher.process.get(),
                         [&watcher] { watcher.said += watcher.process->readAllStandardOutput(); });
        watcher.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        watcher.process->start(QCoreApplication::applicationFilePath(),
                               {QStringLiteral("--gtest_filter=ScreeningWatcher.WatchesTheShareOfTheRoom")});
        ASSERT_TRUE(watcher.process->waitForStarted(10000));
    }
    // Shares the pattern window as a person does: the block's "分享屏幕", the source dialog with
    // the display's real screens and windows, the window, "开始分享". True once publishing.
    bool sharePattern(ScreenShareController &screening, const QString &dialogShot)
    {
        if (!press(window.get(), QStringLiteral("screening-share"))) {
            ADD_FAILURE() << "no share button";
            return false;
        }
        ScreeningSourceDialog *dialog = nullptr;
        if (!waitUntil([&] { return (dialog = window->findChild<ScreeningSourceDialog *>()) && dialog->isVisible(); }, 10000)
            || !waitUntil([&] { return byName(dialog, QStringLiteral("screening-source-empty")) == nullptr
                                       && !screening.state().sources.isEmpty(); }, 20000)) {
            ADD_FAILURE() << "no source dialog with sources";
            return false;
        }
        const auto sources = screening.state().sources;
        const auto found = std::find_if(sources.begin(), sources.end(),
                                        [](const ScreenCaptureSource &s) { return s.isWindow && s.name == PatternWindow::kTitle; });
        // The display's screen, named as a localised desktop names it.
        EXPECT_TRUE(std::any_of(sources.begin(), sources.end(), [](const ScreenCaptureSource &s) {
            return !s.isWindow && s.name == QStringLiteral("屏幕 1");
        })) << "the display's screen is listed as 屏幕 1";
        QWidget *tile = found == sources.end() ? nullptr : byName(dialog, QStringLiteral("screening-source-") + found->id);
        if (!tile) {
            ADD_FAILURE() << "the pattern window is listed";
            return false;
        }
        QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
        if (!waitUntil([&] { return dialog->shownSelection() == found->id; }, 5000)) {
            ADD_FAILURE() << "the window is chosen";
            return false;
        }
        settle(200);
        screenShot(dialogShot);
        if (!press(dialog, QStringLiteral("screening-source-start"))) {
            ADD_FAILURE() << "no start button";
            return false;
        }
        const bool publishing = waitUntil([&] { return screening.state().phase == ScreenSharePhase::publishing; }, 30000);
        EXPECT_TRUE(publishing) << screening.state().errorCode.value_or(QString()).toStdString();
        return publishing;
    }

    // The sample island made the default island of its three members, and a screening room on it.
    QString screeningRoomOfThree()
    {
        for (const char *token : {vantrel::test::LocalService::sampleToken, kThirdToken, kSecondToken}) {
            makeDefault(token);
        }
        return QString::fromStdString(
            service()
                .control("POST", QStringLiteral("/__control/namespace/screen-share/screening-room"),
                         nlohmann::json{{"islandId", kIsland.toStdString()}, {"name", "放映厅"}})["roomId"]
                .get<std::string>());
    }

    static void stopWatchers(std::initializer_list<Watcher *> watchers)
    {
        for (Watcher *watcher : watchers) {
            if (watcher->process->state() != QProcess::NotRunning) {
                watcher->process->terminate();
                if (!watcher->process->waitForFinished(10000))
                    watcher->process->kill();
            }
        }
    }

    void makeDefault(const char *token)
    {
        const auto defaulted = service().send("PATCH", QStringLiteral("/users/me/default-island"),
                                              QByteArray(R"({"islandId":")") + kIsland.toUtf8() + "\"}",
                                              {{"Authorization", QByteArray("Bearer ") + token}, {"Content-Type", "application/json"}});
        ASSERT_EQ(defaulted.status, 200) << defaulted.body.toStdString();
    }
};

TEST_F(ScreeningAppTest, ThreeClientsShareAWindowAndWatchItLive)
{
    const QString roomId = screeningRoomOfThree();
    Watcher first{"first"};
    Watcher second{"second"};
    startWatcher(first, kThirdToken, roomId, 1280);
    startWatcher(second, kSecondToken, roomId, 0);
    const auto stop = qScopeGuard([&] { stopWatchers({&first, &second}); });

    // The window to share, where no client window covers it.
    PatternWindow pattern;
    // A corner of the window moves at 30 frames a second, away from the quadrants' centres.
    QWidget ticker(&pattern);
    ticker.setGeometry(0, 0, 48, 48);
    ticker.setAutoFillBackground(true);
    QTimer tick;
    int ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, &ticker, [&] {
        QPalette palette = ticker.palette();
        palette.setColor(QPalette::Window, QColor::fromHsv((++ticks * 24) % 360, 255, 255));
        ticker.setPalette(palette);
    });
    tick.start(33);
    pattern.move(1280, 840);
    pattern.show();
    ASSERT_TRUE(waitUntil([&] { return pattern.windowHandle() && pattern.windowHandle()->isExposed(); }, 10000));

    startAs(vantrel::test::LocalService::sampleToken, kWindow);
    window->move(0, 800);
    IslandHomePage *page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    const auto voiceRooms = container->read(voiceRoomsControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().isLoaded(); }, 30000));
    ASSERT_TRUE(awaitResult(voiceRooms->enterRoom(roomId), 60000));
    const auto screening = container->read(screenShareControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return screening->state().isEligible(); }, 30000));
    for (Watcher *watcher : {&first, &second}) {
        ASSERT_TRUE(watcher->heard("entered")) << watcher->said.toStdString();
    }

    // The screening block, then the source dialog with the display's real screens and windows.
    page->ready()->openPanel(IslandHudPanelKind::voiceRooms);
    ASSERT_TRUE(waitUntil([&] { return statusOf(window.get(), roomId) == QStringLiteral("暂无分享"); }, 30000))
        << statusOf(window.get(), roomId).toStdString();
    settle(300);
    screenShot(QStringLiteral("screening_panel_idle.png"));
    ASSERT_TRUE(sharePattern(*screening, QStringLiteral("screening_source_dialog.png")));
    auto *overlay = byName<ScreeningViewOverlay>(window.get(), QStringLiteral("screening-view-overlay"));
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->showsBar());

    // Both watchers watch; each sees the four colours in its player.
    for (Watcher *watcher : {&first, &second}) {
        watcher->command("watch");
    }
    for (Watcher *watcher : {&first, &second}) {
        ASSERT_TRUE(watcher->heard("watching")) << watcher->said.toStdString();
    }
    ASSERT_TRUE(waitUntil([&] { return screening->state().viewerCount == 2; }, 20000));
    if (page->ready()->selectedKind() != IslandHudPanelKind::voiceRooms) {
        page->ready()->openPanel(IslandHudPanelKind::voiceRooms);
    }
    ASSERT_TRUE(waitUntil([&] { return statusOf(window.get(), roomId) == QStringLiteral("你正在分享"); }, 10000));
    settle(300);
    screenShot(QStringLiteral("screening_panel_sharing.png"));
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto texts = overlay->findChildren<VantrelText *>();
            return std::any_of(texts.begin(), texts.end(), [](const VantrelText *text) {
                return text->isVisible() && text->text() == QStringLiteral("正在共享 · 2/4 位观看");
            });
        },
        10000));
    for (Watcher *watcher : {&first, &second}) {
        watcher->command("modes");
        ASSERT_TRUE(watcher->heard("modes 40")) << watcher->said.toStdString();
    }

    // One watcher falls behind; the other keeps its frame rate.
    for (Watcher *watcher : {&first, &second}) {
        watcher->command("rate steady");
    }
    ASSERT_TRUE(first.heard("steady") && second.heard("steady")) << first.said.toStdString() << second.said.toStdString();
    first.command("slow");
    ASSERT_TRUE(first.heard("slowed")) << first.said.toStdString();
    for (Watcher *watcher : {&first, &second}) {
        watcher->command("rate behind");
    }
    ASSERT_TRUE(first.heard("behind") && second.heard("behind")) << first.said.toStdString() << second.said.toStdString();
    const int steady = second.after("steady").toInt();
    std::printf("presented frames per second: %s %s steady, %s %s behind\n", first.after("steady").constData(),
                second.after("steady").constData(), first.after("behind").constData(), second.after("behind").constData());
    EXPECT_GE(steady, 10) << second.said.toStdString();
    EXPECT_LE(first.after("behind").toInt(), 7) << first.said.toStdString();
    EXPECT_GE(second.after("behind").toInt(), steady * 3 / 4) << second.said.toStdString();

    // One leaves; the other keeps watching.
    first.command("leave");
    ASSERT_TRUE(first.heard("left")) << first.said.toStdString();
    ASSERT_TRUE(waitUntil([&] { return screening->state().viewerCount == 1; }, 20000))
        << service().control("POST", QStringLiteral("/__control/namespace/screen-share/state"), nlohmann::json::object()).dump()
        << " phase " << int(screening->state().phase) << " count " << screening->state().viewerCount << " deletes " << [&] {
               std::string deletes;
               for (const auto &entry : service().requests()) {
                   if (entry.value("method", "") == "DELETE") {
                       deletes += entry.dump() + "\n";
                   }
               }
               return deletes;
           }();
    second.command("check");
    ASSERT_TRUE(second.heard("check")) << second.said.toStdString();
    EXPECT_EQ(second.after("check"), "moving pattern watching");

    // The sharer stops from the bar: the other player closes and its block says why.
    ASSERT_TRUE(press(overlay, QStringLiteral("screening-persistent-stop")));
    ASSERT_TRUE(waitUntil([&] { return screening->state().phase == ScreenSharePhase::idle && !screening->hasRuntime(); }, 10000));
    second.command("ended");
    ASSERT_TRUE(second.heard("ended")) << second.said.toStdString();
    EXPECT_EQ(second.after("ended"), "closed 入房会话已变化，放映连接已结束。 暂无分享");
    for (Watcher *watcher : {&first, &second}) {
        EXPECT_TRUE(watcher->exited());
        EXPECT_EQ(watcher->process->exitCode(), 0) << watcher->said.toStdString();
    }
    const nlohmann::json state =
        service().control("POST", QStringLiteral("/__control/namespace/screen-share/state"), nlohmann::json::object());
    for (const auto &share : state["shares"]) {
        EXPECT_EQ(share["status"], "ENDED");
    }

    // The sharing section of the settings: assistance runs only where the agent runs.
    showIslandSettings(*container, &router(), page, kIsland, VantrelSettingsSection::sharing);
    ScreeningAssistanceSettings *assistance = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (assistance = byName<ScreeningAssistanceSettings>(window.get(),
                                                                                       QStringLiteral("screening-assistance-settings"))); },
                          10000));
    EXPECT_EQ(assistance->upstream()->caption(), QStringLiteral("上行限额 · 20 Mbps"));
    EXPECT_EQ(assistance->budget()->caption(), QStringLiteral("每月流量 · 20 GB"));
    ASSERT_TRUE(press(window.get(), QStringLiteral("screening-assistance-switch")));
    ASSERT_TRUE(waitUntil([&] { return assistance->phaseLabel() == QStringLiteral("协助暂不可用"); }, 10000));
    EXPECT_FALSE(screening->state().assistanceEnabled);
    // A release at 35.4 on the upstream slider commits the whole number 35 once; the caption
    // reads 35 from the release on, never back at 20 in between.
    assistance->upstream()->slider()->choose(35.4);
    EXPECT_EQ(assistance->upstream()->caption(), QStringLiteral("上行限额 · 35 Mbps"));
    ASSERT_TRUE(waitUntil([&] { return screening->state().assistance.limits.maxOutboundBitsPerSecond == 35'000'000; }, 10000));
    EXPECT_EQ(assistance->upstream()->caption(), QStringLiteral("上行限额 · 35 Mbps"));
    EXPECT_DOUBLE_EQ(assistance->upstream()->slider()->value(), 35.0);
    settle(300);
    screenShot(QStringLiteral("screening_assistance_settings.png"));
    QTest::keyClick(QApplication::activeModalWidget() ? QApplication::activeModalWidget() : window.get(), Qt::Key_Escape);
    settle(300);

    // The diagnostics page lists the attempt, its stages and how it ended.
    router().push(QString::fromLatin1(AppRoutes::diagnostics));
    ASSERT_TRUE(waitUntil([&] { return byName(window.get(), QStringLiteral("screen-share-attempt")) != nullptr; }, 10000));
    QWidget *attempt = byName(window.get(), QStringLiteral("screen-share-attempt"));
    QStringList attemptText;
    for (const QLabel *label : attempt->findChildren<QLabel *>()) {
        attemptText.append(label->text());
    }
    const QString shown = attemptText.join(QStringLiteral(" "));
    EXPECT_TRUE(shown.contains(QStringLiteral("分享"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("ended"))) << shown.toStdString();
    for (QWidget *up = attempt->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
            scroll->ensureWidgetVisible(attempt, 0, 200);
            break;
        }
    }
    settle(300);
    shot(QStringLiteral("screening_diagnostics.png"));
}

// Two members of the room have their screening blocks open; the third shares. Each block offers
// the share by itself within 2 s of its start (the service announces it as an event of the room)
// and says "暂无分享" again within 2 s of its end.
TEST_F(ScreeningAppTest, TheRoomsMembersAreOfferedAShareWithinTwoSecondsAndToldOfItsEnd)
{
    const QString roomId = screeningRoomOfThree();
    Watcher first{"first"};
    Watcher second{"second"};
    startWatcher(first, kThirdToken, roomId, 1280);
    startWatcher(second, kSecondToken, roomId, 0);
    const auto stop = qScopeGuard([&] { stopWatchers({&first, &second}); });
    PatternWindow pattern;
    pattern.move(1280, 840);
    pattern.show();
    ASSERT_TRUE(waitUntil([&] { return pattern.windowHandle() && pattern.windowHandle()->isExposed(); }, 10000));

    startAs(vantrel::test::LocalService::sampleToken, kWindow);
    window->move(0, 800);
    IslandHomePage *page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    const auto voiceRooms = container->read(voiceRoomsControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().isLoaded(); }, 30000));
    ASSERT_TRUE(awaitResult(voiceRooms->enterRoom(roomId), 60000));
    const auto screening = container->read(screenShareControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return screening->state().isEligible(); }, 30000));
    for (Watcher *watcher : {&first, &second}) {
        ASSERT_TRUE(watcher->heard("entered")) << watcher->said.toStdString();
        watcher->command("offer");
    }
    for (Watcher *watcher : {&first, &second}) {
        ASSERT_TRUE(watcher->heard("idle")) << watcher->said.toStdString();
    }

    page->ready()->openPanel(IslandHudPanelKind::voiceRooms);
    ASSERT_TRUE(waitUntil([&] { return statusOf(window.get(), roomId) == QStringLiteral("暂无分享"); }, 30000));
    // When the service has the share: the moment its answer reached the sharer.
    qint64 started = 0;
    const auto watchStart = QObject::connect(screening.get(), &ScreenShareController::changed, screening.get(), [&] {
        if (!started && screening->state().share && screening->state().share->status != ScreenShareStatus::ended) {
            started = QDateTime::currentMSecsSinceEpoch();
        }
    });
    ASSERT_TRUE(sharePattern(*screening, QStringLiteral("screening_announced_source_dialog.png")));
    QObject::disconnect(watchStart);
    ASSERT_GT(started, 0);
    for (Watcher *watcher : {&first, &second}) {
        ASSERT_TRUE(watcher->heard("offered", 30000)) << watcher->said.toStdString();
        const qint64 offered = watcher->after("offered").toLongLong();
        EXPECT_LE(offered - started, kAnnouncedWithinMs) << watcher->name << " was offered the share " << offered - started
                                                         << " ms after it started";
        watcher->command("cleared");
    }

    if (page->ready()->selectedKind() != IslandHudPanelKind::voiceRooms) {
        page->ready()->openPanel(IslandHudPanelKind::voiceRooms);
    }
    ASSERT_TRUE(waitUntil([&] { return statusOf(window.get(), roomId) == QStringLiteral("你正在分享"); }, 10000));
    ASSERT_TRUE(press(window.get(), QStringLiteral("screening-room-stop")));
    ASSERT_TRUE(waitUntil([&] { return !screening->state().isPublishing; }, 10000));
    const qint64 ended = QDateTime::currentMSecsSinceEpoch();
    for (Watcher *watcher : {&first, &second}) {
        ASSERT_TRUE(watcher->heard("cleared", 30000)) << watcher->said.toStdString();
        EXPECT_LE(watcher->after("cleared").toLongLong() - ended, kAnnouncedWithinMs) << watcher->name;
        EXPECT_TRUE(watcher->exited());
        EXPECT_EQ(watcher->process->exitCode(), 0) << watcher->said.toStdString();
    }
}

// The sample island comes with a screening room: its owner enters it from the voice rooms panel
// and may share at once.
TEST_F(ScreeningAppTest, TheSampleIslandHasAScreeningRoomToShareIn)
{
    const QString island = QStringLiteral("isl_tinglan_0001");
    startAs(vantrel::test::LocalService::sampleToken, kWindow);
    IslandHomePage *page = readyHome(island);
    ASSERT_NE(page, nullptr);
    const auto voiceRooms = container->read(voiceRoomsControllerProvider(island));
    ASSERT_TRUE(waitUntil([&] { return voiceRooms->state().isLoaded(); }, 30000));
    const auto rooms = voiceRooms->state().rooms;
    const auto room = std::find_if(rooms.begin(), rooms.end(), [](const VoiceRoom &r) { return r.purpose == VoiceRoomPurpose::screening; });
    ASSERT_NE(room, rooms.end()) << "a screening room on the sample island";
    EXPECT_EQ(room->name, QStringLiteral("星光放映厅"));
    page->ready()->openPanel(IslandHudPanelKind::voiceRooms);
    ASSERT_TRUE(waitUntil([&] { return press(window.get(), QStringLiteral("voice-room-join-") + room->id); }, 20000))
        << "the room's join button";
    ASSERT_TRUE(waitUntil([&] { return statusOf(window.get(), room->id) == QStringLiteral("暂无分享"); }, 30000))
        << statusOf(window.get(), room->id).toStdString();
    auto *share = byName<QAbstractButton>(window.get(), QStringLiteral("screening-share"));
    ASSERT_NE(share, nullptr);
    EXPECT_TRUE(share->isEnabled());
    settle(300);
    screenShot(QStringLiteral("screening_sample_room.png"));
}

} // namespace
