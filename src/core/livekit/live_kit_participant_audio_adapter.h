#pragma once

#include "base/async/subscription.h"
#include "core/livekit/conference_room.h"
#include "core/livekit/voice_runtime.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class VoiceParticipantAudioPreferenceStore;

// Listening volume and local mute of remote participants: the wishes live in the preference
// store, and this adapter applies them to the audio of the current conferencing room whenever
// they are set or the participant's audio (re)appears. A local mute disables and enables the
// participant's audio publications; a volume goes to each subscribed track's playback volume,
// which only a client with per-track playback volume offers (elsewhere volumes settle as
// unsupported and the slider is disabled).
class LiveKitParticipantAudioAdapter final {
public:
    LiveKitParticipantAudioAdapter(std::function<bool()> connected, bool supportsVolume);
    ~LiveKitParticipantAudioAdapter();

    // A new room object: applications queued for the old one end as pending.
    void attach(std::shared_ptr<ConferenceRoom> room);
    [[nodiscard]] bool supportsVolume() const { return _supportsVolume; }

    QCoro::Task<VoiceParticipantAudioApplyResult> setVolume(QString identity, double volume);
    QCoro::Task<VoiceParticipantAudioApplyResult> setMuted(QString identity, bool muted);
    void clear(const QString &identity);
    // Applies the wishes again (a track arrived, the participant joined, the room reconnected or
    // moved); the results go to the listeners.
    QCoro::Task<void> reapply(QString identity);
    QCoro::Task<void> reapplyAll();
    [[nodiscard]] async::Subscription onUpdate(std::function<void(const VoiceParticipantAudioApplyResult &)> listener);
    void dispose();

    [[nodiscard]] const VoiceParticipantAudioPreferenceStore &store() const { return *_store; }

private:
    [[nodiscard]] std::shared_ptr<ConferenceParticipant> participant(const std::shared_ptr<ConferenceRoom> &room,
                                                                     const QString &identity) const;
    [[nodiscard]] QStringList currentIdentities() const;
    void retainCurrentParticipants();
    [[nodiscard]] std::function<QCoro::Task<VoiceParticipantAudioApplyState>(double)> volumeStep(const QString &identity);
    [[nodiscard]] std::function<QCoro::Task<VoiceParticipantAudioApplyState>(bool)> muteStep(const QString &identity);
    QCoro::Task<VoiceParticipantAudioApplyState> applyVolume(QString identity, double volume);
    QCoro::Task<VoiceParticipantAudioApplyState> applyMuted(QString identity, bool muted);

    std::function<bool()> _connected;
    bool _supportsVolume = false;
    std::weak_ptr<ConferenceRoom> _room;
    std::shared_ptr<VoiceParticipantAudioPreferenceStore> _store;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
