#pragma once

#include "features/client_update/domain/client_update_snooze_store.h"

#include <functional>
#include <memory>

class PreferencesStore;

// One preferences entry, "vantrel.ui.updateSnooze.v1": {"releaseKey": text, "untilMs": integer
// milliseconds since the epoch, UTC}.
class PreferencesClientUpdateSnoozeStore final : public ClientUpdateSnoozeStore {
public:
    static constexpr const char *key = "vantrel.ui.updateSnooze.v1";
    static constexpr qsizetype maxStoredLength = 4096;    // UTF-16 code units of the stored text
    static constexpr qsizetype maxReleaseKeyLength = 1024; // UTF-16 code units

    // The store handle is created on first use.
    explicit PreferencesClientUpdateSnoozeStore(std::function<std::shared_ptr<PreferencesStore>()> openStore);

    [[nodiscard]] QCoro::Task<std::optional<QDateTime>> readUntil(QString releaseKey) override;
    [[nodiscard]] QCoro::Task<void> saveUntil(QString releaseKey, QDateTime until) override;

private:
    std::shared_ptr<PreferencesStore> store();

    std::function<std::shared_ptr<PreferencesStore>()> _openStore;
    std::shared_ptr<PreferencesStore> _store;
};
