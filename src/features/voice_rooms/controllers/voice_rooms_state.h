#pragma once

#include "core/livekit/voice_runtime_status.h"
#include "core/network/api_failure.h"
#include "features/voice_rooms/domain/voice_room_values.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

enum class VoiceRoomsStatus { loading, ready, empty, error };
enum class VoiceRoomAction { none, join, leave, create, update };

// The one immutable state of an island's voice rooms. Failures are held by shared pointer: a
// caller that remembered the failure before an action tells a new one from the same one by
// identity, not by value (two refusals of a wrong password carry equal values).
struct VoiceRoomsState final {
    VoiceRoomsStatus status = VoiceRoomsStatus::loading;
    QList<VoiceRoom> rooms;
    bool hasMore = false;
    // The latest failed list read; the listed rooms stay.
    std::shared_ptr<const ApiFailure> loadFailure;
    // The room the service accepted the user's entry for, with that entry's attempt id.
    std::optional<QString> runtimeRoomId;
    std::optional<QString> entryAttemptId;
    std::optional<VoiceRoomToken> lastToken;
    std::optional<QString> lastTokenRoomId;
    VoiceRoomAction action = VoiceRoomAction::none;
    std::optional<QString> mutatingRoomId;
    std::shared_ptr<const ApiFailure> actionFailure;
    // The voice runtime's latest status.
    VoiceRuntimeStatus runtimeStatus;

    // Each transition below that does not name the action fields clears them.
    [[nodiscard]] VoiceRoomsState withRooms(QList<VoiceRoom> rooms, bool hasMore) const;
    [[nodiscard]] VoiceRoomsState withLoadFailure(std::shared_ptr<const ApiFailure> failure) const;
    // A room a call returned: replaces the listed one of the same id, else is appended.
    [[nodiscard]] VoiceRoomsState withRoom(const VoiceRoom &room) const;
    [[nodiscard]] VoiceRoomsState withAction(VoiceRoomAction action, std::optional<QString> roomId) const;
    [[nodiscard]] VoiceRoomsState withActionFailure(std::shared_ptr<const ApiFailure> failure) const;
    [[nodiscard]] VoiceRoomsState withEntry(QString roomId, QString attemptId, VoiceRoomToken token) const;
    [[nodiscard]] VoiceRoomsState withoutEntry() const;

    [[nodiscard]] bool isLoaded() const { return status == VoiceRoomsStatus::ready || status == VoiceRoomsStatus::empty; }
    [[nodiscard]] const VoiceRoom *room(const QString &id) const;
    // The user's member id on the island, as the last entry's grant named it.
    [[nodiscard]] std::optional<QString> participantIdentity() const;
};
