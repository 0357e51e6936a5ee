// Capture of the X11 display (run under a private Xvfb): a window painted in four colours is
// listed by its name, captured, sent to a second connection and decoded with its colours; closing
// it ends the capture with the track's notification and the next update reports it gone. The
// decoded stream is shown in a video view as a viewer would see it. A still window is sent again
// only now and then, and a change with the next frame.

#include "media_fixture.h"
#include "pattern_window.h"

#include "platform/webrtc/media_error.h"
#include "platform/webrtc/ui/video_view.h"
#include "platform/webrtc/video_renderer.h"
#include "support/async_wait.h"

#include <QPainter>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

using namespace webrtc;
using namespace webrtc::test;
using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

TEST(DesktopCapture, APaintedWindowIsListedCapturedSentAndItsEndReported)
{
    const auto engine = makeEngine();
    ASSERT_TRUE(engine);
    auto window = std::make_unique<PatternWindow>();
    window->show();
    ASSERT_TRUE(waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    waitUntil([] { return false; }, 200);

    DesktopCapturer &capturer = engine->desktopCapturer();
    QList<DesktopSourceKind> kinds{DesktopSourceKind::screen, DesktopSourceKind::window};
    const QList<DesktopSource> sources = awaitResult(capturer.sources(kinds));
    const auto found = std::find_if(sources.begin(), sources.end(), [](const DesktopSource &s) {
        return s.kind == DesktopSourceKind::window && s.name == PatternWindow::kTitle;
    });
    ASSERT_NE(found, sources.end());
    EXPECT_TRUE(found->id.startsWith(QLatin1String("window:")));
    EXPECT_TRUE(std::any_of(sources.begin(), sources.end(), [](const auto &s) { return s.kind == DesktopSourceKind::screen; }));
    EXPECT_FALSE(capturer.supportsProcessLoopbackAudio());

    DesktopCaptureRequest request;
    request.sourceId = found->id;
    request.frameRate = 30;
    const std::shared_ptr<MediaStream> stream = awaitResult(capturer.capture(request));
    ASSERT_EQ(stream->tracks().size(), 1);
    const std::shared_ptr<MediaStreamTrack> captured = stream->tracks().first();
    EXPECT_EQ(captured->label(), PatternWindow::kTitle);
    TrackProbe local(captured);
    bool ended = false;
    const auto endedWatch = captured->listenEnded([&] { ended = true; });
    ASSERT_TRUE(waitUntil([&] { return local.frames > 3; }));
    EXPECT_EQ(local.size, QSize(640, 360));

    const auto sender = engine->createPeerConnection({});
    const auto receiver = engine->createPeerConnection({});
    (void)sender->addTrack(captured, {stream});
    TrackCatcher arrivals(*receiver);
    PeerPair pair(sender, receiver);
    pair.negotiate();
    ASSERT_TRUE(arrivals.track(MediaKind::video));
    std::optional<VideoFrame> decoded;
    const auto frames = arrivals.track(MediaKind::video)->listenFrames([&](const VideoFrame &frame) { decoded = frame; });
    ASSERT_TRUE(waitUntil([&] { return decoded && near(colourAt(decoded->image, 0.75, 0.75), kQuadrants[3]); }, 15000));
    decoded->image.copy().save(QStringLiteral("desktop-capture-decoded.png"));
    EXPECT_EQ(decoded->image.size(), QSize(640, 360));
    for (int i = 0; i < 4; ++i) {
        const QColor seen = colourAt(decoded->image, i % 2 ? 0.75 : 0.25, i / 2 ? 0.75 : 0.25);
        EXPECT_TRUE(near(seen, kQuadrants[i])) << i << " " << seen.name().toStdString();
    }

    // In a square view the picture is fitted with its aspect kept, between black bands.
    auto renderer = std::make_shared<VideoRenderer>();
    int firstFrames = 0;
    const auto firstFrameWatch = renderer->listenFirstFrame([&] { ++firstFrames; });
    ASSERT_EQ(arrivals.events.front().streams.size(), 1);
    renderer->setSource(arrivals.events.front().streams.front());
    // Painted off screen: on the display it would cover the captured window.
    VideoView view(renderer);
    view.resize(480, 480);
    ASSERT_TRUE(waitUntil([&] { return renderer->presentedFrames() > 2; }));
    EXPECT_EQ(firstFrames, 1);
    EXPECT_EQ(renderer->playbackDiagnostic()["videoWidth"], 640);
    EXPECT_EQ(renderer->playbackDiagnostic()["hasSharedAudio"], false);
    const QImage shot = view.grab().toImage();
    shot.save(QStringLiteral("video-view.png"));
    const QRect picture = VideoView::pictureRect(QSize(640, 360), view.size());
    EXPECT_EQ(picture, QRect(0, 105, 480, 270));
    for (const int y : {20, 460}) {
        EXPECT_EQ(QColor(shot.pixel(240, y)), QColor(Qt::black)) << y;
    }
    for (int i = 0; i < 4; ++i) {
        const QColor seen(shot.pixel(quadrantCentre(picture, i)));
        EXPECT_TRUE(near(seen, kQuadrants[i])) << i << " " << seen.name().toStdString();
    }

    // A capture scaled down keeps the aspect, in even sizes.
    DesktopCaptureRequest small = request;
    small.maxWidth = 321;
    small.maxHeight = 321;
    const auto scaledStream = awaitResult(capturer.capture(small));
    TrackProbe scaled(scaledStream->tracks().first());
    ASSERT_TRUE(waitUntil([&] { return scaled.frames > 1; }));
    EXPECT_EQ(scaled.size, QSize(320, 180));
    scaledStream->tracks().first()->stop();

    std::vector<DesktopSource> removed;
    const auto removals = capturer.listenSourceRemoved([&](const DesktopSource &s) { removed.push_back(s); });
    window.reset();
    ASSERT_TRUE(waitUntil([&] { return ended; }, 5000));
    EXPECT_EQ(captured->readyState(), TrackState::ended);
    awaitResult(capturer.updateSources(kinds));
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed.front().id, found->id);
    request.sourceId = found->id;
    EXPECT_THROW(awaitResult(capturer.capture(request)), MediaError);

    // The engine's shutdown stops the captures and closes the connections that were left running.
    const auto screen = std::find_if(sources.begin(), sources.end(), [](const auto &s) { return s.kind == DesktopSourceKind::screen; });
    request.sourceId = screen->id;
    const auto screenStream = awaitResult(capturer.capture(request));
    awaitResult(engine->shutdown());
    EXPECT_EQ(screenStream->tracks().first()->readyState(), TrackState::ended);
    EXPECT_EQ(sender->connectionState(), PeerConnectionState::closed);
    EXPECT_EQ(receiver->connectionState(), PeerConnectionState::closed);
}

