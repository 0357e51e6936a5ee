#pragma once

#include "base/providers/provider.h"
#include "features/voice_bubbles/controllers/voice_bubbles_controller.h"

#include <QString>

#include <functional>
#include <memory>

class VoiceBubbleAudioPlayback;
class VoiceBubbleCreationIntentStore;
class VoiceBubblesRemoteDataSource;
class ApiVoiceBubblesRepository;
class VoiceBubbleRecordingDraftStore;

// Application-wide; each is rebuilt when what it watches is replaced.
extern const providers::Provider<std::shared_ptr<VoiceBubblesRemoteDataSource>> voiceBubblesRemoteDataSourceProvider;
// Both the repository and the receipt lookup.
extern const providers::Provider<std::shared_ptr<ApiVoiceBubblesRepository>> voiceBubblesRepositoryProvider;
// Makes the player of one controller (libmpv, trusting the media storage's TLS settings).
extern const providers::Provider<std::function<std::shared_ptr<VoiceBubbleAudioPlayback>()>>
    voiceBubbleAudioPlayerFactoryProvider;
// The creation requests kept until the service confirmed them, in the preferences.
extern const providers::Provider<std::shared_ptr<VoiceBubbleCreationIntentStore>> voiceBubbleCreationIntentStoreProvider;

// The unpublished recordings kept across an exit or a required update. Registered with the
// shutdown coordinator: a strict run saves what the panels captured; a session end saves nothing.
extern const providers::Provider<std::shared_ptr<VoiceBubbleRecordingDraftStore>> voiceBubbleRecordingDraftStoreProvider;

// One controller per island id, seeded from the island home's snapshot when there is one, else
// read from the service. A change of the signed-in account rebuilds it; it is disposed 600 s
// after nothing watches it any more, so that a panel opened again finds its list and its upload.
extern const providers::ProviderFamily<std::shared_ptr<VoiceBubblesController>, QString> voiceBubblesControllerProvider;
