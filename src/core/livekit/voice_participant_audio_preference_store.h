#pragma once

#include "base/async/listener_list.h"
#include "base/async/shared_future.h"
#include "core/livekit/voice_runtime.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// The listening volume and local mute that the user wants for each remote participant, kept
// across reconnects, room moves and disconnects, and the applications of those wishes to the
// participant's audio. Applications of one control for one participant run one at a time, in
// call order; one that finds its value superseded or its room replaced (a new epoch) ends as
// pending without touching a track. Set calls answer their caller only; reapplications are also
// reported to the listeners, while still current. Beyond 128 participants not in the room, the
// earliest wishes without queued work are forgotten.
class VoiceParticipantAudioPreferenceStore final
    : public std::enable_shared_from_this<VoiceParticipantAudioPreferenceStore> {
public:
    static constexpr int inactiveLimit = 128;

    using VolumeStep = std::function<QCoro::Task<VoiceParticipantAudioApplyState>(double volume)>;
    using MuteStep = std::function<QCoro::Task<VoiceParticipantAudioApplyState>(bool muted)>;

    // The volume clamped to 0..1; with `supported` false the wish is kept and the answer is
    // unsupported at once.
    QCoro::Task<VoiceParticipantAudioApplyResult> setVolume(VolumeStep step, bool supported, QString identity,
                                                            double volume);
    QCoro::Task<VoiceParticipantAudioApplyResult> setMuted(MuteStep step, bool muted, QString identity);
    // The participant's wishes again (mute first, then volume), reported to the listeners.
    QCoro::Task<void> reapplyParticipant(MuteStep mute, VolumeStep volume, QString identity, bool supported);
    // A new room: applications queued so far end as pending; the wishes stay.
    void startRoomApplications();
    void retainActiveParticipants(const QStringList &identities);
    void forget(const QString &identity);
    [[nodiscard]] async::Subscription onUpdate(std::function<void(const VoiceParticipantAudioApplyResult &)> listener);
    void dispose();

    // In creation order.
    [[nodiscard]] QStringList identities() const { return _order; }
    [[nodiscard]] std::optional<double> desiredVolume(const QString &identity) const;
    [[nodiscard]] std::optional<bool> desiredMuted(const QString &identity) const;
    [[nodiscard]] quint64 epoch() const { return _epoch; }

private:
    struct Desired {
        std::optional<bool> muted;
        std::optional<double> volume;
    };
    template <typename Value, typename Step>
    QCoro::Task<VoiceParticipantAudioApplyResult> serialize(VoiceParticipantAudioControl control, QString identity,
                                                            Value value, Step step, bool broadcast);
    [[nodiscard]] bool desires(VoiceParticipantAudioControl control, const QString &identity, double volume,
                               bool muted) const;
    Desired &desiredEntry(const QString &identity);
    void broadcast(const VoiceParticipantAudioApplyResult &result);
    void pruneInactive();

    QSet<QString> _active;
    quint64 _epoch = 0;
    QHash<QString, Desired> _desired;
    QStringList _order; // the identities of _desired, oldest first
    QHash<QString, async::SharedFuture<void>> _muteTails;
    QHash<QString, async::SharedFuture<void>> _volumeTails;
    async::ListenerList<const VoiceParticipantAudioApplyResult &> _updates{"voice-participant-audio-listener"};
    bool _disposed = false;
};

// The message a result carries for its state and control (none for applied).
[[nodiscard]] std::optional<QString> voiceParticipantAudioMessage(VoiceParticipantAudioControl control,
                                                                  VoiceParticipantAudioApplyState state);
