/*
 * Starts a capture of system sound and polls its state until it is active, then keeps watching it
 * from a timer. When a later check finds it no longer active, listeners are told and the producer
 * is stopped, while the stream's tracks are disabled but not yet stopped. A full stop also stops
 * the tracks. Both ways of stopping share one producer stop through a stored future, so they may
 * overlap or be repeated.
 */
#include "core/screen_share_capture/process_loopback_capture.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "platform/webrtc/desktop_capturer.h"
#include "platform/webrtc/media_stream.h"
#include "shared/errors/state_error.h"

QCoro::Task<std::shared_ptr<ProcessLoopbackAudioCapture>> ProcessLoopbackAudioCapture::start(
    std::shared_ptr<webrtc::DesktopCapturer> capturer, std::shared_ptr<async::Scheduler> scheduler)
{
    auto creating = capturer->createProcessLoopback();
    const std::optional<webrtc::DesktopCapturer::ProcessLoopback> made = co_await std::move(creating);
    if (!made || !made->stream) {
        throw StateError("Isolated audio source was not created.");
    }
    auto capture = std::make_shared<ProcessLoopbackAudioCapture>(capturer, scheduler, made->stream, made->captureId);
    const async::Millis deadline = scheduler->monotonicNow() + startDeadline;
    for (;;) {
        // A failed reading counts as an empty state and ends the wait at once, as does any state
        // other than "starting". The deadline is looked at after the reading, so a capture found
        // active late is still accepted.
        auto reading = capturer->processLoopbackState(made->captureId);
        const auto state = co_await async::attempt(std::move(reading));
        const QString read = state.succeeded() ? state.value() : QString();
        if (read == u"active") {
            capture->scheduleCheck();
            co_return capture;
        }
        if (read != u"starting" || scheduler->monotonicNow() >= deadline) {
            break;
        }
        co_await scheduler->sleep(startPoll);
    }
    (void)co_await async::attempt(capture->stop());
    throw StateError("Isolated audio capture could not become active.");
}

ProcessLoopbackAudioCapture::ProcessLoopbackAudioCapture(std::shared_ptr<webrtc::DesktopCapturer> capturer,
                                                         std::shared_ptr<async::Scheduler> scheduler,
                                                         std::shared_ptr<webrtc::MediaStream> stream, QString captureId)
    : _capturer(std::move(capturer)), _scheduler(std::move(scheduler)), _stream(std::move(stream)), _captureId(std::move(captureId))
{
}

ProcessLoopbackAudioCapture::~ProcessLoopbackAudioCapture() = default;

std::shared_ptr<webrtc::MediaStreamTrack> ProcessLoopbackAudioCapture::track() const
{
    // The first audio track is taken; an empty list gives null, which callers must expect.
    const auto tracks = _stream->tracksOf(webrtc::MediaKind::audio);
    return tracks.isEmpty() ? nullptr : tracks.first();
}

async::Subscription ProcessLoopbackAudioCapture::listenEnded(std::function<void()> listener)
{
    return _ended.add(std::move(listener));
}

void ProcessLoopbackAudioCapture::scheduleCheck()
{
    // The timer holds a weak pointer, so it does not keep the capture alive. It rearms before
    // checking, and a tick is skipped while a reading is pending: one that takes 2.5 s simply
    // absorbs the ticks in between.
    _checkTimer = _scheduler->after(checkInterval, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->scheduleCheck();
            if (!self->_checking && !self->_stopping) {
                async::spawn(self->check());
            }
        }
    });
}

QCoro::Task<void> ProcessLoopbackAudioCapture::check()
{
    // Keeps the capture alive across the awaits, since the timer's own strong reference ends with
    // its callback.
    const auto self = shared_from_this();
    _checking = true;
    auto reading = _capturer->processLoopbackState(_captureId);
    const auto state = co_await async::attempt(std::move(reading));
    _checking = false;
    // The stopping flag is read after the await because stop() may have begun meanwhile; a
    // requested stop must not be reported as an ended sound.
    if ((state.failed() || state.value() != u"active") && !_stopping) {
        // The sound stopped on its own: the share goes on silent.
        _ended.notify();
        const auto stopped = co_await async::attempt(stopProducer());
        if (stopped.failed()) {
            safeDebugLog("process-loopback-producer-stop", stopped.error());
        }
    }
}

void ProcessLoopbackAudioCapture::disableTracks()
{
    for (const auto &track : _stream->tracks()) {
        track->setEnabled(false);
    }
}

QCoro::Task<void> ProcessLoopbackAudioCapture::stopProducer()
{
    // The first caller cancels the checks and silences the tracks before asking the capturer to
    // stop; later callers await the same result, including its failure.
    if (!_producerStop) {
        _checkTimer.cancel();
        disableTracks();
        _producerStop = async::SharedFuture<void>::fromTask(_capturer->stopProcessLoopback(_captureId));
    }
    const async::SharedFuture<void> stopping = *_producerStop;
    co_await stopping;
}

QCoro::Task<void> ProcessLoopbackAudioCapture::stop()
{
    if (!_stop) {
        _stopping = true;
        _checkTimer.cancel();
        disableTracks();
        const auto self = shared_from_this();
        // The capture is passed as a parameter, which the coroutine frame keeps; a lambda capture
        // would die with the temporary lambda. The producer's failure is held back until the
        // tracks are stopped, then raised.
        _stop = async::SharedFuture<void>::fromTask([](std::shared_ptr<ProcessLoopbackAudioCapture> capture) -> QCoro::Task<void> {
            const auto stopped = co_await async::attempt(capture->stopProducer());
            for (const auto &track : capture->_stream->tracks()) {
                track->stop();
            }
            stopped.rethrowIfFailed();
        }(self));
    }
    const async::SharedFuture<void> stopping = *_stop;
    co_await stopping;
}
