/*
 * Opens a capture of a chosen screen or window and keeps it running until the source goes away or
 * the holder disposes it. ScreenNativeCapture gets the stream, insists on one video track, adds
 * isolated sound where wanted and possible, then hands everything to a session that starts
 * watching. The track's end, a removal report and a failed source update all meet in sourceEnded,
 * which tells the listeners and then disposes. Losing the sound takes the separate path through
 * stopSystemAudio, and the video goes on. Both teardowns keep a shared future, so repeated callers
 * wait for the same run and get the same failure.
 */
#include "core/screen_share_capture/capture_session.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/screen_share_capture/process_loopback_capture.h"
#include "platform/webrtc/desktop_capturer.h"
#include "platform/webrtc/media_stream.h"
#include "shared/errors/state_error.h"

#include <stdexcept>

namespace {

constexpr async::Millis kSourceCheckInterval{1000};

const QList<webrtc::DesktopSourceKind> kSourceKinds{webrtc::DesktopSourceKind::screen, webrtc::DesktopSourceKind::window};

// For the failure paths of capture(), where no session exists yet that would stop the video.
void stopVideo(const webrtc::MediaStream &stream)
{
    for (const auto &track : stream.tracksOf(webrtc::MediaKind::video)) {
        track->stop();
    }
}

} // namespace

std::shared_ptr<ScreenCaptureSession> ScreenCaptureSession::start(std::shared_ptr<webrtc::MediaStream> stream,
                                                                  std::shared_ptr<webrtc::MediaStreamTrack> video,
                                                                  ScreenAudioIsolation isolation, Source source)
{
    // Watching cannot start in the constructor: weak_from_this() is empty until make_shared has
    // finished, and every callback would then find no session.
    auto session = std::make_shared<ScreenCaptureSession>(std::move(stream), std::move(video), isolation, std::move(source));
    session->watch();
    return session;
}

// _systemAudio reads the member _source, not the moved-from parameter, so _source has to stay
// declared before it in the class.
ScreenCaptureSession::ScreenCaptureSession(std::shared_ptr<webrtc::MediaStream> stream,
                                           std::shared_ptr<webrtc::MediaStreamTrack> video, ScreenAudioIsolation isolation,
                                           Source source)
    : _stream(std::move(stream)),
      _video(std::move(video)),
      _isolation(isolation),
      _source(std::move(source)),
      _systemAudio(_source.loopback ? _source.loopback->track() : nullptr),
      _endedListeners(std::make_unique<async::ListenerList<>>("screen-capture-ended-listener"))
{
}

ScreenCaptureSession::~ScreenCaptureSession()
{
    // A session dropped without dispose still lets its window go.
    if (!_disposal) {
        release();
        _video->stop();
        if (_source.loopback) {
            // A destructor cannot await, so the stop is spawned. A dispose under way never gets
            // here, because its coroutine holds the session.
            async::spawn(_source.loopback->stop());
        }
    }
}

// The callbacks hold the session weakly because the session owns their subscriptions; a strong
// pointer would keep it alive through its own members.
void ScreenCaptureSession::watch()
{
    const std::weak_ptr<ScreenCaptureSession> weak = weak_from_this();
    _videoEnded = _video->listenEnded([weak] {
        if (const auto self = weak.lock()) {
            self->sourceEnded();
        }
    });
    if (_source.loopback) {
        // Sound that stops by itself leaves the share silent, never ends it.
        const auto silence = [weak] {
            if (const auto self = weak.lock()) {
                // The session is passed as a parameter, which the coroutine frame keeps; a capture
                // would die with the temporary lambda at the first suspension. A failed stop is
                // dropped here, since nobody waits for it.
                async::spawn([](std::shared_ptr<ScreenCaptureSession> session) -> QCoro::Task<void> {
                    (void)co_await async::attempt(session->stopSystemAudio());
                }(self));
            }
        };
        _loopbackEnded = _source.loopback->listenEnded(silence);
        if (_systemAudio) {
            _systemAudioEnded = _systemAudio->listenEnded(silence);
        }
    }
    _removals = _source.capturer->listenSourceRemoved([weak](const webrtc::DesktopSource &removed) {
        const auto self = weak.lock();
        // The capturer also reports other sources that went, so only the id of this capture
        // counts.
        if (self && removed.id == self->_source.sourceId) {
            self->sourceEnded();
        }
    });
    scheduleCheck();
}

