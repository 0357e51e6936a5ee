/*
 * Ties GStreamer to the UI thread: start-up and element lookup, a bus handler that discards
 * messages, a poster of closures and a worker for jobs that may block. GstWorker::run stores the
 * completion under an id and queues the job; loop runs it on the worker thread, then posts the id
 * through UiPoster, and the UI thread looks up and calls the completion. Because the completion
 * map and the id counter have no lock, run must be called on the UI thread.
 */
#include "platform/webrtc/gst/gst_runtime.h"

#include "base/log/safe_debug_log.h"
#include "platform/webrtc/media_error.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <gst/gst.h>

namespace webrtc::gst {

namespace {

GstBusSyncReply dropBusMessage(GstBus *, GstMessage *message, gpointer errorTag)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        safeDebugLog(static_cast<const char *>(errorTag));
    }
    // A handler that answers GST_BUS_DROP must release the message itself; otherwise the message
    // would leak along with its reference to the source.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

} // namespace

void dropEveryBusMessage(GstElement *pipeline, const char *errorTag)
{
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    gst_bus_set_sync_handler(bus, dropBusMessage, const_cast<char *>(errorTag), nullptr);
    gst_object_unref(bus);
}

bool startGStreamer()
{
    // The static is initialised once even when threads race here, and a failure is kept too, so
    // later calls do not try again.
    static const bool started = [] {
        GError *error = nullptr;
        const bool ok = gst_init_check(nullptr, nullptr, &error);
        if (error) {
            g_error_free(error);
        }
        if (!ok) {
            safeDebugLog("media-engine-gstreamer-start");
        }
        return ok;
    }();
    return started;
}

QString gstreamerVersionText()
{
    guint major = 0;
    guint minor = 0;
    guint micro = 0;
    guint nano = 0;
    gst_version(&major, &minor, &micro, &nano);
    return QStringLiteral("GStreamer %1.%2.%3").arg(major).arg(minor).arg(micro);
}

bool hasElementFactory(const char *factory)
{
    GstElementFactory *found = gst_element_factory_find(factory);
    if (!found) {
        return false;
    }
    gst_object_unref(found);
    return true;
}

GstElement *makeElement(const char *factory, const char *name)
{
    GstElement *element = gst_element_factory_make(factory, name);
    if (!element) {
        throw MediaError(MediaErrorKind::operation, std::string("The media element ") + factory + " is missing.");
    }
    return element;
}

UiPoster::UiPoster() : _context(new QObject) {}

UiPoster::~UiPoster()
{
    shutDown();
}

void UiPoster::post(std::function<void()> task)
{
    // Held while queueing, so shutDown cannot delete the context between the check and the call.
    // The queued connection keeps the task from running under this lock.
    const std::lock_guard lock(_mutex);
    if (_context) {
        QMetaObject::invokeMethod(
            _context,
            [task = std::move(task)] {
                try {
                    task();
                } catch (...) {
                    safeDebugLogCurrentException("media-engine-ui-task");
                }
            },
            Qt::QueuedConnection);
    }
}

void UiPoster::shutDown()
{
    QObject *context = nullptr;
    {
        // Swapped out under the lock but deleted outside it, since destroying a dropped closure
        // could call post and deadlock.
        const std::lock_guard lock(_mutex);
        context = std::exchange(_context, nullptr);
    }
    // Deleting the context drops the closures still queued for it.
    delete context;
}

GstWorker::GstWorker(std::shared_ptr<UiPoster> poster) : _poster(std::move(poster)), _thread([this] { loop(); }) {}

GstWorker::~GstWorker()
{
    {
        const std::lock_guard lock(_queue.mutex);
        _queue.stopping = true;
    }
    _queue.wake.notify_all();
    _thread.join();
}

void GstWorker::run(std::function<void()> job, std::function<void()> done)
{
    const uint64_t id = ++_nextId;
    if (done) {
        _completions->emplace(id, std::move(done));
    }
    {
        const std::lock_guard lock(_queue.mutex);
        _queue.jobs.emplace_back(id, std::move(job));
    }
    _queue.wake.notify_one();
}

void GstWorker::loop()
{
    for (;;) {
        std::pair<uint64_t, std::function<void()>> next;
        {
            std::unique_lock lock(_queue.mutex);
            _queue.wake.wait(lock, [this] { return _queue.stopping || !_queue.jobs.empty(); });
            if (_queue.jobs.empty()) {
                return;
            }
            next = std::move(_queue.jobs.front());
            _queue.jobs.pop_front();
        }
        try {
            next.second();
        } catch (...) {
            safeDebugLogCurrentException("media-engine-worker-job");
        }
        // Frees the job's captures on this thread before the completion is posted, so done finds
        // them released.
        next.second = {};
        _poster->post([completions = std::weak_ptr<Completions>(_completions), id = next.first] {
            const auto held = completions.lock();
            if (!held) {
                return;
            }
            const auto it = held->find(id);
            if (it == held->end()) {
                return;
            }
            // Taken out of the map before the call, so done may call run and change the map.
            const std::function<void()> done = std::move(it->second);
            held->erase(it);
            done();
        });
    }
}

} // namespace webrtc::gst
