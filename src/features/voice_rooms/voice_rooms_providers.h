#pragma once

#include "base/providers/provider.h"
#include "features/voice_rooms/controllers/voice_rooms_controller.h"
#include "features/voice_rooms/domain/voice_rooms_repository.h"

#include <QString>

#include <memory>

class VoiceRoomsRemoteDataSource;

// Application-wide; each is rebuilt when the API client or the token storage it watches is replaced.
extern const providers::Provider<std::shared_ptr<VoiceRoomsRemoteDataSource>> voiceRoomsRemoteDataSourceProvider;
extern const providers::Provider<std::shared_ptr<VoiceRoomsRepository>> voiceRoomsRepositoryProvider;

// One voice-rooms controller per island id. It reads the first page when built; a new signed-in
// principal resets it and reads afresh; it is disposed once nothing watches it.
extern const providers::ProviderFamily<std::shared_ptr<VoiceRoomsController>, QString> voiceRoomsControllerProvider;
