// A publisher runtime and four viewer runtimes against the local service on the real media engine,
// the runtimes on virtual time that moves with the frames the viewers show: each viewer unwraps the key from its envelope, negotiates with the publisher,
// proves its first decoded frames and shows the publisher's colour; a viewer leaving moves the key
// epoch on once and the others go on showing the share under the new key; stopping releases the
// peers and zeroes the key.

#include "features/screen_sharing/runtime/screen_engine_peers.h"
#include "media_fixture.h"
#include "platform/webrtc/video_renderer.h"
#include "screen_media_fixture.h"
#include "screen_runtime_service_fixture.h"

#include <deque>

namespace {

using namespace std::chrono_literals;
using namespace screen_test;
using webrtc::test::near;
using webrtc::test::SyntheticSource;

const QColor kFirst(200, 40, 40);
const QColor kSecond(40, 60, 210);

class ScreenShareRuntimeMediaTest : public ScreenRuntimeServiceTest {
protected:
    struct Viewer {
        Told told;
        ScreenViewerGrant grant;
        std::shared_ptr<ScreenShareRuntime> runtime;
        quint64 framesSeen = 0;
    };

    // Pumps the loop; the runtimes' clock moves one frame check on only when a viewer not yet
    // showing the share ready has presented a new frame, so that the checks that prove the first
    // frames come as the frames do and no deadline of the runtime passes because this machine is
    // slow (those deadlines are the service suites' to test, in virtual time).
    bool pumpWithFrames(std::deque<Viewer> &viewers, const std::function<bool()> &done, int timeoutMs)
    {
        return pumpUntil([&] {
            for (Viewer &viewer : viewers) {
                const auto renderer = viewer.runtime->renderer();
                const quint64 frames = renderer ? renderer->presentedFrames() : 0;
                if (frames > viewer.framesSeen && !viewer.runtime->isMediaReady()) {
                    viewer.framesSeen = frames;
                    time->advance(ScreenShareRuntime::fastFramePolling);
                    break;
                }
            }
            return done();
        }, timeoutMs);
    }

    static QColor shown(const ScreenShareRuntime &viewer)
    {
        const QImage &frame = viewer.renderer()->currentFrame();
        if (frame.isNull()) {
            return {};
        }
        webrtc::VideoFrame copy;
        copy.image = frame;
        return webrtc::test::centreColour(copy);
    }
};

TEST_F(ScreenShareRuntimeMediaTest, FourViewersShowThePublishersFramesAndKeepShowingThemWhenOneLeaves)
{
    const std::shared_ptr<webrtc::MediaEngine> engine = webrtc::test::makeEngine();
    ASSERT_TRUE(engine);
    openPeer = screenEnginePeerOpener({engine, qt});
    const auto source = SyntheticSource::video(kFirst, 320, 180, 15);
    Told publisherTold;
    const auto grant = startShare(4);
    const auto publisher = published(publisherTold, grant, std::make_shared<SyntheticCapture>(source->track()));
    ASSERT_TRUE(publisher->isBound());

    std::deque<Viewer> viewers;
    for (int n = 0; n < 4; ++n) {
        Viewer &viewer = viewers.emplace_back();
        viewer.grant = watchGrant(grant, n);
        viewer.runtime = watching(viewer.told, viewer.grant, n);
    }
    // Real encoders and decoders on a loaded machine: generous waits.
    ASSERT_TRUE(pumpWithFrames(viewers, [&] {
        return std::all_of(viewers.begin(), viewers.end(), [](const Viewer &v) { return v.runtime->isMediaReady(); });
    }, 180000));
    for (const Viewer &viewer : viewers) {
        EXPECT_TRUE(viewer.told.errors().empty());
        EXPECT_TRUE(pumpWithFrames(viewers, [&] { return near(shown(*viewer.runtime), kFirst); }, 60000));
    }
    EXPECT_EQ(publisher->peerCount(), 4U);
    EXPECT_EQ(received("screen.media-ready") >= 4, true);

    const auto firstKey = publisher->mediaKey();
    await(viewers.front().runtime->stop());
    await(thirdApi->leave(thirdApi->operation(), grant.share.id, viewers.front().grant.viewerSession.id, viewerBinding(0)));
    ASSERT_TRUE(pumpWithFrames(viewers, [&] {
        return publisher->keyEpoch() == 2
            && std::all_of(viewers.begin() + 1, viewers.end(), [](const Viewer &v) { return v.runtime->keyEpoch() == 2; });
    }, 60000));
    EXPECT_TRUE(firstKey->isZero());
    EXPECT_EQ(publisher->peerCount(), 3U);
    // Frames of the new key, in a new colour, reach every remaining viewer.
    source->setColour(kSecond);
    for (std::size_t n = 1; n < viewers.size(); ++n) {
        EXPECT_TRUE(pumpWithFrames(viewers, [&] { return near(shown(*viewers[n].runtime), kSecond); }, 60000))
            << "viewer " << n;
        EXPECT_TRUE(viewers[n].told.errors().empty());
    }
    EXPECT_EQ(publisher->keyEpoch(), 2);
    EXPECT_TRUE(publisherTold.errors().empty());

    await(publisher->stop(), 60000);
    EXPECT_FALSE(publisher->holdsMediaKey());
    EXPECT_EQ(publisher->peerCount(), 0U);
    EXPECT_TRUE(pumpUntil([&] { return shareState(grant.share.id)["publisherBound"] == false; }));
}

} // namespace
