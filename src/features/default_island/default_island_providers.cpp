#include "features/default_island/default_island_providers.h"

#include "base/providers/provider_container.h"
#include "core/session/session_runtime.h"
#include "core/session/session_runtime_provider.h"
#include "features/islands/data/islands_data_providers.h"

const providers::Provider<std::shared_ptr<DefaultIslandOnboardingController>> defaultIslandOnboardingControllerProvider =
    providers::Provider<std::shared_ptr<DefaultIslandOnboardingController>>::notifying(
        [](providers::Ref &ref) {
            // The controller outlives a change of account (its last state stays on the page), but
            // an uncertain create's key belongs to the user who started it.
            const std::weak_ptr<SessionRuntime> runtime = ref.read<std::shared_ptr<SessionRuntime>>(sessionRuntimeProvider);
            auto controller = std::make_shared<DefaultIslandOnboardingController>(
                ref.watch<std::shared_ptr<IslandsRepository>>(islandsRepositoryProvider), DefaultIslandOnboardingController::NewKey(),
                [runtime]() -> std::optional<QString> {
                    const auto alive = runtime.lock();
                    return alive ? alive->identity().userId : std::nullopt;
                });
            ref.onDispose([controller] { controller->dispose(); });
            return controller;
        },
        &DefaultIslandOnboardingController::changed, {.name = "defaultIslandOnboardingController"});
