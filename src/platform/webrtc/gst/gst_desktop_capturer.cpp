/*
 * Lists the screens and windows of an X11 display, reports how that list changes, and starts
 * captures that feed a video track. Work on the display runs as jobs on the worker: a coroutine
 * posts a job, awaits a promise that the job's completion resolves, and then reads what the job
 * left in a shared struct. The display connection is used only inside those jobs and is kept
 * between calls. _known holds the last listing, against which updateSources finds what came and
 * went.
 */
#include "platform/webrtc/gst/gst_desktop_capturer.h"

#include "base/async/shared_future.h"
#include "platform/webrtc/gst/gst_runtime.h"
#include "platform/webrtc/gst/gst_track.h"
#include "platform/webrtc/media_error.h"

#include <QUuid>

#include <cmath>

namespace webrtc::gst {

namespace {

constexpr int kMaxCaptureWidth = 3840;
constexpr int kMaxCaptureHeight = 2160;
constexpr double kMaxCaptureRate = 60;

// displayed tells a display that has nothing to list from one that could not be reached, as both
// leave sources empty.
struct Listing {
    QList<X11Source> sources;
    bool displayed = false;
};

// Shared by the worker's job and the waiting coroutine; a capture still null once the job is done
// means that it did not start.
struct Started {
    std::shared_ptr<X11Capture> capture;
};

} // namespace

GstDesktopCapturer::GstDesktopCapturer(std::shared_ptr<UiPoster> poster, std::shared_ptr<GstWorker> worker,
                                       std::shared_ptr<LocalTracks> live)
    : _poster(std::move(poster)), _worker(std::move(worker)), _live(std::move(live))
{
}

// The job holds the display state by its own shared pointer and not through this object, so it can
// still run when the members are gone.
GstDesktopCapturer::~GstDesktopCapturer()
{
    // The connection closes on the worker, after whatever reads it.
    _worker->run([display = _display] { display->desktop.reset(); });
}

QCoro::Task<QList<X11Source>> GstDesktopCapturer::list(QList<DesktopSourceKind> kinds)
{
    auto listing = std::make_shared<Listing>();
    async::SharedPromise<void> done;
    _worker->run(
        [display = _display, kinds, listing] {
            // A connection that has become unusable is replaced on the next listing, so one
            // failure does not last for the capturer's life.
            if (!display->desktop || !display->desktop->isUsable()) {
                display->desktop = X11Desktop::connect();
            }
            if (display->desktop) {
                listing->displayed = true;
                listing->sources = display->desktop->list(kinds);
            }
        },
        [done]() mutable { done.resolve(); });
    // The listing is read only after this wait, when the job has finished writing, so it needs no
    // lock. The callers hold the capturer alive across it with their self pointers.
    co_await done.future();
    if (!listing->displayed) {
        throw MediaError(MediaErrorKind::unavailable, "The display cannot be read.");
    }
    co_return listing->sources;
}

QCoro::Task<QList<DesktopSource>> GstDesktopCapturer::sources(QList<DesktopSourceKind> kinds)
{
    const auto self = shared_from_this();
    const QList<X11Source> found = co_await list(kinds);
    QList<DesktopSource> result;
    for (const X11Source &source : found) {
        result.append(source.source);
    }
    // Sets the baseline without telling the listeners: a source first seen here is not announced
    // as added by a later updateSources.
    _known = result;
    co_return result;
}

QCoro::Task<void> GstDesktopCapturer::updateSources(QList<DesktopSourceKind> kinds)
{
    const auto self = shared_from_this();
    const QList<X11Source> found = co_await list(kinds);
    QList<DesktopSource> now;
    for (const X11Source &source : found) {
        now.append(source.source);
    }
    // Sources are the same if their ids are: a window that only changed its name is neither
    // removed nor added.
    const auto sameId = [](const QList<DesktopSource> &in, const DesktopSource &source) {
        return std::any_of(in.begin(), in.end(), [&](const DesktopSource &other) { return other.id == source.id; });
    };
    // The new list is stored before the listeners run, so _known is already up to date while they
    // do.
    const QList<DesktopSource> before = std::exchange(_known, now);
    for (const DesktopSource &source : before) {
        // A source of a kind that was not asked for is missing from the new list without being
        // gone. With screen A and window B known, an update of windows that finds only C reports B
        // removed and C added, but not A removed.
        if (kinds.contains(source.kind) && !sameId(now, source)) {
            _removedListeners.notify(source);
        }
    }
    for (const DesktopSource &source : now) {
        if (!sameId(before, source)) {
            _addedListeners.notify(source);
        }
    }
}

async::Subscription GstDesktopCapturer::listenSourceRemoved(std::function<void(const DesktopSource &)> listener)
{
    return _removedListeners.add(std::move(listener));
}

async::Subscription GstDesktopCapturer::listenSourceAdded(std::function<void(const DesktopSource &)> listener)
{
    return _addedListeners.add(std::move(listener));
}

QCoro::Task<std::shared_ptr<MediaStream>> GstDesktopCapturer::capture(DesktopCaptureRequest request)
{
    const auto self = shared_from_this();
    // The limits themselves are allowed: 3840 by 2160 at 60 passes, a width of 3841 or a rate of
    // 0.5 does not. NaN fails every comparison, so it needs the isfinite test.
    if (request.maxWidth < 1 || request.maxWidth > kMaxCaptureWidth || request.maxHeight < 1 || request.maxHeight > kMaxCaptureHeight
        || !std::isfinite(request.frameRate) || request.frameRate < 1 || request.frameRate > kMaxCaptureRate) {
        throw MediaError(MediaErrorKind::invalidArgument, "The capture's size or frame rate is out of range.");
    }
    // The request names its source by id alone, so both kinds are listed. The listing is fresh,
    // and _known is neither consulted nor changed.
    QList<DesktopSourceKind> every;
    every << DesktopSourceKind::screen << DesktopSourceKind::window;
    const QList<X11Source> found = co_await list(every);
    const auto source = std::find_if(found.begin(), found.end(), [&](const X11Source &s) { return s.source.id == request.sourceId; });
    if (source == found.end()) {
        throw MediaError(MediaErrorKind::notFound, "The screen or window to capture does not exist.");
    }
    // The track comes first because the capture writes into its feed. If the start fails, the
    // track is dropped before it was added to the live ones.
    auto track = GstTrack::create({.kind = MediaKind::video, .label = source->source.name}, _poster);
    auto started = std::make_shared<Started>();
    async::SharedPromise<void> done;
    _worker->run([started, chosen = *source, request, feed = track->feed()] { started->capture = X11Capture::start(chosen, request, feed); },
                 [done]() mutable { done.resolve(); });
    co_await done.future();
    if (!started->capture) {
        throw MediaError(MediaErrorKind::notReadable, "The display cannot be captured.");
    }
    // Stopping joins the capture's thread: on the worker.
    track->setRelease([worker = _worker, capture = started->capture]() mutable {
        // The reference moves into the job, so the release callback keeps none that could end the
        // capture on another thread.
        worker->run([capture = std::move(capture)]() mutable { capture.reset(); });
    });
    _live->add(track);
    auto stream = std::make_shared<MediaStream>(QUuid::createUuid().toString(QUuid::WithoutBraces));
    stream->addTrack(track);
    co_return stream;
}

} // namespace webrtc::gst