void ScreenCaptureSession::scheduleCheck()
{
    _checkTimer = _source.scheduler->after(kSourceCheckInterval, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            // The next tick is armed before the check starts, so a slow update never stops the
            // clock, and _checking keeps updates from overlapping. With a check started at 1 s
            // that takes 2.5 s, the ticks at 2 s and 3 s start nothing and the one at 4 s checks
            // again.
            self->scheduleCheck();
            if (!self->_checking && !self->_disposal) {
                async::spawn(self->check());
            }
        }
    });
}

QCoro::Task<void> ScreenCaptureSession::check()
{
    // Keeps the session alive across the await, as the timer callback's own reference may be gone
    // by then.
    const auto self = shared_from_this();
    _checking = true;
    // The update makes the capturer report the windows that went (the removal listener above).
    auto update = _source.capturer->updateSources(kSourceKinds);
    const auto outcome = co_await async::attempt(std::move(update));
    _checking = false;
    // One failed update is enough to end the capture; there is no retry. If disposal began during
    // the wait, sourceEnded does nothing.
    if (outcome.failed()) {
        safeDebugLog("screen-capture-source-update", outcome.error());
        sourceEnded();
    }
}

// The end is not replayed: a listener added after it is not called, so a late caller has to look
// at hasEnded(). Once disposal has dropped the list, the subscription returned is empty.
async::Subscription ScreenCaptureSession::listenEnded(std::function<void()> listener)
{
    if (!_endedListeners) {
        return {};
    }
    return _endedListeners->add(std::move(listener));
}

void ScreenCaptureSession::sourceEnded()
{
    if (_ended || _disposal) {
        return;
    }
    // Set before the listeners run, so a listener that leads back here returns at the guard.
    _ended = true;
    // A listener may drop the last outside reference to the session while it is being told.
    const auto self = shared_from_this();
    if (_endedListeners) {
        _endedListeners->notify();
    }
    async::spawn(dispose());
}

// Cuts every watch but leaves tracks and loopback alone, so the destructor and dispose can both
// use it.
void ScreenCaptureSession::release()
{
    _checkTimer.cancel();
    _removals = {};
    _videoEnded = {};
    _loopbackEnded = {};
    _systemAudioEnded = {};
}

QCoro::Task<void> ScreenCaptureSession::stopSystemAudio()
{
    if (!_systemAudioStop) {
        // Taking the track out of the member makes systemAudioTrack() return null at once, before
        // anything is awaited.
        const auto track = std::exchange(_systemAudio, nullptr);
        // Dropped before the track is stopped below, so that this stop is not reported back as
        // sound that ended by itself.
        _systemAudioEnded = {};
        if (!track) {
            _systemAudioStop = async::SharedFuture<void>::ready();
        } else {
            // Muting and removing happen before the wait for the producer, so the share falls
            // silent even if the producer is slow to stop.
            track->setEnabled(false);
            _stream->removeTrack(track->id());
            const auto loopback = _source.loopback;
            _systemAudioStop = async::SharedFuture<void>::fromTask(
                [](std::shared_ptr<ProcessLoopbackAudioCapture> producer,
                   std::shared_ptr<webrtc::MediaStreamTrack> sound) -> QCoro::Task<void> {
                    std::exception_ptr failure;
                    if (producer) {
                        // The failure is held back so that the track is stopped as well, and
                        // rethrown only after that. The loopback itself is stopped later, by
                        // dispose.
                        failure = (co_await async::attempt(producer->stopProducer())).error();
                    }
                    sound->stop();
                    if (failure) {
                        std::rethrow_exception(failure);
                    }
                }(loopback, track));
        }
    }
    const async::SharedFuture<void> stopping = *_systemAudioStop;
    co_await stopping;
}

