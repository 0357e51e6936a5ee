#pragma once

#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"

#include "shared/json/json_fwd.h"

#include <exception>

// The candidate of an assisted authoring job: a whole scene-world projection to preview and
// apply, received as {"projection" (without its "visualSurface"), "surface", "environment"}.
struct SceneWorldAuthoringCandidate {
    SceneWorldProjectionPtr projection;
    // The received candidate object, unchanged; toJson gives it back.
    SceneWorldJsonPtr document;

    [[nodiscard]] const nlohmann::ordered_json &toJson() const { return *document; }
};

// A well-formed candidate larger than this client previews (more than 256 placements, 64 regions
// or 128 routes). Not a format error: the job is unsupported here, its data is not corrupt.
class UnsupportedSceneWorldAuthoringCandidate final : public std::exception {
public:
    [[nodiscard]] const char *what() const noexcept override { return "Unsupported authoring candidate."; }
};

inline constexpr const char *invalidAuthoringCandidateMessage = "Invalid authoring candidate.";

// Checks the envelope and the size limits, then decodes the projection with its surface strictly.
// FormatError(invalidAuthoringCandidateMessage) for a malformed candidate, the projection
// decoder's own FormatError for a bad projection, UnsupportedSceneWorldAuthoringCandidate for one
// too large to preview (decided before the projection is decoded).
[[nodiscard]] SceneWorldAuthoringCandidate decodeSceneWorldAuthoringCandidate(nlohmann::ordered_json value);
