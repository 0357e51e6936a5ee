#pragma once

// Bringing the whole voice-rooms state in line with a list of rooms taken as the truth (a first
// page, an island snapshot, a list with a mutated room merged in): the rooms, the runtime's room
// and grant, the global-mute guard on the microphone and the listening preferences. Entries,
// leaves, forced moves and runtime events run meanwhile, so every step after a wait checks that
// the apply still owns the state; a stale apply writes nothing.

#include "features/voice_rooms/controllers/voice_rooms_state.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace async {
class Scheduler;
}
class VoiceRoomsParticipantAudioCoordinator;
class VoiceRuntime;

// The runtime side of a state and a runtime status that an apply must find unchanged.
class VoiceRoomsRuntimeApplyIdentity final {
public:
    VoiceRoomsRuntimeApplyIdentity(const VoiceRoomsState &state, const VoiceRuntimeStatus &status);

    // The same rooms and attempt, and the very grant object the state holds.
    [[nodiscard]] bool matchesState(const VoiceRoomsState &state) const;
    // The same room name and identity; with allowDisconnected also a status that is not
    // connected and names neither.
    [[nodiscard]] bool matchesRuntime(const VoiceRuntimeStatus &status, bool allowDisconnected = false) const;
    [[nodiscard]] bool matches(const VoiceRoomsState &state, const VoiceRuntimeStatus &status) const
    {
        return matchesState(state) && matchesRuntime(status);
    }

private:
    std::optional<QString> _runtimeRoomId;
    std::optional<QString> _lastTokenRoomId;
    VoiceRoomTokenRef _lastToken;
    std::optional<QString> _entryRoomId;
    std::optional<QString> _entryAttemptId;
    std::optional<QString> _roomName;
    std::optional<QString> _participantIdentity;
};

// What an apply writes of the runtime side.
struct VoiceRoomsRuntimeReconciliation final {
    std::optional<QString> lastTokenRoomId;
    VoiceRoomTokenRef lastToken;
    std::optional<QString> runtimeRoomId;
    VoiceRuntimeStatus runtimeStatus;
    VoiceRoomAudioPreferences audioPreferences;
};

// The grant goes when its room is no longer listed (or listed closed); the runtime is disconnected
// at best effort when its room is no longer listed (or listed closed). A closing time alone keeps
// both.
[[nodiscard]] QCoro::Task<VoiceRoomsRuntimeReconciliation> reconcileVoiceRoomsRuntime(
    QList<VoiceRoom> rooms, VoiceRoomsState state, std::shared_ptr<VoiceRuntime> runtime,
    std::shared_ptr<async::Scheduler> scheduler);

struct VoiceRoomsAuthoritativeApply {
    bool listComplete = true; // no further page beyond these rooms
    std::function<bool()> isCurrent;
    std::shared_ptr<VoiceRoomsParticipantAudioCoordinator> participantAudio;
    VoiceRoomsState state; // the state the apply starts from
    std::function<VoiceRoomsState()> readState;
    QList<VoiceRoom> rooms; // in display order
    std::shared_ptr<VoiceRuntime> runtime;
    std::shared_ptr<async::Scheduler> scheduler;
    std::function<void(VoiceRoomsState)> writeState;
};

// Writes exactly one state, or nothing when it stopped early. A failure to switch the microphone
// off before an entry's connect, or of restoring saved volumes, propagates (nothing written).
[[nodiscard]] QCoro::Task<void> applyAuthoritativeVoiceRooms(VoiceRoomsAuthoritativeApply apply);
