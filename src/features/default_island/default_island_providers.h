#pragma once

#include "base/providers/provider.h"
#include "features/default_island/controllers/default_island_onboarding_controller.h"

#include <memory>

// Application-wide and not disposed for lack of watchers: the last write's state (a failure
// included) stays until the next write, also across visits of the onboarding page.
extern const providers::Provider<std::shared_ptr<DefaultIslandOnboardingController>>
    defaultIslandOnboardingControllerProvider;
