#pragma once

#include "base/async/subscription.h"
#include "features/voice_rooms/controllers/voice_rooms_controller_hooks.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class VoiceListeningPreferences;
class VoiceRuntime;

// The local listening volume and mute of each remote participant: kept in the state, applied to
// the runtime's remote tracks (results that arrive later, when a track shows up, are applied
// too), and the volume saved per signed-in user (the preference owner) and island. Of two quick
// changes for one participant only the latest's own result is applied.
class VoiceRoomsParticipantAudioCoordinator final
    : public std::enable_shared_from_this<VoiceRoomsParticipantAudioCoordinator> {
public:
    struct Dependencies {
        QString islandId;
        std::shared_ptr<VoiceListeningPreferences> preferences; // may be null: nothing saved
        std::shared_ptr<VoiceRuntime> runtime;
        VoiceRoomsControllerHooks hooks;
    };

    explicit VoiceRoomsParticipantAudioCoordinator(Dependencies dependencies);

    QCoro::Task<void> setVolume(QString memberId, double volume);
    QCoro::Task<void> setMuted(QString memberId, bool muted);
    // The map with the saved volumes of members without a preference applied, each member looked
    // up once per owner; the given map unchanged once `isCurrent` says no.
    QCoro::Task<VoiceRoomAudioPreferences> restorePersistedVolumes(VoiceRoomAudioPreferences current,
                                                                   std::function<bool()> isCurrent,
                                                                   QStringList memberIds);
    // True when the owner changed (and no member counts as restored any more).
    bool configurePreferenceOwner(std::optional<QString> owner);
    // Forgets the member's pending operations and its restored mark.
    void forgetParticipant(const QString &memberId);
    void dispose();

private:
    void applyResult(const VoiceParticipantAudioApplyResult &result);
    QCoro::Task<void> savePersistedVolume(QString memberId, double volume);

    Dependencies _d;
    async::Subscription _updates;
    QHash<QString, quint64> _latestVolume;
    QHash<QString, quint64> _latestMute;
    QSet<QString> _restored;
    std::optional<QString> _owner;
    quint64 _operations = 0;
};

// The state with the participant's volume set (clamped to 0..1) and pending, and that volume.
[[nodiscard]] std::pair<VoiceRoomsState, double>
withRemoteParticipantVolumePreference(const QString &memberId, const VoiceRoomsState &state, double volume);
