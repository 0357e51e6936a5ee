/*
 * Wires the build mode and voice-priority controllers into providers that notify through each
 * controller's `changed`. Both follow the same order: build the controller, register its disposal,
 * then hand it out.
 */
#include "features/island_home/island_home_mode_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/preferences/local_ui_preferences_provider.h"

// The island id goes unread in the builder: it only tells one family entry from another.
const providers::ProviderFamily<std::shared_ptr<BuildModeController>, QString> buildModeControllerProvider =
    providers::ProviderFamily<std::shared_ptr<BuildModeController>, QString>::notifying(
        [](providers::Ref &ref, const QString &) {
            auto &scheduler = ref.watch<std::shared_ptr<async::Scheduler>>(async::schedulerProvider);
            auto controller = std::make_shared<BuildModeController>(*scheduler);
            // The callback holds its own shared pointer, so the controller is still alive when
            // dispose() runs.
            ref.onDispose([controller] { controller->dispose(); });
            return controller;
        },
        &BuildModeController::changed, {.name = "buildModeController", .autoDispose = true});

const providers::Provider<std::shared_ptr<VoicePriorityModeController>> voicePriorityModeControllerProvider =
    providers::Provider<std::shared_ptr<VoicePriorityModeController>>::notifying(
        [](providers::Ref &ref) {
            auto controller = std::make_shared<VoicePriorityModeController>(
                ref.watch<std::shared_ptr<LocalUiPreferences>>(localUiPreferencesProvider));
            // Registered before load() starts, so disposal is already arranged while the stored
            // flag is being read.
            ref.onDispose([controller] { controller->dispose(); });
            (void)controller->load();
            return controller;
        },
        &VoicePriorityModeController::changed, {.name = "voicePriorityModeController"});