// A window in one colour, which the test changes.
class FillWindow final : public QWidget {
public:
    static inline const QString kTitle = QStringLiteral("Vantrel capture fill");

    explicit FillWindow(QColor fill) : _fill(fill)
    {
        setWindowTitle(kTitle);
        setFixedSize(320, 180);
    }

    void setFill(QColor fill)
    {
        _fill = fill;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), _fill); }

private:
    QColor _fill;
};

TEST(DesktopCapture, AStillWindowIsSentAgainOnlyNowAndThenAndAChangeWithTheNextFrame)
{
    const auto engine = makeEngine();
    ASSERT_TRUE(engine);
    FillWindow window(kQuadrants[0]);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    waitUntil([] { return false; }, 200);
    DesktopCapturer &capturer = engine->desktopCapturer();
    const QList<DesktopSource> sources = awaitResult(capturer.sources({DesktopSourceKind::window}));
    const auto found = std::find_if(sources.begin(), sources.end(), [](const DesktopSource &s) { return s.name == FillWindow::kTitle; });
    ASSERT_NE(found, sources.end());
    DesktopCaptureRequest request;
    request.sourceId = found->id;
    request.frameRate = 60;
    const std::shared_ptr<MediaStream> stream = awaitResult(capturer.capture(request));
    TrackProbe local(stream->tracks().first());
    ASSERT_TRUE(waitUntil([&] { return local.frames > 0 && near(local.colour, kQuadrants[0]); }));

    // 2 s of a still window: a few frames, not 120.
    const int still = framesWithin(local, 2000);
    EXPECT_GE(still, 2);
    EXPECT_LE(still, 12);

    window.setFill(kQuadrants[1]);
    ASSERT_TRUE(waitUntil([&] { return near(local.colour, kQuadrants[1]); }, 5000));
    stream->tracks().first()->stop();
    awaitResult(engine->shutdown());
}

} // namespace
