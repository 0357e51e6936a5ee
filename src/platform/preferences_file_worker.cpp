#include "platform/preferences_file_worker.h"

#include "base/log/safe_debug_log.h"
#include "platform/directory_sync.h"
#include "platform/storage_io_error.h"
#include "shared/json/json_parse.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

using Json = nlohmann::ordered_json;
using Kind = PreferencesFileJob::Kind;

namespace {

void moveAside(const QString &filePath)
{
    const QString aside = filePath + QStringLiteral(".damaged");
    QFile::remove(aside);
    if (!QFile::rename(filePath, aside) && !QFile::remove(filePath)) {
        // Left in place: the next successful write replaces it.
        safeDebugLog("preferences-store-damaged-file-move");
    }
}

// Whether `document` holds `value` under `key` exactly: the same text, so that 1.0 replaces 1.
bool holds(const Json &document, const std::string &key, const Json &value)
{
    const auto found = document.find(key);
    return found != document.end() && *found == value
           && found->dump(-1, ' ', false, Json::error_handler_t::replace)
                  == value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void failAll(std::deque<PreferencesFileJob> &batch, const StorageIoError &error, bool changesOnly)
{
    for (PreferencesFileJob &job : batch) {
        if (!changesOnly || job.kind != Kind::read) {
            job.failure = error.what();
        }
    }
}

} // namespace

PreferencesFileWorker::PreferencesFileWorker(QString directory, QString filePath, std::function<void()> onFinished)
    : _directory(std::move(directory)), _filePath(std::move(filePath)), _onFinished(std::move(onFinished))
{
}

PreferencesFileWorker::~PreferencesFileWorker()
{
    {
        const std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_one();
    if (_thread.joinable()) {
        _thread.join();
    }
}

void PreferencesFileWorker::submit(PreferencesFileJob job)
{
    std::vector<PreferencesFileJob> jobs;
    jobs.push_back(std::move(job));
    submit(std::move(jobs));
}

void PreferencesFileWorker::submit(std::vector<PreferencesFileJob> jobs)
{
    {
        const std::lock_guard lock(_mutex);
        if (!_thread.joinable()) {
            _thread = std::thread([this] { run(); });
        }
        for (PreferencesFileJob &job : jobs) {
            _queued.push_back(std::move(job));
        }
    }
    _wake.notify_one();
}

std::optional<PreferencesFileJob> PreferencesFileWorker::takeFinished()
{
    const std::lock_guard lock(_mutex);
    if (_finished.empty()) {
        return std::nullopt;
    }
    PreferencesFileJob job = std::move(_finished.front());
    _finished.pop_front();
    return job;
}

void PreferencesFileWorker::waitUntilIdle()
{
    std::unique_lock lock(_mutex);
    _idle.wait(lock, [this] { return _queued.empty() && !_busy; });
}

void PreferencesFileWorker::run()
{
    std::unique_lock lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _stopping || !_queued.empty(); });
        if (_queued.empty()) {
            return; // stopping, and nothing left to do
        }
        std::deque<PreferencesFileJob> batch;
        batch.swap(_queued);
        _busy = true;
        lock.unlock();

        try {
            process(batch);
        } catch (const std::exception &error) {
            // Out of memory, say: the jobs fail as a failed write would, and the thread lives on.
            safeDebugLog("preferences-file-job", error);
            failAll(batch, StorageIoError("Preferences file could not be written."), /*changesOnly=*/false);
        }

        lock.lock();
        const bool announce = _finished.empty();
        for (PreferencesFileJob &job : batch) {
            _finished.push_back(std::move(job));
        }
        _busy = false;
        _idle.notify_all();
        if (announce) {
            lock.unlock();
            _onFinished();
            lock.lock();
        }
    }
}

void PreferencesFileWorker::process(std::deque<PreferencesFileJob> &batch)
{
    try {
        ensureLoaded(batch);
    } catch (const StorageIoError &error) {
        failAll(batch, error, /*changesOnly=*/false);
        return;
    }

    // The batch's changes applied in order to one copy, written once. A value set again as it is
    // (an upload's record saved twice with the same content) leaves the file alone.
    std::optional<Json> next;
    for (const PreferencesFileJob &job : batch) {
        if (job.kind == Kind::set) {
            if (holds(next ? *next : _document, job.key, job.value)) {
                continue; // the file says so already: nothing to write, nothing to wait for
            }
            if (!next) {
                next = _document;
            }
            (*next)[job.key] = job.value;
        } else if (job.kind == Kind::remove && (next ? *next : _document).contains(job.key)) {
            if (!next) {
                next = _document;
            }
            next->erase(job.key);
        }
    }
    if (!next) {
        return; // reads, and removals of absent keys: nothing to write
    }
    try {
        writeFile(*next);
    } catch (const StorageIoError &error) {
        // Every change of the batch fails, removals of keys that were absent included: each
        // caller then sees its own change undone, whatever the order of the batch.
        failAll(batch, error, /*changesOnly=*/true);
        return;
    }
    _document = std::move(*next);
}

void PreferencesFileWorker::ensureLoaded(std::deque<PreferencesFileJob> &batch)
{
    if (_loaded) {
        return;
    }
    Json document = Json::object();
    QFile file(_filePath);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            // Not marked loaded: the next job tries again.
            throw StorageIoError("Preferences file could not be opened.");
        }
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            throw StorageIoError("Preferences file could not be read.");
        }
        file.close();

        // Depth-limited, like all JSON read from outside: a damaged or planted file is moved aside
        // instead of exhausting the stack at every start.
        document = tryParseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))
                       .value_or(Json(Json::value_t::discarded));
        if (!document.is_object()) {
            safeDebugLog("preferences-store-damaged-file");
            moveAside(_filePath);
            document = Json::object();
        }
    }
    _document = std::move(document);
    _loaded = true;
    batch.front().loaded = _document;
}

void PreferencesFileWorker::writeFile(const Json &document) const
{
    if (!QDir().mkpath(_directory)) {
        throw StorageIoError("Preferences directory could not be created.");
    }
    // Invalid UTF-8 inside a value is replaced rather than failing the whole file.
    const std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    QSaveFile file(_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        throw StorageIoError("Preferences file could not be created.");
    }
    const auto size = static_cast<qint64>(text.size());
    if (file.write(text.data(), size) != size) {
        file.cancelWriting();
        throw StorageIoError("Preferences file could not be written.");
    }
    // Syncs the new file before it replaces the old one.
    if (!file.commit()) {
        throw StorageIoError("Preferences file could not be replaced.");
    }
    if (!syncParentDirectory(_filePath)) {
        // The new file is in place; only its durability across a power loss is in doubt.
        safeDebugLog("preferences-folder-sync");
    }
}
