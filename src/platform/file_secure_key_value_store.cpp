/*
 * Keeps the entries in one protected JSON file, with no copy held in memory between calls. Each
 * operation loads the whole map, and a change saves the whole map back. The coroutines contain no
 * co_await, so on one thread no other operation can slip in between a load and its save.
 */
#include "platform/file_secure_key_value_store.h"

#include "base/log/safe_debug_log.h"
#include "platform/directory_sync.h"
#include "platform/storage_io_error.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "shared/json/json.h"

FileSecureKeyValueStore::FileSecureKeyValueStore(QString directory, const QString &fileName)
    : _directory(std::move(directory)), _filePath(QDir(_directory).filePath(fileName))
{
}

QCoro::Task<std::optional<QString>> FileSecureKeyValueStore::read(QString key)
{
    const Entries entries = load();
    const auto it = entries.find(key);
    co_return it == entries.end() ? std::nullopt : std::optional<QString>(it->second);
}

QCoro::Task<void> FileSecureKeyValueStore::write(QString key, QString value)
{
    Entries entries = load();
    entries[key] = std::move(value);
    save(entries);
    co_return;
}

QCoro::Task<void> FileSecureKeyValueStore::remove(QString key)
{
    Entries entries = load();
    // Removing an absent key leaves the file untouched.
    if (entries.erase(key) > 0) {
        save(entries);
    }
    co_return;
}

void FileSecureKeyValueStore::prepareDirectory() const
{
    if (!QDir().mkpath(_directory)) {
        throw StorageIoError("Secure store directory could not be created.");
    }
}

void FileSecureKeyValueStore::restrictFile(QSaveFile &) const {}

FileSecureKeyValueStore::Entries FileSecureKeyValueStore::load() const
{
    QFile file(_filePath);
    if (!file.exists()) {
        return {};
    }
    // A file that exists but cannot be opened or read throws instead of counting as unreadable, so
    // a passing access failure does not delete the secrets.
    if (!file.open(QIODevice::ReadOnly)) {
        throw StorageIoError("Secure store file could not be opened.");
    }
    const QByteArray stored = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw StorageIoError("Secure store file could not be read.");
    }
    // Closed before the possible removal below, because Windows refuses to delete a file that is
    // still open this way.
    file.close();

    Entries entries;
    bool readable = false;
    if (const std::optional<QByteArray> document = unprotect(stored)) {
        // With exceptions turned off, bad JSON yields a discarded value, for which is_object() is
        // false.
        const auto json = nlohmann::json::parse(document->begin(), document->end(), nullptr, false);
        readable = json.is_object();
        for (auto it = json.begin(); readable && it != json.end(); ++it) {
            // One non-string value rejects the whole file: {"a":"x","b":1} stores a, stops at b
            // and still returns an empty map.
            if (!it.value().is_string()) {
                readable = false;
                break;
            }
            entries[QString::fromStdString(it.key())] = QString::fromStdString(it.value().get<std::string>());
        }
    }
    if (!readable) {
        safeDebugLog("secure-store-unreadable-file");
        if (!QFile::remove(_filePath)) {
            safeDebugLog("secure-store-unreadable-file-delete");
        }
        return {};
    }
    return entries;
}

void FileSecureKeyValueStore::save(const Entries &entries) const
{
    // An empty map is represented by having no file, which load() reads back as empty.
    if (entries.empty()) {
        if (QFile::exists(_filePath) && !QFile::remove(_filePath)) {
            throw StorageIoError("Secure store file could not be deleted.");
        }
        return;
    }

    nlohmann::json json = nlohmann::json::object();
    for (const auto &[key, value] : entries) {
        json[key.toStdString()] = value.toStdString();
    }
    // Writes compact JSON; invalid UTF-8 is replaced, where the default handler would throw.
    const std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Protecting comes before any disk access, so a failure here leaves the previous file as it
    // was.
    const QByteArray stored = protect(QByteArray::fromStdString(text));

    prepareDirectory();
    // Writes go to a temporary file that takes the real name only in commit(); a throw before that
    // keeps the old contents.
    QSaveFile file(_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        throw StorageIoError("Secure store file could not be created.");
    }
    restrictFile(file);
    if (file.write(stored) != stored.size()) {
        file.cancelWriting();
        throw StorageIoError("Secure store file could not be written.");
    }
    if (!file.commit()) {
        throw StorageIoError("Secure store file could not be replaced.");
    }
    if (!syncParentDirectory(_filePath)) {
        // The new file is in place; only its durability across a power loss is in doubt.
        safeDebugLog("secure-store-folder-sync");
    }
}
