#pragma once

#include "core/preferences/voice_listening_preferences.h"

#include <QHash>

// Volumes for the running process only, used when the preferences store cannot be created.
class InMemoryVoiceListeningPreferences final : public VoiceListeningPreferences {
public:
    QCoro::Task<std::optional<double>> readRemoteVolume(QString userId, QString islandId,
                                                        QString participantIdentity) override;
    QCoro::Task<void> saveRemoteVolume(QString userId, QString islandId, QString participantIdentity,
                                       double volume) override;

private:
    QHash<QString, double> _volumes;
};
