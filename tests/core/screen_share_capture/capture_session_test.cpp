// A capture over a stand-in desktop in virtual time: what capture refuses, what it asks of the
// desktop, the shared sound this platform cannot isolate, and the one end of a session whichever
// way its source goes (its track ends, the window is reported removed, the display cannot be read)
// or whoever disposes it first. The real display is the media peer's Xvfb test.

#include "base/async/shared_future.h"
#include "base/async/virtual_scheduler.h"
#include "core/screen_share_capture/capture_session.h"
#include "fake_media.h"
#include "shared/errors/state_error.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace capture_test;
using vantrel::test::awaitResult;

// The capture under test, built on a fake capturer and a scheduler whose time moves only when a
// test advances it. Members are initialised in declaration order, so `scheduler` and `capturer`
// must stay above `capture`, which takes both.
struct Desktop {
    std::shared_ptr<async::VirtualScheduler> scheduler = std::make_shared<async::VirtualScheduler>();
    std::shared_ptr<FakeCapturer> capturer = std::make_shared<FakeCapturer>();
    ScreenNativeCapture capture{capturer, scheduler};

    Desktop()
    {
        capturer->windows = {{QStringLiteral("screen:0"), QStringLiteral("Screen 1"), DesktopSourceKind::screen},
                             {QStringLiteral("window:7"), QStringLiteral("Editor"), DesktopSourceKind::window}};
    }

    // Always asks for "window:7", so the tests that close or remove a window have to use that id
    // to reach this session. A refused capture throws out of here; tests that expect a refusal
    // call `capture` through `failure` instead.
    std::shared_ptr<ScreenCaptureSession> start(bool systemAudio = false)
    {
        ScreenCaptureRequest request;
        request.sourceId = QStringLiteral("window:7");
        request.systemAudio = systemAudio;
        return awaitResult(capture.capture(request));
    }
};

// Turns the expected exception into its message so that one EXPECT_EQ checks both type and text.
// An exception of another type is not caught and fails the test, and a capture that succeeds gives
// "no failure", which matches no expected message.
template <typename Error>
std::string failure(QCoro::Task<std::shared_ptr<ScreenCaptureSession>> task)
{
    try {
        (void)awaitResult(std::move(task));
    } catch (const Error &error) {
        return error.what();
    }
    return "no failure";
}

TEST(ScreenCaptureTest, ListsTheDesktopAndCapturesWhatWasAskedFor)
{
    Desktop desktop;
    // The last field is false for the screen and true for the window, so it follows the source's
    // kind.
    EXPECT_EQ(awaitResult(desktop.capture.listSources()),
              (QList<ScreenCaptureSource>{{QStringLiteral("screen:0"), QStringLiteral("Screen 1"), false},
                                          {QStringLiteral("window:7"), QStringLiteral("Editor"), true}}));
    const ScreenCaptureCapabilities capabilities = desktop.capture.capabilities();
    EXPECT_TRUE(capabilities.canCaptureVideo);
    EXPECT_FALSE(capabilities.supportsProcessExclusion);
    EXPECT_FALSE(capabilities.supportsOwnPageExclusion);
    EXPECT_TRUE(capabilities.supportsFrameEncryption);

    const auto silent = desktop.start();
    EXPECT_EQ(desktop.capturer->lastRequest.sourceId, QStringLiteral("window:7"));
    // `start` sets neither a size nor a rate, so 1920x1080 at 60 are the defaults that must reach
    // the capturer.
    EXPECT_EQ(desktop.capturer->lastRequest.maxWidth, 1920);
    EXPECT_EQ(desktop.capturer->lastRequest.maxHeight, 1080);
    EXPECT_EQ(desktop.capturer->lastRequest.frameRate, 60.0);
    EXPECT_EQ(silent->audioIsolation(), ScreenAudioIsolation::notRequested);
    EXPECT_EQ(silent->videoTrack(), desktop.capturer->tracks[0]);

    // Sound was asked for, but this platform cannot leave the client's own out: the share is silent.
    const auto asked = desktop.start(true);
    // The fake's `loopback` is still false here. Missing isolation does not fail the share: it
    // goes on with its video alone and says why it is silent.
    EXPECT_EQ(asked->audioIsolation(), ScreenAudioIsolation::silentUnsupported);
    EXPECT_FALSE(asked->systemAudioTrack());
    EXPECT_EQ(asked->stream()->tracks().size(), 1);
}

