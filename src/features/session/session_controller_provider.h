#pragma once

#include "base/providers/provider.h"
#include "core/session/session_identity.h"
#include "features/session/controllers/session_controller.h"

#include <memory>

namespace providers {
class Ref;
}

// The runtime identity, the scene-mutation principal and the API client's auth principal that a
// session state stands for.
[[nodiscard]] SessionIdentity sessionIdentityForState(const SessionState &state);
[[nodiscard]] std::optional<QString> sceneMutationPrincipalIdentity(const SessionState &state);
[[nodiscard]] std::optional<QString> sessionAuthPrincipalIdentity(const SessionState &state);

// Builds the session controller and connects it to the session runtime, the scene-mutation
// epoch and the API client's hooks (credential reader, auth invalidation, auth principal).
[[nodiscard]] std::shared_ptr<SessionController> createSessionController(providers::Ref &ref);

// Never disposed for lack of listeners; rebuilt only with the shared objects it watches.
inline const providers::Provider<std::shared_ptr<SessionController>> sessionControllerProvider =
    providers::Provider<std::shared_ptr<SessionController>>::notifying(
        [](providers::Ref &ref) { return createSessionController(ref); }, &SessionController::changed,
        {.name = "sessionController"});
