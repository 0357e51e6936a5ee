#pragma once

#include "app/frame/authoring_app_coordinator.h"
#include "app/frame/authoring_scene_refresh.h"
#include "base/providers/provider.h"

#include <functional>
#include <memory>
#include <optional>

struct SessionState;

// The continuity controller and the workspace over it that the authoring feature builds (over
// its workflow journal, workflow repository and input draft store) with the given scene refresh.
struct AuthoringAppComponents {
    std::shared_ptr<AuthoringContinuityWatch> continuity;
    std::shared_ptr<AuthoringAppWorkspace> workspace;
};

using AuthoringAppComponentsFactory =
    std::function<std::optional<AuthoringAppComponents>(providers::Ref &ref, AuthoringSceneRefresh refresh)>;

// Filled by the authoring feature; without it this build has no assisted authoring and the
// coordinator provider gives none.
inline const providers::Provider<AuthoringAppComponentsFactory> authoringAppComponentsFactoryProvider{
    [](providers::Ref &) -> AuthoringAppComponentsFactory {
        return [](providers::Ref &, AuthoringSceneRefresh) { return std::optional<AuthoringAppComponents>(); };
    },
    {.name = "authoringAppComponentsFactory"}};

// A user is signed in, or none is and the session is noSession, unauthenticated, forbidden or
// banned.
[[nodiscard]] bool isAuthoringSessionSettled(const SessionState &state);

// Builds the coordinator over the authoring components, the signed-in user of the session
// controller and the shutdown coordinator; none when this build has no authoring components.
[[nodiscard]] std::shared_ptr<AuthoringAppCoordinator> createAuthoringAppCoordinator(providers::Ref &ref);

// Kept alive once built; created only when some page reads it.
inline const providers::Provider<std::shared_ptr<AuthoringAppCoordinator>> authoringAppCoordinatorProvider{
    [](providers::Ref &ref) { return createAuthoringAppCoordinator(ref); }, {.name = "authoringAppCoordinator"}};