TEST(ScreenCaptureTest, RefusesNoSourceAStreamWithoutOneVideoAndSoundItCannotCapture)
{
    Desktop desktop;
    // A default request names no source and is refused with invalid_argument, a caller's mistake,
    // while the refusals below are StateError because they depend on what the capturer returned.
    EXPECT_EQ(failure<std::invalid_argument>(desktop.capture.capture({})), "Select a screen/window before starting capture.");

    ScreenCaptureRequest request;
    request.sourceId = QStringLiteral("window:7");
    // Exactly one video track is accepted. With 0 the fake returns an empty stream, and with 2 it
    // returns "video-0" and "video-1"; both get the same refusal.
    for (const int tracks : {0, 2}) {
        desktop.capturer->videoTracks = tracks;
        EXPECT_EQ(failure<StateError>(desktop.capture.capture(request)), "No screen video was selected.") << tracks;
    }
    // The refused stream's tracks have to be stopped too, or the desktop would go on being
    // captured with no session to end it. The two tracks here come from the second pass, since the
    // first made none.
    for (const auto &track : desktop.capturer->tracks) {
        EXPECT_EQ(track->readyState(), TrackState::ended);
    }

    // A capturer that claims isolated sound it has no producer for fails the capture whole.
    desktop.capturer->videoTracks = 1;
    // `loopbackCreates` stays false, so the capability is claimed but createProcessLoopback
    // returns nullopt.
    desktop.capturer->loopback = true;
    request.systemAudio = true;
    EXPECT_EQ(failure<StateError>(desktop.capture.capture(request)), "Isolated audio source was not created.");
    // The video had already been captured when the sound failed, so the failure must also end that
    // track.
    EXPECT_EQ(desktop.capturer->tracks.back()->readyState(), TrackState::ended);
}

// Where the engine isolates the sound of every other process, a share asked with sound carries it:
// the capture comes up within 4 s or fails the share, and sound that stops by itself leaves the
// share silent, its video going on.
TEST(ScreenCaptureTest, IsolatedSoundJoinsTheShareAndItsEndSilencesItAlone)
{
    using namespace std::chrono_literals;
    Desktop desktop;
    desktop.capturer->loopback = true;
    desktop.capturer->loopbackCreates = true;
    EXPECT_TRUE(desktop.capture.capabilities().supportsProcessExclusion);
    const auto shared = desktop.start(true);
    EXPECT_EQ(shared->audioIsolation(), ScreenAudioIsolation::excludedOwnProcess);
    ASSERT_TRUE(shared->systemAudioTrack());
    // The session hands out the very track the capturer made, not a wrapper, so the test can
    // follow its state from the fake's side.
    EXPECT_EQ(shared->systemAudioTrack(), desktop.capturer->loopbackTrack);
    EXPECT_EQ(shared->stream()->tracks().size(), 2);

    // The fake notifies nobody of this change; it only answers the next processLoopbackState call.
    // The session has to find it by asking again, which it must do within the 1100 ms of virtual
    // time below.
    desktop.capturer->loopbackState = QStringLiteral("stopped");
    desktop.scheduler->advance(1100ms);
    EXPECT_FALSE(shared->systemAudioTrack());
    EXPECT_EQ(shared->stream()->tracks().size(), 1);
    EXPECT_EQ(desktop.capturer->stoppedLoopbacks, QStringList{QStringLiteral("capture-1")});
    EXPECT_EQ(desktop.capturer->loopbackTrack->readyState(), TrackState::ended);
    // Only the sound is over: the session has not ended and its video stays live until the dispose
    // below.
    EXPECT_FALSE(shared->hasEnded());
    EXPECT_EQ(shared->videoTrack()->readyState(), TrackState::live);
    awaitResult(shared->dispose());
    EXPECT_EQ(shared->videoTrack()->readyState(), TrackState::ended);

    // A capture that stays "starting" past 4 s fails the share whole, its producer stopped.
    desktop.capturer->loopbackState = QStringLiteral("starting");
    ScreenCaptureRequest request;
    request.sourceId = QStringLiteral("window:7");
    request.systemAudio = true;
    // Held as a future because the capture cannot finish until virtual time moves. Awaiting it
    // here would wait for a result that only the advance on the next line brings.
    auto starting = async::SharedFuture<std::shared_ptr<ScreenCaptureSession>>::fromTask(desktop.capture.capture(request));
    desktop.scheduler->advance(4100ms);
    ASSERT_TRUE(starting.isReady());
    ASSERT_TRUE(starting.hasFailed());
    try {
        std::rethrow_exception(starting.failure());
    } catch (const StateError &error) {
        EXPECT_STREQ(error.what(), "Isolated audio capture could not become active.");
    }
    // One stop from the first share and one from this one. The fake gives both the id "capture-1",
    // so the count tells them apart, not the ids.
    EXPECT_EQ(desktop.capturer->stoppedLoopbacks.size(), 2);
    EXPECT_EQ(desktop.capturer->tracks.back()->readyState(), TrackState::ended);
    // `loopbackTrack` now points to the second capture's track, as each createProcessLoopback
    // replaces it.
    EXPECT_EQ(desktop.capturer->loopbackTrack->readyState(), TrackState::ended);
}

