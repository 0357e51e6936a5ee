// A window on a private Xvfb display, painted in four colours, is picked from the capture's source
// list, captured and shared through a publisher's and a viewer's media peers with the share's
// encryption; the viewer's video view shows the pattern. Closing the window ends the capture once,
// and the publisher's screen stops.

#include "core/screen_share_capture/capture_session.h"
#include "media_fixture.h"
#include "pattern_window.h"
#include "platform/webrtc/desktop_capturer.h"
#include "platform/webrtc/media_stream.h"
#include "platform/webrtc/ui/video_view.h"
#include "platform/webrtc/video_renderer.h"
#include "screen_media_fixture.h"
#include "support/async_wait.h"

#include "base/async/qt_scheduler.h"

#include <QWindow>

#include <gtest/gtest.h>

namespace {

using namespace screen_test;
using webrtc::test::colourAt;
using webrtc::test::kQuadrants;
using webrtc::test::near;
using webrtc::test::PatternWindow;
using webrtc::test::quadrantCentre;
using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

TEST(ScreenCaptureShare, APaintedWindowReachesTheViewersViewAndItsClosingEndsTheCaptureOnce)
{
    const std::shared_ptr<webrtc::MediaEngine> engine = webrtc::test::makeEngine();
    ASSERT_TRUE(engine);
    auto window = std::make_unique<PatternWindow>();
    window->show();
    ASSERT_TRUE(waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    waitUntil([] { return false; }, 200);

    ScreenNativeCapture capture(std::shared_ptr<webrtc::DesktopCapturer>(engine, &engine->desktopCapturer()),
                                std::make_shared<async::QtScheduler>());
    EXPECT_FALSE(capture.capabilities().supportsProcessExclusion);
    const QList<ScreenCaptureSource> sources = awaitResult(capture.listSources());
    const auto found = std::find_if(sources.begin(), sources.end(),
                                    [](const ScreenCaptureSource &s) { return s.isWindow && s.name == PatternWindow::kTitle; });
    ASSERT_NE(found, sources.end());

    // The sound asked for cannot leave the client's own out here: the share goes without it.
    const std::shared_ptr<ScreenCaptureSession> session =
        awaitResult(capture.capture({.sourceId = found->id, .systemAudio = true, .frameRate = 30}));
    EXPECT_EQ(session->audioIsolation(), ScreenAudioIsolation::silentUnsupported);
    EXPECT_EQ(session->systemAudioTrack(), nullptr);
    int ended = 0;
    const auto endedWatch = session->listenEnded([&] { ++ended; });

    Edge edge({.publisherEngine = engine, .capture = session});
    edge.open();
    edge.negotiate();
    ASSERT_TRUE(edge.waitConnected());
    ASSERT_TRUE(waitUntil([&] { return edge.stream != nullptr; }));

    auto renderer = std::make_shared<webrtc::VideoRenderer>();
    renderer->setSource(edge.stream);
    // Painted off screen: on the display it would cover the captured window.
    webrtc::VideoView view(renderer);
    view.resize(480, 480);
    const QRect picture = webrtc::VideoView::pictureRect(QSize(640, 360), view.size());
    QImage shot;
    const auto showsPattern = [&] {
        if (renderer->videoWidth() != 640) {
            return false;
        }
        shot = view.grab().toImage();
        for (int i = 0; i < 4; ++i) {
            if (!near(QColor(shot.pixel(quadrantCentre(picture, i))), kQuadrants[i])) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(waitUntil(showsPattern, 15000)) << renderer->videoWidth() << " " << colourAt(shot, 0.5, 0.5).name().toStdString();
    shot.save(QStringLiteral("screen-share-viewer-view.png"));
    EXPECT_EQ(edge.rejectedFrames, 0);

    const std::shared_ptr<webrtc::MediaStreamTrack> video = session->videoTrack();
    window.reset();
    ASSERT_TRUE(waitUntil([&] { return ended > 0; }, 5000));
    // The next source check finds the window gone too, and tells no one again.
    waitUntil([] { return false; }, 1500);
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(session->hasEnded());
    EXPECT_EQ(video->readyState(), webrtc::TrackState::ended);
    EXPECT_TRUE(session->stream()->tracks().isEmpty());
    const quint64 shown = renderer->presentedFrames();
    waitUntil([] { return false; }, 500);
    EXPECT_LE(renderer->presentedFrames(), shown + 1);
}

} // namespace
