#pragma once

#include "base/async/listener_list.h"
#include "core/livekit/conference_room.h"
#include "core/livekit/voice_runtime.h"

#include <QHash>

#include <functional>
#include <memory>

// Listening volume and local mute of remote participants, kept as wishes per identity and
// applied to their audio publications whenever they (re)appear. The desktop conferencing client
// has no per-track playback volume: volume wishes settle as unsupported. A local mute disables
// and enables the participant's audio publications.
class LiveKitParticipantAudioAdapter final {
public:
    explicit LiveKitParticipantAudioAdapter(std::function<bool()> connected);

    void attach(std::shared_ptr<ConferenceRoom> room);
    [[nodiscard]] static bool supportsVolume() { return false; }

    VoiceParticipantAudioApplyResult setVolume(const QString &identity, double volume);
    VoiceParticipantAudioApplyResult setMuted(const QString &identity, bool muted);
    void clear(const QString &identity);
    // Applies the wishes again (a track arrived, the room reconnected or moved).
    void reapply(const QString &identity);
    void reapplyAll();
    [[nodiscard]] async::Subscription onUpdate(std::function<void(const VoiceParticipantAudioApplyResult &)> listener);
    void dispose();

private:
    struct Wish {
        std::optional<double> volume;
        std::optional<bool> muted;
    };
    VoiceParticipantAudioApplyResult applyMute(const QString &identity, bool muted);

    std::function<bool()> _connected;
    std::weak_ptr<ConferenceRoom> _room;
    QHash<QString, Wish> _wishes;
    async::ListenerList<const VoiceParticipantAudioApplyResult &> _updates{"voice-participant-audio-listener"};
    bool _disposed = false;
};
