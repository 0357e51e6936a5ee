#pragma once

#include "shared/json/json.h"

#include <cstdint>

// The publication a scene action starts from; part of the scene-mutation action identity.
struct ScenePublicationSource {
    std::int64_t sourceSceneVersion = 0;
    std::int64_t sourcePlanRevision = 0;

    // {"sourceSceneVersion": ..., "sourcePlanRevision": ...}
    [[nodiscard]] Json toActionIdentity() const
    {
        Json identity = Json::object();
        identity["sourceSceneVersion"] = sourceSceneVersion;
        identity["sourcePlanRevision"] = sourcePlanRevision;
        return identity;
    }

    friend bool operator==(const ScenePublicationSource &, const ScenePublicationSource &) = default;
};
