#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The listening volume each signed-in user chose for a remote participant on an island, from 0
// (silent) to 1 (unchanged level). Values outside 0..1 are clamped on every read and write.
class VoiceListeningPreferences {
public:
    virtual ~VoiceListeningPreferences() = default;

    virtual QCoro::Task<std::optional<double>> readRemoteVolume(QString userId, QString islandId,
                                                                QString participantIdentity) = 0;
    virtual QCoro::Task<void> saveRemoteVolume(QString userId, QString islandId, QString participantIdentity,
                                               double volume) = 0;

    // Clamps to 0..1; a NaN, which no slider produces, counts as the unchanged level.
    [[nodiscard]] static double clampVolume(double volume);
};
