#include "features/default_island/default_island_providers.h"

#include "base/providers/provider_container.h"
#include "features/islands/data/islands_data_providers.h"

const providers::Provider<std::shared_ptr<DefaultIslandOnboardingController>> defaultIslandOnboardingControllerProvider =
    providers::Provider<std::shared_ptr<DefaultIslandOnboardingController>>::notifying(
        [](providers::Ref &ref) {
            auto controller = std::make_shared<DefaultIslandOnboardingController>(
                ref.watch<std::shared_ptr<IslandsRepository>>(islandsRepositoryProvider));
            ref.onDispose([controller] { controller->dispose(); });
            return controller;
        },
        &DefaultIslandOnboardingController::changed, {.name = "defaultIslandOnboardingController"});
