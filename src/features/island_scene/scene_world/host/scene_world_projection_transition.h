#pragma once

// An in-place projection switch of the page (an authoring candidate shown in place of the current
// projection, and back) is bound to one owner and one transition generation, strictly increasing
// per shell. The session's switchProjection answers whether the page swapped and whether it let go
// of what the projection it left held; the shell counts a switch as converged only when both hold.

#include <QString>

#include <cstdint>
#include <optional>

struct SceneWorldProjectionTransitionFence final {
    QString islandId;
    QString contentHash;
    std::optional<QString> surfaceContentHash;
    std::optional<QString> actorId;
    std::int64_t sceneVersion = 0;
    std::int64_t ownerRevision = 0;
    std::int64_t surfaceGeneration = 0;
    std::int64_t generation = 0;
};

struct SceneWorldProjectionSwapReceipt final {
    bool swapped = false;
    bool previousResourcesReleased = false;
    [[nodiscard]] bool converged() const { return swapped && previousResourcesReleased; }
    bool operator==(const SceneWorldProjectionSwapReceipt &) const = default;
};
