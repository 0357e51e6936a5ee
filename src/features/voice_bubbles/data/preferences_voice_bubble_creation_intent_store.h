#pragma once

#include "base/async/serial_queue.h"
#include "features/voice_bubbles/domain/voice_bubble_creation_intents.h"

#include <memory>

class PreferencesStore;

// One string preference per intent under "vantrel.voice.create.v1." and the URL-safe base64
// (padded) of the compact JSON array [account, island id, upload intent key]. Writes run one at a
// time and are not read back; a read waits for the writes queued before it. A stored value that
// cannot be read is reported to the reader (FormatError) and left in place.
class PreferencesVoiceBubbleCreationIntentStore final : public VoiceBubbleCreationIntentStore {
public:
    explicit PreferencesVoiceBubbleCreationIntentStore(std::shared_ptr<PreferencesStore> preferences);

    QCoro::Task<std::optional<CreateVoiceBubbleRequest>> read(QString account, QString islandId,
                                                              QString uploadIntentKey) override;
    QCoro::Task<void> save(QString account, QString islandId, CreateVoiceBubbleRequest request) override;
    QCoro::Task<void> remove(QString account, QString islandId, QString uploadIntentKey) override;

    [[nodiscard]] static QString keyOf(const QString &account, const QString &islandId, const QString &uploadIntentKey);

private:
    std::shared_ptr<PreferencesStore> _preferences;
    async::SerialQueue _writes;
};
