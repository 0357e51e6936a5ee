#include "platform/json_file_preferences_store.h"

#include "base/async/shared_future.h"
#include "platform/preferences_file_worker.h"
#include "platform/storage_io_error.h"

#include <QDir>
#include <QObject>
#include <QStandardPaths>

#include <deque>

using Json = nlohmann::ordered_json;
using Kind = PreferencesFileJob::Kind;

namespace {

// Deleted through the event loop: the last wake-up it receives may be the one that lets the
// store's state go.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

// The callers' side: the memory copy of the document, which follows the file job by job, and one
// promise per job handed to the file thread, in the same order.
struct JsonFilePreferencesStore::State {
    QString filePath;
    bool loaded = false;
    Json document = Json::object();
    std::deque<async::SharedPromise<void>> waiting;
    // Lives on the thread that created the store; the file thread posts its wake-ups to it.
    std::unique_ptr<QObject, DeleteLater> context{new QObject};
    // Declared last, so destroyed first: no wake-up is posted once the context goes.
    std::unique_ptr<PreferencesFileWorker> worker;
};

namespace {

using State = JsonFilePreferencesStore::State;

// Applies the finished jobs to the memory copy and settles their promises, in order.
void takeFinished(State &state)
{
    while (std::optional<PreferencesFileJob> job = state.worker->takeFinished()) {
        async::SharedPromise<void> promise = std::move(state.waiting.front());
        state.waiting.pop_front();
        if (job->loaded) {
            state.document = std::move(*job->loaded);
            state.loaded = true;
        }
        if (job->failure) {
            promise.reject(std::make_exception_ptr(StorageIoError(*job->failure)));
            continue;
        }
        if (job->kind == Kind::set) {
            state.document[job->key] = std::move(job->value);
        } else if (job->kind == Kind::remove) {
            state.document.erase(job->key);
        }
        // Resumes the caller inline; it may queue further operations.
        promise.resolve();
    }
}

async::SharedFuture<void> submit(State &state, PreferencesFileJob job)
{
    // The job first: when it cannot be queued (no thread could be started), nothing waits for it.
    // Its result is taken on this thread, so the promise is in place by then.
    state.worker->submit(std::move(job));
    async::SharedPromise<void> promise;
    async::SharedFuture<void> done = promise.future();
    state.waiting.push_back(std::move(promise));
    return done;
}

// Jobs queued together are taken in one batch by the file thread: one write for all of them.
std::vector<async::SharedFuture<void>> submitTogether(State &state, std::vector<PreferencesFileJob> jobs)
{
    const std::size_t count = jobs.size();
    state.worker->submit(std::move(jobs));
    std::vector<async::SharedFuture<void>> done;
    for (std::size_t i = 0; i < count; ++i) {
        async::SharedPromise<void> promise;
        done.push_back(promise.future());
        state.waiting.push_back(std::move(promise));
    }
    return done;
}

std::optional<Json> lookup(const State &state, const std::string &key)
{
    const auto it = state.document.find(key);
    return it == state.document.end() ? std::nullopt : std::optional<Json>(*it);
}

// The frames hold the state, so that operations finish after the store is gone.
QCoro::Task<void> awaitJob(std::shared_ptr<State> /*kept*/, async::SharedFuture<void> done)
{
    co_await done;
}

QCoro::Task<void> awaitJobs(std::shared_ptr<State> /*kept*/, std::vector<async::SharedFuture<void>> done)
{
    for (const async::SharedFuture<void> &job : done) {
        co_await job;
    }
}

QCoro::Task<std::optional<Json>> readAfter(std::shared_ptr<State> state, async::SharedFuture<void> done,
                                           std::string key)
{
    co_await done;
    co_return lookup(*state, key);
}

QCoro::Task<std::optional<Json>> readNow(std::optional<Json> value)
{
    co_return value;
}

QString defaultPreferencesDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

} // namespace

JsonFilePreferencesStore::JsonFilePreferencesStore() : JsonFilePreferencesStore(defaultPreferencesDirectory()) {}

JsonFilePreferencesStore::JsonFilePreferencesStore(QString directory) : _state(std::make_shared<State>())
{
    _state->filePath = QDir(directory).filePath(QStringLiteral("preferences.json"));
    // Runs on the file thread: it only posts. The context outlives the worker (see State).
    auto wake = [context = _state->context.get(), weak = std::weak_ptr<State>(_state)] {
        QMetaObject::invokeMethod(
            context,
            [weak] {
                if (const std::shared_ptr<State> state = weak.lock()) {
                    takeFinished(*state);
                }
            },
            Qt::QueuedConnection);
    };
    _state->worker = std::make_unique<PreferencesFileWorker>(std::move(directory), _state->filePath, std::move(wake));
}

JsonFilePreferencesStore::~JsonFilePreferencesStore()
{
    // What was asked for reaches the disk even when the event loop never runs again (the
    // application quitting); the callers hear of it if it does.
    _state->worker->waitUntilIdle();
}

QString JsonFilePreferencesStore::filePath() const
{
    return _state->filePath;
}

QCoro::Task<std::optional<Json>> JsonFilePreferencesStore::get(QString key)
{
    std::string name = key.toStdString();
    if (_state->loaded && _state->waiting.empty()) {
        return readNow(lookup(*_state, name));
    }
    // Waits for the operations queued before it, and reads the file if it was not read yet.
    async::SharedFuture<void> done = submit(*_state, {.kind = Kind::read, .key = name});
    return readAfter(_state, std::move(done), std::move(name));
}

QCoro::Task<void> JsonFilePreferencesStore::set(QString key, Json value)
{
    async::SharedFuture<void> done =
        submit(*_state, {.kind = Kind::set, .key = key.toStdString(), .value = std::move(value)});
    return awaitJob(_state, std::move(done));
}

QCoro::Task<void> JsonFilePreferencesStore::remove(QString key)
{
    async::SharedFuture<void> done = submit(*_state, {.kind = Kind::remove, .key = key.toStdString()});
    return awaitJob(_state, std::move(done));
}

QCoro::Task<void> JsonFilePreferencesStore::setTogether(std::vector<std::pair<QString, Json>> values)
{
    std::vector<PreferencesFileJob> jobs;
    jobs.reserve(values.size());
    for (auto &[key, value] : values) {
        jobs.push_back({.kind = Kind::set, .key = key.toStdString(), .value = std::move(value)});
    }
    return awaitJobs(_state, submitTogether(*_state, std::move(jobs)));
}
