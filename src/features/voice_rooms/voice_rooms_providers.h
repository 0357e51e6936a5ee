#pragma once

#include "base/providers/provider.h"
#include "features/voice_rooms/controllers/voice_rooms_controller.h"
#include "features/voice_rooms/domain/voice_rooms_repository.h"

#include <QString>

#include <memory>
#include <utility>

class VoiceRoomsRemoteDataSource;

// Application-wide; each is rebuilt when the API client or the token storage it watches is replaced.
extern const providers::Provider<std::shared_ptr<VoiceRoomsRemoteDataSource>> voiceRoomsRemoteDataSourceProvider;
extern const providers::Provider<std::shared_ptr<VoiceRoomsRepository>> voiceRoomsRepositoryProvider;

// One voice-rooms controller per island id, on the app's voice runtime, rebuilt when its
// repository, the island's scene-mutation coordinator, the runtime, the listening preferences or
// the telemetry reporter is replaced. It starts from the island home's snapshot when one is
// current, else reads the first page; a new signed-in principal resets it and reads afresh; it is
// disposed once nothing watches it.
extern const providers::ProviderFamily<std::shared_ptr<VoiceRoomsController>, QString> voiceRoomsControllerProvider;

// The listening preference of one participant (island id, member id) on that island's controller;
// watchers hear only of changes of that preference.
extern const providers::ProviderFamily<RemoteParticipantAudioPreference, std::pair<QString, QString>>
    remoteParticipantAudioPreferenceProvider;
