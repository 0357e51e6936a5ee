/*
 * Gathers the remote tracks of one connection into a single stream. Each track event becomes a job
 * on a serial queue, and both settling and disposal wait until that queue is idle. Closing can
 * begin between those steps, so the flag is tested before queuing, when a job starts and after its
 * track was added. The first failure is kept and raised by settling as well as by disposal.
 * Objects must be owned by a shared_ptr, since jobs and coroutines take references to the object
 * itself.
 */
#include "features/screen_sharing/runtime/screen_peer_streams.h"

#include "platform/webrtc/media_stream.h"
#include "platform/webrtc/rtp.h"

ScreenPeerStreams::StreamFactory ScreenPeerStreams::defaultFactory()
{
    return [] { return std::make_shared<webrtc::MediaStream>(QStringLiteral("screen-remote")); };
}

ScreenPeerStreams::ScreenPeerStreams(StreamFactory factory) : _factory(std::move(factory)) {}

async::SharedFuture<std::shared_ptr<webrtc::MediaStream>> ScreenPeerStreams::accept(const webrtc::RtpTrackEvent &event)
{
    using Result = std::shared_ptr<webrtc::MediaStream>;
    if (_closing) {
        return async::SharedFuture<Result>::ready(nullptr);
    }
    // The job may run after the caller's event is gone, so it works on a copy.
    auto held = std::make_shared<webrtc::RtpTrackEvent>(event);
    // The weak reference keeps a waiting job from holding the object alive. This lambda only
    // returns a task and is no coroutine itself, so no coroutine frame depends on its captures.
    auto taken = _accepting.enqueue<Result>([weak = weak_from_this(), held]() -> QCoro::Task<Result> {
        const auto self = weak.lock();
        if (!self) {
            return []() -> QCoro::Task<Result> { co_return Result(); }();
        }
        return self->take(held);
    });
    taken.onSettled([weak = weak_from_this(), taken] {
        const auto self = weak.lock();
        // Later failures do not replace the first. Each still reaches the caller through its own
        // future.
        if (self && taken.hasFailed() && !self->_firstError) {
            self->_firstError = taken.failure();
        }
    });
    return taken;
}

QCoro::Task<std::shared_ptr<webrtc::MediaStream>> ScreenPeerStreams::take(std::shared_ptr<webrtc::RtpTrackEvent> event)
{
    const auto self = shared_from_this();
    if (_closing) {
        co_return std::shared_ptr<webrtc::MediaStream>();
    }
    // The first event decides which stream is used; from later events only the track is taken.
    // Ownership is noted because disposal empties only a stream made by the factory.
    if (!_stream) {
        if (!event->streams.isEmpty() && event->streams.first()) {
            _stream = event->streams.first();
        } else {
            _stream = _factory();
            _ownsStream = true;
        }
    }
    // An adopted stream may already contain the track, so it is looked up by id first.
    if (event->track && !_stream->track(event->track->id())) {
        _stream->addTrack(event->track);
    }
    // If closing began during the steps above, beginClose may have missed the track just added, so
    // all are disabled again.
    if (_closing) {
        disableAll();
        co_return std::shared_ptr<webrtc::MediaStream>();
    }
    co_return std::shared_ptr<webrtc::MediaStream>(_stream); // a copy: co_return of a member moves from it
}

QCoro::Task<void> ScreenPeerStreams::settle()
{
    const auto self = shared_from_this();
    const async::SharedFuture<void> idle = _accepting.idle();
    co_await idle;
    // The error is not cleared, so a later settle or dispose raises it again.
    if (_firstError) {
        std::rethrow_exception(_firstError);
    }
}

void ScreenPeerStreams::beginClose()
{
    if (_closing) {
        return;
    }
    // Set before the tracks are disabled, so a job that starts from here on adds nothing.
    _closing = true;
    disableAll();
}

void ScreenPeerStreams::disableAll()
{
    if (!_stream) {
        return;
    }
    for (const auto &track : _stream->tracks()) {
        track->setEnabled(false);
    }
}

QCoro::Task<void> ScreenPeerStreams::dispose()
{
    if (!_disposal) {
        beginClose();
        _disposal = async::SharedFuture<void>::fromTask(finishDispose());
    }
    // Waiting on a local copy avoids reading the member again after the coroutine resumes.
    const async::SharedFuture<void> disposal = *_disposal;
    co_await disposal;
}

QCoro::Task<void> ScreenPeerStreams::finishDispose()
{
    const auto self = shared_from_this();
    const async::SharedFuture<void> idle = _accepting.idle();
    co_await idle;
    // Taken out only once the queue is idle, because a running job still uses the member. From
    // here stream() gives null.
    const std::shared_ptr<webrtc::MediaStream> stream = std::exchange(_stream, nullptr);
    if (stream && _ownsStream) {
        // A stream made here holds the remote tracks only for this peer: it lets them go.
        for (const auto &track : stream->tracks()) {
            stream->removeTrack(track->id());
        }
    }
    // Raised last, so an earlier failed event does not keep the tracks from being released.
    if (_firstError) {
        std::rethrow_exception(_firstError);
    }
}
