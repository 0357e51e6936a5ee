// The video renderer over tracks that a test feeds by hand: frames and the first-frame report per
// source, tracks that join the stream later, freezing the last frame, and the volume that never
// fails. The renderer of a decoded stream and its view are in the capture test.

#include "platform/webrtc/media_stream.h"
#include "platform/webrtc/video_frame.h"
#include "platform/webrtc/video_renderer.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

using namespace webrtc;

// Stands in for a received track without any network or decoder: a test calls push() and the frame
// goes to whoever registered through listenFrames(). In the other direction, volume and
// displaySize record what the renderer asks of the track, so a test can read them back. The
// remaining overrides give fixed answers.
class HandFedTrack final : public MediaStreamTrack {
public:
    HandFedTrack(QString id, MediaKind kind, bool remote = true) : _id(std::move(id)), _kind(kind), _remote(remote) {}

    // A frame of `size`, of a source of `source` (empty: the frame's size).
    void push(QSize size, QSize source = {})
    {
        QImage image(size, QImage::Format_RGB32);
        // A QImage made from a size alone has uninitialized pixels; filling it gives the frame
        // defined content.
        image.fill(Qt::darkCyan);
        // Stored before the listeners run, so one that calls frameSize() from its callback already
        // gets this frame's size.
        _size = source.isEmpty() ? size : source;
        // The source size goes out as passed, even when empty. A reader then has to fall back on
        // the image's own size, as the 640 by 360 expected in the first test shows.
        _frames.notify(VideoFrame{image, 0, source});
    }
    // Starts at full volume, so a test sees 0.5 or 0 only if the renderer really set it.
    double volume = 1;
    QSize displaySize;

    QString id() const override { return _id; }
    MediaKind kind() const override { return _kind; }
    QString label() const override { return {}; }
    bool isRemote() const override { return _remote; }
    bool enabled() const override { return true; }
    void setEnabled(bool) override {}
    TrackState readyState() const override { return TrackState::live; }
    void stop() override {}
    async::Subscription listenEnded(std::function<void()>) override { return {}; }
    double audioLevel() const override { return 0; }
    async::Subscription listenAudioLevel(std::function<void(double)>) override { return {}; }
    bool setVolume(double value) override
    {
        // Only remote audio takes a volume. The refusal leaves the stored value alone, and the
        // volume test expects it to end up as a log line.
        if (!_remote || _kind != MediaKind::audio) {
            return false;
        }
        volume = value;
        return true;
    }
    async::Subscription listenFrames(std::function<void(const VideoFrame &)> listener) override
    {
        return _frames.add(std::move(listener));
    }
    QSize frameSize() const override { return _size; }
    void setDisplaySize(QSize devicePixels) override { displaySize = devicePixels; }
    // Lets a test check that the renderer dropped its subscription, not merely that it ignores the
    // frames.
    [[nodiscard]] size_t frameListeners() const { return _frames.size(); }

private:
    QString _id;
    MediaKind _kind;
    bool _remote;
    QSize _size;
    async::ListenerList<const VideoFrame &> _frames{"test-frames"};
};

struct Counts {
    int frames = 0;
    int firstFrames = 0;
};

// Counts a renderer's reports for as long as it lives. The callbacks capture this, so an instance
// must stay where it was constructed.
struct Watched {
    explicit Watched(VideoRenderer &renderer)
        : frames(renderer.listenFrame([this] { ++counts.frames; })),
          firstFrames(renderer.listenFirstFrame([this] { ++counts.firstFrames; }))
    {
    }
    // Declared before the subscriptions: it is initialized before a callback can run and destroyed
    // after both have ended.
    Counts counts;
    async::Subscription frames;
    async::Subscription firstFrames;
};

// A Qt message handler is a plain function and cannot capture, so it finds the test's list through
// this pointer. Null means that messages are dropped.
QStringList *debugLines = nullptr;

void captureDebugLine(QtMsgType, const QMessageLogContext &, const QString &text)
{
    if (debugLines) {
        debugLines->append(text);
    }
}

