#include "platform/json_file_preferences_store.h"

#include "base/async/serial_queue.h"
#include "base/log/safe_debug_log.h"
#include "platform/directory_sync.h"
#include "platform/storage_io_error.h"
#include "shared/json/json_parse.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

using Json = nlohmann::ordered_json;

struct JsonFilePreferencesStore::State {
    QString directory;
    QString filePath;
    async::SerialQueue queue;
    bool loaded = false;
    Json document = Json::object();
};

namespace {

using State = JsonFilePreferencesStore::State;

void moveAside(const QString &filePath)
{
    const QString aside = filePath + QStringLiteral(".damaged");
    QFile::remove(aside);
    if (!QFile::rename(filePath, aside) && !QFile::remove(filePath)) {
        // Left in place: the next successful write replaces it.
        safeDebugLog("preferences-store-damaged-file-move");
    }
}

void ensureLoaded(State &state)
{
    if (state.loaded) {
        return;
    }
    QFile file(state.filePath);
    if (!file.exists()) {
        state.document = Json::object();
        state.loaded = true;
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        // Not marked loaded: the next operation tries again.
        throw StorageIoError("Preferences file could not be opened.");
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw StorageIoError("Preferences file could not be read.");
    }
    file.close();

    // Depth-limited, like all JSON read from outside: a damaged or planted file is moved aside
    // instead of exhausting the stack at every start.
    Json document = tryParseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))
                        .value_or(Json(Json::value_t::discarded));
    if (!document.is_object()) {
        safeDebugLog("preferences-store-damaged-file");
        moveAside(state.filePath);
        document = Json::object();
    }
    state.document = std::move(document);
    state.loaded = true;
}

void writeFile(const State &state, const Json &document)
{
    if (!QDir().mkpath(state.directory)) {
        throw StorageIoError("Preferences directory could not be created.");
    }
    // Invalid UTF-8 inside a value is replaced rather than failing the whole file.
    const std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    QSaveFile file(state.filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        throw StorageIoError("Preferences file could not be created.");
    }
    const auto size = static_cast<qint64>(text.size());
    if (file.write(text.data(), size) != size) {
        file.cancelWriting();
        throw StorageIoError("Preferences file could not be written.");
    }
    if (!file.commit()) {
        throw StorageIoError("Preferences file could not be replaced.");
    }
    if (!syncParentDirectory(state.filePath)) {
        // The new file is in place; only its durability across a power loss is in doubt.
        safeDebugLog("preferences-folder-sync");
    }
}

QCoro::Task<std::optional<Json>> getNow(std::shared_ptr<State> state, QString key)
{
    ensureLoaded(*state);
    const auto it = state->document.find(key.toStdString());
    co_return it == state->document.end() ? std::nullopt : std::optional<Json>(*it);
}

QCoro::Task<void> setNow(std::shared_ptr<State> state, QString key, Json value)
{
    ensureLoaded(*state);
    Json next = state->document;
    next[key.toStdString()] = std::move(value);
    writeFile(*state, next);
    state->document = std::move(next);
    co_return;
}

QCoro::Task<void> removeNow(std::shared_ptr<State> state, QString key)
{
    ensureLoaded(*state);
    if (!state->document.contains(key.toStdString())) {
        co_return;
    }
    Json next = state->document;
    next.erase(key.toStdString());
    writeFile(*state, next);
    state->document = std::move(next);
}

template <typename T>
QCoro::Task<T> awaitResult(async::SharedFuture<T> future)
{
    if constexpr (std::is_void_v<T>) {
        co_await future;
    } else {
        co_return co_await future;
    }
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
    _state->directory = std::move(directory);
}

JsonFilePreferencesStore::~JsonFilePreferencesStore() = default;

QString JsonFilePreferencesStore::filePath() const
{
    return _state->filePath;
}

QCoro::Task<std::optional<Json>> JsonFilePreferencesStore::get(QString key)
{
    auto state = _state;
    return awaitResult(state->queue.enqueue<std::optional<Json>>(
        [state, key = std::move(key)]() { return getNow(state, key); }));
}

QCoro::Task<void> JsonFilePreferencesStore::set(QString key, Json value)
{
    auto state = _state;
    return awaitResult(state->queue.enqueue<void>(
        [state, key = std::move(key), value = std::move(value)]() { return setNow(state, key, value); }));
}

QCoro::Task<void> JsonFilePreferencesStore::remove(QString key)
{
    auto state = _state;
    return awaitResult(state->queue.enqueue<void>(
        [state, key = std::move(key)]() { return removeNow(state, key); }));
}
