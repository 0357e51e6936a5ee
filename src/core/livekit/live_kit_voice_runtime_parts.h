#pragma once

// The runtime's private pieces shared by its source units (connection, fast connect, room events,
// devices). Not for other libraries.

#include "base/async/shared_future.h"
#include "core/livekit/conference_room.h"
#include "core/livekit/live_kit_voice_runtime.h"

#include <memory>
#include <optional>

// The microphone prepared for one connect attempt. Its listener completes `published` once the
// room's local participant publishes exactly this track.
struct LiveKitVoiceRuntime::ConnectingMicrophone {
    ConnectingMicrophone(std::shared_ptr<ConferenceRoom> room, std::shared_ptr<ConferenceLocalAudioTrack> track,
                         quint64 connectGeneration, quint64 microphoneGeneration);

    std::shared_ptr<ConferenceRoom> room;
    std::shared_ptr<ConferenceLocalAudioTrack> track;
    quint64 connectGeneration;
    quint64 microphoneGeneration;
    async::SharedPromise<void> published;
    bool stateKnown = true;
    std::shared_ptr<ConferenceRoomListener> listener;
};

// Exactly one of the two is set.
struct LiveKitVoiceRuntime::PreparedMicrophone {
    std::optional<VoiceRuntimeStatus> failure;
    std::shared_ptr<ConnectingMicrophone> microphone;
};

// What one connect attempt carries across its steps and its clean-up.
struct LiveKitVoiceRuntime::ConnectAttempt {
    std::shared_ptr<ConnectingMicrophone> microphone;
};

namespace livekit_voice {

inline constexpr async::Millis kMicrophoneWait{8000};
inline constexpr async::Millis kCloseWait{12000};
inline constexpr async::Millis kTrackStopWait{2000};
inline constexpr async::Millis kPrewarmWait{2000};
inline constexpr async::Millis kProbeWait{500};
inline constexpr async::Millis kLevelInterval{100};

[[nodiscard]] VoiceRuntimeNetworkQuality networkQualityOf(ConferenceQuality quality);
[[nodiscard]] VoiceRuntimeAudioLevels liveKitAudioLevelSnapshot(const QList<std::shared_ptr<ConferenceParticipant>> &remote,
                                                                 const std::shared_ptr<ConferenceParticipant> &local,
                                                                 const QList<ConferenceSpeaker> &speakers);
// The local participant's audio publications, or none while the room has no local participant.
[[nodiscard]] QList<std::shared_ptr<ConferencePublication>> localAudioPublications(const ConferenceRoom &room);

} // namespace livekit_voice