TEST(VideoRenderer, ShowsTheFirstVideoTrackAndReportsTheFirstFrameOfEachSource)
{
    VideoRenderer renderer;
    Watched watched(renderer);
    auto stream = std::make_shared<MediaStream>(QStringLiteral("s1"));
    renderer.setSource(stream);
    // A stream without tracks already gives a full diagnostic, with zeros and false rather than
    // missing entries.
    EXPECT_EQ(renderer.playbackDiagnostic(), (QVariantMap{{"videoWidth", 0}, {"videoHeight", 0},
                                                           {"hasSharedAudio", false}, {"presentedFrames", 0ULL}}));

    // The tracks of a remote stream arrive one after another; the first video track is shown.
    auto audio = std::make_shared<HandFedTrack>(QStringLiteral("a"), MediaKind::audio);
    auto video = std::make_shared<HandFedTrack>(QStringLiteral("v"), MediaKind::video);
    auto second = std::make_shared<HandFedTrack>(QStringLiteral("v2"), MediaKind::video);
    stream->addTrack(audio);
    stream->addTrack(video);
    stream->addTrack(second);
    // The second video track is not the one shown, so its frame must change neither the size nor
    // the counts.
    second->push(QSize(64, 64));
    EXPECT_EQ(renderer.videoWidth(), 0);
    video->push(QSize(320, 180));
    video->push(QSize(640, 360));
    EXPECT_EQ(watched.counts.frames, 2);
    // The change from 320 to 640 wide is no new first frame; that report comes once per source.
    EXPECT_EQ(watched.counts.firstFrames, 1);
    EXPECT_EQ(renderer.playbackDiagnostic(), (QVariantMap{{"videoWidth", 640}, {"videoHeight", 360},
                                                           {"hasSharedAudio", true}, {"presentedFrames", 2ULL}}));

    // The same stream again keeps the picture; another one starts over.
    renderer.setSource(stream);
    EXPECT_EQ(renderer.videoWidth(), 640);
    auto other = std::make_shared<MediaStream>(QStringLiteral("s2"));
    auto otherVideo = std::make_shared<HandFedTrack>(QStringLiteral("v3"), MediaKind::video);
    other->addTrack(otherVideo);
    renderer.setSource(other);
    // The old picture's size is gone as soon as the source changes, before the new track has
    // delivered anything.
    EXPECT_EQ(renderer.videoWidth(), 0);
    EXPECT_EQ(renderer.playbackDiagnostic()["hasSharedAudio"], false);
    EXPECT_EQ(video->frameListeners(), 0u);
    // The old track's frame must not count: two earlier frames plus the one from otherVideo make
    // three, and the first-frame count rises from one to two.
    video->push(QSize(640, 360));
    otherVideo->push(QSize(100, 50));
    EXPECT_EQ(watched.counts.frames, 3);
    EXPECT_EQ(watched.counts.firstFrames, 2);

    renderer.setSource(nullptr);
    EXPECT_TRUE(renderer.currentFrame().isNull());
    // With no source the value is invalid instead of false, which tells "no stream" from "a stream
    // without audio".
    EXPECT_FALSE(renderer.playbackDiagnostic()["hasSharedAudio"].isValid());
}

TEST(VideoRenderer, AFrozenRendererKeepsItsLastFrameAndReportsNoMore)
{
    VideoRenderer renderer;
    Watched watched(renderer);
    auto stream = std::make_shared<MediaStream>(QStringLiteral("s"));
    auto video = std::make_shared<HandFedTrack>(QStringLiteral("v"), MediaKind::video);
    stream->addTrack(video);
    renderer.setSource(stream);
    video->push(QSize(200, 100));

    renderer.freezeLastFrame();
    // Freezing lets go of the source as setSource(nullptr) does, but the current frame stays.
    EXPECT_EQ(renderer.source(), nullptr);
    video->push(QSize(400, 300));
    // A track joining the old stream checks that the renderer has stopped following the stream
    // too, not just its video track.
    stream->addTrack(std::make_shared<HandFedTrack>(QStringLiteral("v2"), MediaKind::video));
    EXPECT_EQ(renderer.currentFrame().size(), QSize(200, 100));
    EXPECT_EQ(watched.counts.frames, 1);
    const QVariantMap diagnostic = renderer.playbackDiagnostic();
    EXPECT_EQ(diagnostic["videoWidth"], 200);
    EXPECT_FALSE(diagnostic["hasSharedAudio"].isValid());
    EXPECT_EQ(video->frameListeners(), 0u);
}

