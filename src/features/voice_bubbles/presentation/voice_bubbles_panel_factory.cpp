// createVoiceBubblesPanel: the voice bubbles panel of an island over the application's providers.

#include "features/voice_bubbles/presentation/voice_bubbles_panel.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator_provider.h"
#include "features/media/media_providers.h"
#include "features/voice_bubbles/recorder/voice_bubble_recorder_runtime.h"
#include "features/voice_bubbles/voice_bubbles_providers.h"
#include "platform/media/audio_recorder.h"
#include "platform/webrtc/media_engine_provider.h"

VoiceBubblesPanel *createVoiceBubblesPanel(providers::ProviderContainer &container, const QString &islandId,
                                           QWidget *parent)
{
    providers::ProviderContainer *owner = &container;
    VoiceBubblesPanelDependencies d;
    d.islandId = islandId;
    // The panel is the controller's listener: its going is what stops playback and the upload.
    std::function<void(std::shared_ptr<VoiceBubblesController> &)> ignore = [](std::shared_ptr<VoiceBubblesController> &) {};
    d.holds.push_back(container.listen(voiceBubblesControllerProvider(islandId), std::move(ignore)));
    d.controller = container.read(voiceBubblesControllerProvider(islandId));
    d.account = [owner] { return owner->read(mediaUploadAccountProvider.handle()); };
    d.drafts = container.read(voiceBubbleRecordingDraftStoreProvider.handle());
    d.shutdown = container.read(clientRuntimeShutdownCoordinatorProvider.handle());
    d.scheduler = container.read(async::schedulerProvider.handle());
    // Notes are recorded through the media layer's microphone (the capture a call uses), whose
    // engine is loaded by the first recording.
    d.createRecorder = [owner, scheduler = d.scheduler] {
        return std::make_unique<VoiceBubbleRecorderRuntime>(scheduler, [owner] {
            return createMediaLayerAudioRecorder([owner] { return owner->read(mediaEngineProvider.handle()); });
        });
    };
    d.recoveries = mediaUploadRecoveryPanelDependencies(container, mediaUploadScope(MediaAssetKind::voiceBubble, islandId));
    // A list read again is the controller's, if one was loading.
    (void)d.controller->refreshIfStale();
    d.watchAccount = [owner](std::function<void()> changed) -> async::Subscription {
        std::function<void(std::optional<QString> &)> onChange = [changed](std::optional<QString> &) { changed(); };
        return owner->listen(mediaUploadAccountProvider.handle(), std::move(onChange));
    };
    auto *panel = new VoiceBubblesPanel(std::move(d), parent);
    return panel;
}
