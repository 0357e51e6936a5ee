#pragma once

#include "shared/json/json.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// One operation of the preferences store as the file thread sees it, and what became of it.
struct PreferencesFileJob {
    enum class Kind { read, set, remove };

    Kind kind = Kind::read;
    std::string key;
    // set: the new value. The file thread only reads it; it comes back with the finished job, so
    // that the caller's side can move it into its own copy without copying it.
    nlohmann::ordered_json value;
    // The document as read from the file, on the job during which the file was read.
    std::optional<nlohmann::ordered_json> loaded;
    // The step that failed (the text of a StorageIoError); the job changed nothing.
    std::optional<std::string> failure;
};

// Owns the preferences file and the one thread that touches it. Jobs run in the order they were
// submitted; the jobs that wait while a write is on disk are taken together and share the next
// write, which each of them sees durable before it is finished. A failed read or write fails
// every job that needed it and leaves the document as it was.
//
// Finished jobs, in submission order, are taken with takeFinished(). `onFinished` is called on the
// file thread whenever jobs finish while none were waiting to be taken; it must only post
// (it runs while the owner may be blocked in waitUntilIdle()).
class PreferencesFileWorker {
public:
    PreferencesFileWorker(QString directory, QString filePath, std::function<void()> onFinished);
    // Finishes every submitted job, then stops the thread.
    ~PreferencesFileWorker();

    PreferencesFileWorker(const PreferencesFileWorker &) = delete;
    PreferencesFileWorker &operator=(const PreferencesFileWorker &) = delete;

    void submit(PreferencesFileJob job);
    // Queued at once: taken in the same batch, so they share one write.
    void submit(std::vector<PreferencesFileJob> jobs);
    [[nodiscard]] std::optional<PreferencesFileJob> takeFinished();
    // Blocks until every submitted job is finished (its write durable or failed).
    void waitUntilIdle();

private:
    void run();
    void process(std::deque<PreferencesFileJob> &batch);
    void ensureLoaded(std::deque<PreferencesFileJob> &batch);
    void writeFile(const nlohmann::ordered_json &document) const;

    // Touched by the file thread only.
    const QString _directory;
    const QString _filePath;
    bool _loaded = false;
    nlohmann::ordered_json _document = nlohmann::ordered_json::object();

    const std::function<void()> _onFinished;
    std::mutex _mutex;
    std::condition_variable _wake; // jobs queued, or stopping
    std::condition_variable _idle; // a batch finished
    std::deque<PreferencesFileJob> _queued;
    std::deque<PreferencesFileJob> _finished;
    bool _busy = false;
    bool _stopping = false;
    std::thread _thread; // started with the first job
};
