#pragma once

#include "base/providers/provider.h"

#include <memory>

class SceneWorldEditRepository;

namespace providers {
class Ref;
}

[[nodiscard]] std::shared_ptr<SceneWorldEditRepository> createSceneWorldEditRepository(providers::Ref &ref);

// The application's world-edit repository over the API client and the token storage; rebuilt
// when either changes, kept for the life of the application scope.
inline const providers::Provider<std::shared_ptr<SceneWorldEditRepository>> sceneWorldEditRepositoryProvider{
    [](providers::Ref &ref) { return createSceneWorldEditRepository(ref); }, {.name = "sceneWorldEditRepository"}};
