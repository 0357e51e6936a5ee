#pragma once

#include "core/network/scene_mutation_response_meta.h"
#include "shared/json/json.h"

#include <cstdint>
#include <optional>

// The body and response of a scene-mutation write.
namespace ApiSceneMutationCodec {

// The caller's members in order, then "expectedSceneVersion" when given (a member of that name
// already in the body keeps its place and takes the value). Without either: an empty object.
[[nodiscard]] Json encodeBody(const std::optional<Json> &body, std::optional<std::int64_t> expectedSceneVersion);

struct Unwrapped {
    Json data;
    SceneMutationResponseMeta meta;
};

// "data" and a valid "meta"; INVALID_SCENE_MUTATION_RESPONSE otherwise.
[[nodiscard]] Unwrapped unwrapData(const Json &body);

} // namespace ApiSceneMutationCodec
