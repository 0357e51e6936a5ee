/*
 * Declares the repository that serves voice-room operations over a remote data source, using the
 * token storage for authentication. Arguments are taken by value because the asynchronous work can
 * outlast the call that started it, and results are domain types rather than DTOs. The two shared
 * pointers set by the constructor are its whole state, so concurrent operations share no per-call
 * data.
 */
#pragma once

#include "features/voice_rooms/domain/voice_rooms_repository.h"

#include <memory>

// Forward declarations suffice, since a shared_ptr member can hold an incomplete type.
class AuthTokenStorage;
class VoiceRoomsRemoteDataSource;

// Voice rooms through the stored access token. Each operation checks after its call, success or
// failure, that the signed-in principal is still the one it started with (AUTH_CONTEXT_CHANGED
// otherwise).
class ApiVoiceRoomsRepository final : public VoiceRoomsRepository {
public:
    ApiVoiceRoomsRepository(std::shared_ptr<VoiceRoomsRemoteDataSource> remote, std::shared_ptr<AuthTokenStorage> tokens);

    QCoro::Task<VoiceRoomList> fetchVoiceRoomsPage(QString islandId, std::optional<QString> cursor) override;
    QCoro::Task<VoiceRoom> fetchVoiceRoom(QString roomId) override;
    QCoro::Task<VoiceRoom> createVoiceRoom(VoiceRoomPlacement placement) override;
    QCoro::Task<VoiceRoom> updateVoiceRoom(VoiceRoomUpdate update) override;
    QCoro::Task<VoiceRoom> createVoiceRoomVisual(VoiceRoomPlacement placement, SceneMutationContextPtr context) override;
    QCoro::Task<VoiceRoom> updateVoiceRoomVisual(VoiceRoomUpdate update, SceneMutationContextPtr context) override;
    QCoro::Task<VoiceRoomEntryResult> enterRoom(QString device, QString entryAttemptId, std::optional<QString> password,
                                                QString roomId) override;
    QCoro::Task<VoiceRoomTokenGrant> requestTokenGrant(QString device, QString roomId) override;
    QCoro::Task<VoiceRoom> join(QString roomId, std::optional<QString> password) override;
    // Without an entryAttemptId the leave request is sent with no attempt named in it.
    QCoro::Task<VoiceRoomLeaveResult> leaveWithOutcome(QString roomId, std::optional<QString> entryAttemptId) override;
    QCoro::Task<VoiceRoom> moveParticipant(QString islandId, QString memberId, QString roomId,
                                           QString targetVoiceRoomId) override;
    QCoro::Task<VoiceRoomGlobalMuteResult> setGlobalMute(QString islandId, QString memberId, bool muted,
                                                         QString roomId) override;

private:
    // Copied into the lambda of each request, so a request in flight holds its own reference.
    std::shared_ptr<VoiceRoomsRemoteDataSource> _remote;
    std::shared_ptr<AuthTokenStorage> _tokens;
};
