#pragma once

#include "shared/json/json.h"

#include <cstdint>
#include <optional>

// The "meta" of one scene write's response: the scene version after the write, and whether the
// service answered from an earlier execution of the same idempotency key.
struct SceneMutationResponseMeta {
    std::int64_t sceneVersion = 0; // 0 or more
    bool idempotentReplay = false;

    // The meta object's "sceneVersion" must be a JSON integer of at least 0 (3.0 is a real and is
    // refused) and "idempotentReplay" a JSON boolean; anything else, including a value that is not
    // an object, gives none.
    [[nodiscard]] static std::optional<SceneMutationResponseMeta> fromJson(const Json &meta);

    friend bool operator==(const SceneMutationResponseMeta &, const SceneMutationResponseMeta &) = default;
};