TEST(ScreenCaptureTest, TheSessionEndsOnceWhicheverWayItsSourceGoes)
{
    enum class Way { windowClosed, trackEnded, displayUnreadable, removedTwice };
    for (const Way way : {Way::windowClosed, Way::trackEnded, Way::displayUnreadable, Way::removedTwice}) {
        Desktop desktop;
        const auto session = desktop.start();
        int ended = 0;
        const auto watch = session->listenEnded([&] { ++ended; });

        desktop.scheduler->advance(async::Millis(3000));
        // One update a second, the first after a full second: 3000 ms give 3, not 4.
        EXPECT_EQ(desktop.capturer->updates, 3);
        EXPECT_EQ(ended, 0);

        const DesktopSource window{QStringLiteral("window:7"), QStringLiteral("Editor"), DesktopSourceKind::window};
        switch (way) {
        case Way::windowClosed:
            // Closing only queues the window in the fake. The next update reports it, so the clock
            // has to move another second before the session can end.
            desktop.capturer->close(window.id);
            desktop.scheduler->advance(async::Millis(1000));
            break;
        case Way::trackEnded:
            // The track tells its listeners at once, so no time needs to pass.
            desktop.capturer->tracks[0]->end();
            break;
        case Way::displayUnreadable:
            // The next update throws, and that single failure ends the session.
            desktop.capturer->failUpdates = true;
            desktop.scheduler->advance(async::Millis(1000));
            break;
        case Way::removedTwice:
            // Removal is matched by source: another window's removal leaves the session running,
            // and the second report of its own window must not count a second end.
            desktop.capturer->reportRemoved({QStringLiteral("window:8"), QStringLiteral("Other"), DesktopSourceKind::window});
            EXPECT_EQ(ended, 0);
            desktop.capturer->reportRemoved(window);
            desktop.capturer->reportRemoved(window);
            break;
        }
        const int way_ = static_cast<int>(way);
        EXPECT_EQ(ended, 1) << way_;
        EXPECT_TRUE(session->hasEnded()) << way_;
        EXPECT_EQ(session->videoTrack()->readyState(), TrackState::ended) << way_;
        // The stream is emptied at the end, yet `videoTrack` still returns the ended track.
        EXPECT_TRUE(session->stream()->tracks().isEmpty()) << way_;

        // Disposed: no more updates, no second end.
        const int updates = desktop.capturer->updates;
        // The fake notifies again on a repeated `end`, so a listener left behind would show up in
        // `ended`. Likewise, 5000 ms would bring five more updates if the polling still ran.
        desktop.capturer->tracks[0]->end();
        desktop.scheduler->advance(async::Millis(5000));
        EXPECT_EQ(desktop.capturer->updates, updates) << way_;
        EXPECT_EQ(ended, 1) << way_;
    }
}

TEST(ScreenCaptureTest, DisposeIsOneCleanUpAndASourceEndDuringItIsNothing)
{
    Desktop desktop;
    const auto session = desktop.start();
    int ended = 0;
    const auto watch = session->listenEnded([&] { ++ended; });
    awaitResult(session->dispose());
    // After disposal by the owner, a late end from the source changes nothing: `ended` stays 0 and
    // `hasEnded` stays false, because disposing is not the source ending.
    session->sourceEnded();
    desktop.capturer->reportRemoved({QStringLiteral("window:7"), QStringLiteral("Editor"), DesktopSourceKind::window});
    awaitResult(session->dispose());
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(session->hasEnded());
    EXPECT_EQ(session->videoTrack()->readyState(), TrackState::ended);
    // Disposal disables the track as well as stopping it.
    EXPECT_FALSE(session->videoTrack()->enabled());
    EXPECT_EQ(desktop.capturer->tracks[0]->endedListeners(), 0u);
    desktop.scheduler->advance(async::Millis(3000));
    // The session was disposed at time zero, before its first update was due, so three seconds
    // later the count is still 0.
    EXPECT_EQ(desktop.capturer->updates, 0);
}

} // namespace
