#pragma once

#include "platform/preferences_store.h"

#include <memory>

// Preferences as one JSON object in "preferences.json" under the application data directory.
// Operations complete one at a time in call order; the file is read once (on the first operation)
// and later reads are served from memory. Every change replaces the whole file atomically and
// completes only once the new file is synced to disk, so a caller that awaited a `set` may rely
// on it after a crash. The memory copy changes only once the file did, so a failed write
// (StorageIoError) changes nothing. A damaged file (not a JSON object) reads as empty and is moved
// aside to "preferences.json.damaged", replacing an earlier one.
//
// The file work (reading, serialising, writing, syncing) runs on a thread owned by the store, so
// the calling thread is not held up by the disk; operations resume their callers on the thread
// that created the store, through its event loop. Changes queued while a write is on disk are
// written together by the next write, and each completes once that write is durable.
//
// Destroying the store waits for the changes already asked for to reach the disk (at most the
// write in flight and one more); their callers still hear of the outcome once the event loop runs.
class JsonFilePreferencesStore final : public PreferencesStore {
public:
    JsonFilePreferencesStore();
    // Keeps the file in `directory` instead (tests).
    explicit JsonFilePreferencesStore(QString directory);
    ~JsonFilePreferencesStore() override;

    JsonFilePreferencesStore(const JsonFilePreferencesStore &) = delete;
    JsonFilePreferencesStore &operator=(const JsonFilePreferencesStore &) = delete;

    QCoro::Task<std::optional<nlohmann::ordered_json>> get(QString key) override;
    QCoro::Task<void> set(QString key, nlohmann::ordered_json value) override;
    QCoro::Task<void> remove(QString key) override;
    // One job per key, all in the same write.
    QCoro::Task<void> setTogether(std::vector<std::pair<QString, nlohmann::ordered_json>> values) override;

    [[nodiscard]] QString filePath() const;

    struct State; // defined in the source file

private:
    // Shared with the operations in flight, which may outlive the store.
    std::shared_ptr<State> _state;
};
