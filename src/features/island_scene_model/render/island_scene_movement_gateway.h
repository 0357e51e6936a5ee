#pragma once

// IslandSceneMovementGateway: where the island home, which owns the user's avatar movement, meets
// the mounted scene, which knows where the ground is. Two independent slots, each claimed by an
// owner token compared by identity; a stale owner can neither dispatch through nor release a
// newer claim.

#include "features/island_scene_model/render/island_scene_view_model.h"

#include <functional>
#include <optional>

enum class IslandSceneMovementCause { direct, idle };

class IslandSceneMovementGateway final {
public:
    using MoveHandler = std::function<void(IslandSceneGridPoint, IslandSceneMovementCause)>;
    using RequestHandler = std::function<std::optional<bool>(IslandSceneGridPoint, IslandSceneMovementCause)>;

    void claim(const void *owner, MoveHandler handler);
    [[nodiscard]] bool dispatch(const void *owner, IslandSceneGridPoint point, IslandSceneMovementCause cause) const;
    void release(const void *owner);

    void claimRequests(const void *owner, RequestHandler handler);
    void releaseRequests(const void *owner);
    // The request handler's answer for (point, idle); false without a claim or for none.
    [[nodiscard]] bool request(IslandSceneGridPoint point) const;

private:
    const void *_moveOwner = nullptr;
    MoveHandler _move;
    const void *_requestOwner = nullptr;
    RequestHandler _request;
};