QCoro::Task<void> ScreenCaptureSession::dispose()
{
    if (!_disposal) {
        // Must precede the stop below: _disposal is still empty at this point, so sourceEnded's
        // guard would let the track's end through and mark the session as ended.
        _videoEnded = {};
        _video->setEnabled(false);
        _video->stop();
        const auto self = shared_from_this();
        _disposal = async::SharedFuture<void>::fromTask([](std::shared_ptr<ScreenCaptureSession> session) -> QCoro::Task<void> {
            std::exception_ptr failure = (co_await async::attempt(session->stopSystemAudio())).error();
            session->release();
            if (const auto loopback = session->_source.loopback) {
                // Each step runs even if the one before failed. When both the sound and the
                // loopback fail to stop, callers get the loopback's failure.
                if (const auto stopped = (co_await async::attempt(loopback->stop())).error()) {
                    failure = stopped;
                }
            }
            for (const auto &track : session->_stream->tracks()) {
                session->_stream->removeTrack(track->id());
            }
            session->_endedListeners.reset();
            if (failure) {
                std::rethrow_exception(failure);
            }
        }(self));
    }
    const async::SharedFuture<void> disposal = *_disposal;
    co_await disposal;
}

ScreenNativeCapture::ScreenNativeCapture(std::shared_ptr<webrtc::DesktopCapturer> capturer,
                                         std::shared_ptr<async::Scheduler> scheduler)
    : _capturer(std::move(capturer)), _scheduler(std::move(scheduler))
{
}

ScreenCaptureCapabilities ScreenNativeCapture::capabilities() const
{
    // Only process exclusion depends on the capturer; the other fields keep their defaults.
    ScreenCaptureCapabilities capabilities;
    capabilities.supportsProcessExclusion = screenProcessLoopbackSupported(*_capturer);
    return capabilities;
}

QCoro::Task<QList<ScreenCaptureSource>> ScreenNativeCapture::listSources()
{
    // A local copy keeps the capturer alive during the await even if this object is destroyed
    // meanwhile; capture() does the same and touches no member after its first await.
    const auto capturer = _capturer;
    const QList<webrtc::DesktopSource> sources = co_await capturer->sources(kSourceKinds);
    QList<ScreenCaptureSource> result;
    result.reserve(sources.size());
    for (const webrtc::DesktopSource &source : sources) {
        result.append({source.id, source.name, source.kind == webrtc::DesktopSourceKind::window});
    }
    co_return result;
}

QCoro::Task<std::shared_ptr<ScreenCaptureSession>> ScreenNativeCapture::capture(ScreenCaptureRequest request)
{
    if (request.sourceId.isEmpty()) {
        throw std::invalid_argument("Select a screen/window before starting capture.");
    }
    const auto capturer = _capturer;
    const auto scheduler = _scheduler;
    webrtc::DesktopCaptureRequest display;
    display.sourceId = request.sourceId;
    display.maxWidth = request.maxWidth;
    display.maxHeight = request.maxHeight;
    display.frameRate = static_cast<double>(request.frameRate);
    const std::shared_ptr<webrtc::MediaStream> stream = co_await capturer->capture(display);

    const QList<std::shared_ptr<webrtc::MediaStreamTrack>> video = stream->tracksOf(webrtc::MediaKind::video);
    // No track and two tracks are refused alike. Whatever video was opened is stopped first, as no
    // session will own it.
    if (video.size() != 1) {
        stopVideo(*stream);
        throw StateError("No screen video was selected.");
    }
    ScreenAudioIsolation isolation = ScreenAudioIsolation::notRequested;
    std::shared_ptr<ProcessLoopbackAudioCapture> loopback;
    if (request.systemAudio && screenProcessLoopbackSupported(*capturer)) {
        auto starting = ProcessLoopbackAudioCapture::start(capturer, scheduler);
        const auto started = co_await async::attempt(std::move(starting));
        // Sound that was asked for and is supported but fails to start fails the whole capture,
        // rather than leaving a silent share.
        if (started.failed()) {
            stopVideo(*stream);
            started.rethrowIfFailed();
        }
        loopback = started.value();
        // Without a track nothing is added to the stream, and the session's systemAudioTrack() is
        // null too.
        if (const auto sound = loopback->track()) {
            stream->addTrack(sound);
        }
        isolation = ScreenAudioIsolation::excludedOwnProcess;
    } else if (request.systemAudio) {
        // Not an error: the capture goes on without sound, and this value lets the caller tell it
        // from a share where none was requested.
        isolation = ScreenAudioIsolation::silentUnsupported;
    }
    co_return ScreenCaptureSession::start(stream, video.first(), isolation, {capturer, scheduler, request.sourceId, loopback});
}

bool screenProcessLoopbackSupported(const webrtc::DesktopCapturer &capturer)
{
    return capturer.supportsProcessLoopbackAudio();
}
