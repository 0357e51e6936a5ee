/*
 * Reads both fields first and builds the meta only when both pass, so a caller never gets a
 * half-filled one.
 */
#include "core/network/scene_mutation_response_meta.h"

#include "shared/json/json_readers.h"

std::optional<SceneMutationResponseMeta> SceneMutationResponseMeta::fromJson(const Json &meta)
{
    const Json &version = wire::field(meta, "sceneVersion");
    const Json &replay = wire::field(meta, "idempotentReplay");
    // optionalInt also rounds reals, which a scene version must not be.
    const auto sceneVersion = version.is_number_integer() ? wire::optionalInt(version) : std::nullopt;
    const auto idempotentReplay = wire::optionalBool(replay);
    // Version 0 passes and -1 is refused. A missing replay flag refuses the meta too, rather than
    // counting as false.
    if (!sceneVersion || *sceneVersion < 0 || !idempotentReplay)
        return std::nullopt;
    return SceneMutationResponseMeta{*sceneVersion, *idempotentReplay};
}
