#pragma once

#include "core/preferences/voice_listening_preferences.h"

#include <memory>

class PreferencesStore;

namespace async {
class Scheduler;
}

// Listening volumes in the platform preferences store, forgotten 90 days after their last save.
// Store failures reach the caller.
class PreferencesVoiceListeningPreferences final : public VoiceListeningPreferences {
public:
    static constexpr const char *keyPrefix = "vantrel.voice.remoteVolume.v1";

    // The scheduler gives the wall clock and must outlive this object.
    PreferencesVoiceListeningPreferences(std::shared_ptr<PreferencesStore> store, async::Scheduler &scheduler);

    QCoro::Task<std::optional<double>> readRemoteVolume(QString userId, QString islandId,
                                                        QString participantIdentity) override;
    QCoro::Task<void> saveRemoteVolume(QString userId, QString islandId, QString participantIdentity,
                                       double volume) override;

    // The prefix, "." and the padded base64url of "userId U+0000 islandId U+0000 identity"; the
    // volume and its time stamp live under this key followed by ".volume" and ".updatedAt".
    [[nodiscard]] static QString preferenceKey(const QString &userId, const QString &islandId,
                                               const QString &participantIdentity);

private:
    std::shared_ptr<PreferencesStore> _store;
    async::Scheduler &_scheduler;
};