// The view's size reaches the video track shown, also one that joins later, and a track the
// renderer lets go of is told to decode at its source's size again; a frame scaled to fit keeps
// the source's size in the diagnostic.
TEST(VideoRenderer, TheDisplaySizeReachesTheTrackShownAndTheSourceSizeIsReported)
{
    VideoRenderer renderer;
    // Set before there is a stream or a track; the renderer has to remember it and pass it on when
    // the video track joins.
    renderer.setDisplaySize(QSize(640, 400));
    auto stream = std::make_shared<MediaStream>(QStringLiteral("s"));
    renderer.setSource(stream);
    auto video = std::make_shared<HandFedTrack>(QStringLiteral("v"), MediaKind::video);
    stream->addTrack(video);
    EXPECT_EQ(video->displaySize, QSize(640, 400));
    renderer.setDisplaySize(QSize(320, 200));
    EXPECT_EQ(video->displaySize, QSize(320, 200));

    video->push(QSize(320, 180), QSize(1280, 720));
    EXPECT_EQ(renderer.currentFrame().size(), QSize(320, 180));
    EXPECT_EQ(renderer.playbackDiagnostic()["videoWidth"], 1280);
    EXPECT_EQ(renderer.playbackDiagnostic()["videoHeight"], 720);

    renderer.setSource(nullptr);
    // A default QSize is invalid, which differs from the 320 by 200 set before and so proves that
    // the renderer reset it.
    EXPECT_EQ(video->displaySize, QSize());
}

TEST(VideoRenderer, TheVolumeReachesEveryAudioTrackAndNeverFails)
{
    qputenv("VANTREL_DEBUG_LOG", "1");
    QStringList lines;
    debugLines = &lines;
    // The earlier handler is kept to be put back, since the message handler is shared by the whole
    // process.
    const QtMessageHandler previous = qInstallMessageHandler(captureDebugLine);

    VideoRenderer renderer;
    // Although logged as failed, the value is kept: the first audio track gets 0.5 once the stream
    // is set.
    renderer.setVolume(0.5); // no stream: logged
    auto stream = std::make_shared<MediaStream>(QStringLiteral("s"));
    auto first = std::make_shared<HandFedTrack>(QStringLiteral("a1"), MediaKind::audio);
    auto local = std::make_shared<HandFedTrack>(QStringLiteral("mic"), MediaKind::audio, false);
    stream->addTrack(first);
    renderer.setSource(stream);
    EXPECT_EQ(first->volume, 0.5);
    // Above the range is clamped to 1 and not logged, whereas the NaN below is logged and leaves
    // the volume as it was.
    renderer.setVolume(1.5);
    EXPECT_EQ(first->volume, 1.0);
    renderer.setVolume(std::nan(""));
    EXPECT_EQ(first->volume, 1.0);
    renderer.setVolume(0);
    auto later = std::make_shared<HandFedTrack>(QStringLiteral("a2"), MediaKind::audio);
    stream->addTrack(later);
    // A track that joins late gets the current volume, here 0 instead of its initial 1.
    EXPECT_EQ(later->volume, 0.0);
    stream->addTrack(local); // a local track takes no playout volume

    // Must be reached before the test returns, because debugLines points at a local list. The
    // checks above are EXPECT, which carry on after a failure; an ASSERT would skip this cleanup.
    qInstallMessageHandler(previous);
    debugLines = nullptr;
    qunsetenv("VANTREL_DEBUG_LOG");
    // The whole list is compared, so order counts and any further message caught in between would
    // fail the test.
    EXPECT_EQ(lines, (QStringList{"video-renderer-volume (no media stream) failed.",
                                  "video-renderer-volume (not a finite volume) failed.",
                                  "video-renderer-volume (the track takes no volume) failed."}));
}

} // namespace
