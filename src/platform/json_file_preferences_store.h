#pragma once

#include "platform/preferences_store.h"

#include <memory>

// Preferences as one JSON object in "preferences.json" under the application data directory.
// Operations run one at a time in call order; the file is read once (on the first operation) and
// later reads are served from memory. Every change replaces the whole file atomically, and the
// memory copy changes only once the file did, so a failed write (StorageIoError) changes nothing.
// A damaged file (not a JSON object) reads as empty and is moved aside to
// "preferences.json.damaged", replacing an earlier one.
class JsonFilePreferencesStore final : public PreferencesStore {
public:
    JsonFilePreferencesStore();
    // Keeps the file in `directory` instead (tests).
    explicit JsonFilePreferencesStore(QString directory);
    ~JsonFilePreferencesStore() override;

    QCoro::Task<std::optional<nlohmann::ordered_json>> get(QString key) override;
    QCoro::Task<void> set(QString key, nlohmann::ordered_json value) override;
    QCoro::Task<void> remove(QString key) override;

    [[nodiscard]] QString filePath() const;

    struct State; // defined in the source file

private:
    // Shared with queued operations, which may outlive the store.
    std::shared_ptr<State> _state;
};
