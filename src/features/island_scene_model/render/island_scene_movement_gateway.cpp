/*
 * Keeps one move handler and one request handler, each tied to the owner pointer that claimed it
 * last, and passes grid points on to them. The two slots share nothing, so releasing the moves
 * leaves the requests in place.
 */
#include "features/island_scene_model/render/island_scene_movement_gateway.h"

void IslandSceneMovementGateway::claim(const void *owner, MoveHandler handler)
{
    // The latest claim wins without asking; a different former owner's dispatch and release then
    // do nothing.
    _moveOwner = owner;
    _move = std::move(handler);
}

bool IslandSceneMovementGateway::dispatch(const void *owner, IslandSceneGridPoint point,
                                          IslandSceneMovementCause cause) const
{
    if (owner == nullptr || owner != _moveOwner || !_move) {
        return false;
    }
    _move(point, cause);
    return true;
}

void IslandSceneMovementGateway::release(const void *owner)
{
    // Clearing the handler also frees whatever it had captured.
    if (owner != nullptr && owner == _moveOwner) {
        _moveOwner = nullptr;
        _move = {};
    }
}

void IslandSceneMovementGateway::claimRequests(const void *owner, RequestHandler handler)
{
    _requestOwner = owner;
    _request = std::move(handler);
}

void IslandSceneMovementGateway::releaseRequests(const void *owner)
{
    if (owner != nullptr && owner == _requestOwner) {
        _requestOwner = nullptr;
        _request = {};
    }
}

bool IslandSceneMovementGateway::request(IslandSceneGridPoint point) const
{
    if (!_request) {
        return false;
    }
    return _request(point, IslandSceneMovementCause::idle).value_or(false);
}
