#pragma once

#include "base/providers/provider_container.h"
#include "features/session/controllers/auth_flow_controller.h"

#include <memory>

[[nodiscard]] std::shared_ptr<AuthFlowController> createAuthFlowController(providers::Ref &ref);

// Not disposed for lack of listeners; a rebuild makes a new controller, which initialises again
// (as a microtask after its creation).
inline const providers::Provider<std::shared_ptr<AuthFlowController>> authFlowControllerProvider =
    providers::Provider<std::shared_ptr<AuthFlowController>>::notifying(
        [](providers::Ref &ref) { return createAuthFlowController(ref); }, &AuthFlowController::changed,
        {.name = "authFlowController"});

// Whoever watches it keeps the auth flow controller, and its one start-up initialisation, alive.
inline const providers::Provider<bool> authSessionBootstrapProvider{
    [](providers::Ref &ref) {
        (void)ref.watchChanges<std::shared_ptr<AuthFlowController>>(authFlowControllerProvider);
        return true;
    },
    {.name = "authSessionBootstrap"}};
