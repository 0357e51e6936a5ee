#pragma once

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class QObject;
typedef struct _GstElement GstElement;

// What every part of the engine shares: GStreamer started once, closures handed from GStreamer's
// threads to the UI thread, and a worker thread for the state changes that may block.
typedef struct _GstElement GstElement;

namespace webrtc::gst {

// A pipeline whose bus nobody reads: every message is dropped as it is posted (one kept would
// hold its source, and so the pipeline), and an element's error is noted under `errorTag`, a
// string that lives as long as the program.
void dropEveryBusMessage(GstElement *pipeline, const char *errorTag);

// Starts GStreamer once for the process; false when it cannot start.
[[nodiscard]] bool startGStreamer();
// "GStreamer 1.22.0".
[[nodiscard]] QString gstreamerVersionText();
[[nodiscard]] bool hasElementFactory(const char *factory);
// A new floating element; throws MediaError (operation) when the plug-in is missing.
[[nodiscard]] GstElement *makeElement(const char *factory, const char *name = nullptr);

// Runs closures on the UI thread, posted from any thread, in the order they were posted. After
// shutDown (or once the poster is gone) closures are dropped, so they may capture only what
// is safe to destroy on any thread: weak pointers, ids, values, GStreamer references.
class UiPoster final {
public:
    UiPoster(); // on the UI thread
    ~UiPoster();
    UiPoster(const UiPoster &) = delete;
    UiPoster &operator=(const UiPoster &) = delete;

    void post(std::function<void()> task);
    void shutDown();

private:
    std::mutex _mutex;
    QObject *_context = nullptr;
};

// One thread for the work that may block (pipelines stopping, devices opening): jobs run in
// order, and each one's completion runs on the UI thread. The completions live on the UI thread
// from the start, so they are never destroyed elsewhere; those still waiting when the worker
// goes are destroyed with it.
class GstWorker final {
public:
    explicit GstWorker(std::shared_ptr<UiPoster> poster);
    // Runs the queued jobs, then joins the thread.
    ~GstWorker();
    GstWorker(const GstWorker &) = delete;
    GstWorker &operator=(const GstWorker &) = delete;

    void run(std::function<void()> job, std::function<void()> done = {});

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::pair<uint64_t, std::function<void()>>> jobs;
        bool stopping = false;
    };
    using Completions = std::map<uint64_t, std::function<void()>>;
    void loop();

    const std::shared_ptr<UiPoster> _poster;
    Queue _queue;
    std::shared_ptr<Completions> _completions = std::make_shared<Completions>(); // UI thread only
    uint64_t _nextId = 0;
    std::thread _thread;
};

} // namespace webrtc::gst
