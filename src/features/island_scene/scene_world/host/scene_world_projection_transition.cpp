// The session's in-place projection switches: a switch or cancel blocks input until the page
// confirms a converged swap (swapped, and the resources of the projection it left released) or
// an accepted cancel; every other answer keeps input blocked.

#include "features/island_scene/scene_world/host/scene_world_projection_transition.h"

#include "features/island_scene/scene_world/host/scene_world_host_protocol.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "features/island_scene/scene_world/host/scene_world_publication.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"

namespace {

// A missing key, or a value such as 1 or "true", counts as false, so the page has to state success
// explicitly.
bool exactlyTrue(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

// Callers ask this before sending and again after the wait, since the session may have been
// unmounted, failed, been detached or taken a new identity meanwhile. The fence's generation is
// not compared here; callers hold it against _transitionGeneration themselves.
bool SceneWorldNativeSession::_acceptTransition(const SceneWorldProjectionTransitionFence &fence) const
{
    return _mounted && !_failed && _attached && fence.actorId == _identity.actorId && fence.islandId == _identity.islandId
           && fence.sceneVersion == _identity.sceneVersion && fence.contentHash == _identity.contentHash
           && fence.surfaceContentHash == _identity.surfaceContentHash && fence.ownerRevision == _identity.ownerRevision
           && fence.surfaceGeneration == _identity.surfaceGeneration;
}

QCoro::Task<SceneWorldProjectionSwapReceipt> SceneWorldNativeSession::switchProjection(
    SceneWorldProjectionTransitionFence fence, SceneWorldProjectionMode mode, std::shared_ptr<const Json> projection)
{
    // Keeps the session alive across the wait, after which members are read and written again.
    auto self = shared_from_this();
    const std::optional<SceneWorldNativeAuthoringCapability> capability = authoringCapability();
    // These tests come before any change, so a refused switch leaves input and generation as they
    // were. The generation must exceed the last one, a cancel's included: after 4, another 4 is
    // refused and 5 is taken.
    if (!capability || !capability->projectionTransitions || !projection || !projection->is_object()
        || !_acceptTransition(fence) || fence.generation <= _transitionGeneration) {
        throw FormatError("SCENE_NATIVE_TRANSITION_STALE");
    }
    const std::int64_t generation = fence.generation;
    // Recorded before sending, so that a later switch or cancel makes this one fail its generation
    // test when it resumes. A throw from here on leaves input blocked.
    _transitionGeneration = generation;
    _inputBlocked = true;
    _bump();

    const QString modeName = sceneWorldProjectionModeName(mode);
    Json ids = Json::array();
    for (const QString &id : _screeningRoomIds) {
        ids.push_back(id.toStdString());
    }
    Json payload = Json::object();
    payload["projection"] = *projection;
    payload["screeningRoomIds"] = std::move(ids);
    payload["mode"] = modeName.toStdString();
    payload["generation"] = generation;
    // The decoder only insists on an object; the fields are compared after the wait, once the
    // fence is known to hold still.
    auto switching = _command(SceneWorldHostOperation::switchProjection, QStringLiteral("switchProjection"),
                              std::move(payload), [](const Json &reply) {
                                  if (!reply.is_object()) {
                                      throw FormatError("SCENE_NATIVE_TRANSITION_INVALID");
                                  }
                                  return reply;
                              });
    const SceneWorldCommandReceipt receipt = co_await std::move(switching);
    if (!_acceptTransition(fence) || _transitionGeneration != generation
        || receipt.status != SceneWorldCommandStatus::completed || !receipt.value) {
        throw FormatError("SCENE_NATIVE_TRANSITION_UNCONFIRMED");
    }
    const Json &reply = *receipt.value;
    // A missing field reads as JSON null, which differs from the generation and mode expected
    // below.
    const auto field = [&reply](const char *key) { return reply.contains(key) ? reply[key] : Json(); };
    // The reply must echo what was sent. The surface hash needs its own presence test: a
    // projection without one expects null, and a missing key would otherwise read as null and
    // pass.
    if (field("generation") != Json(generation) || field("mode") != Json(modeName.toStdString())
        || field("contentHash") != (*projection)["contentHash"] || !reply.contains("surfaceContentHash")
        || field("surfaceContentHash") != sceneWorldSurfaceContentHashOf(*projection)) {
        throw FormatError("SCENE_NATIVE_TRANSITION_RECEIPT");
    }
    const SceneWorldProjectionSwapReceipt swap{exactlyTrue(reply, "swapped"), exactlyTrue(reply, "previousResourcesReleased")};
    if (swap.swapped) {
        // Only an explicit false marks resources as retained. A missing flag does not, though the
        // swap then still fails to converge.
        const auto released = reply.find("previousResourcesReleased");
        if (released != reply.end() && released->is_boolean() && !released->get<bool>()) {
            _transitionResourcesRetained = true;
        }
        // The page already shows the new projection once it has swapped, so the display state
        // follows even if the old resources are still held. _projection stays, as the one a cancel
        // returns to.
        _displayedProjection = projection;
        _showingCurrentProjection = mode == SceneWorldProjectionMode::current;
    }
    // With swapped true and the release flag missing, the display state changes but input stays
    // blocked.
    if (swap.converged()) {
        _inputBlocked = false;
    }
    _bump();
    co_return swap;
}

QCoro::Task<SceneWorldCommandReceipt> SceneWorldNativeSession::cancelProjectionTransition(
    SceneWorldProjectionTransitionFence fence)
{
    auto self = shared_from_this();
    if (!_acceptTransition(fence) || fence.generation <= _transitionGeneration) {
        // A cancel that does not fit is not sent to the page. It still passes through the command
        // protocol, with a run that answers false, so the caller gets a receipt where
        // switchProjection would throw.
        SceneWorldHostProtocol::Run refuse = [](SceneWorldHostRequest request) -> QCoro::Task<SceneWorldCommandReceipt> {
            co_return SceneWorldCommandReceipt{request, SceneWorldCommandStatus::completed,
                                               std::make_shared<const Json>(false)};
        };
        auto refusing = commands()->execute(_identity, SceneWorldHostOperation::cancelTransition, std::move(refuse));
        co_return co_await std::move(refusing);
    }
    const std::int64_t generation = fence.generation;
    // The cancel takes a generation above the switch it ends: with switch 5 waiting, cancel 6
    // makes that switch throw as unconfirmed when it resumes.
    _transitionGeneration = generation;
    _inputBlocked = true;
    _bump();
    // The decoder reaches the session through a weak pointer and so does not prolong its life.
    std::weak_ptr<SceneWorldNativeSession> weak = self;
    auto cancelling = _command(SceneWorldHostOperation::cancelTransition, QStringLiteral("cancelProjection"),
                               Json{{"generation", generation}}, [weak, generation](const Json &reply) {
                                   if (!reply.is_object()) {
                                       return Json(false);
                                   }
                                   // Noted while decoding, so a failed cleanup is remembered even
                                   // if the receipt turns out stale after the wait.
                                   if (exactlyTrue(reply, "cleanupFailed")) {
                                       if (auto session = weak.lock()) {
                                           session->_transitionResourcesRetained = true;
                                       }
                                   }
                                   // True only if the page echoes this generation and reports both
                                   // the cancel and the release; one missing flag makes it false.
                                   return Json(reply.contains("generation") && reply["generation"] == Json(generation)
                                               && exactlyTrue(reply, "canceled") && exactlyTrue(reply, "resourcesReleased"));
                               });
    const SceneWorldCommandReceipt receipt = co_await std::move(cancelling);
    // A newer transition or a changed owner now governs the state, so nothing is touched here.
    if (!_acceptTransition(fence) || _transitionGeneration != generation) {
        co_return SceneWorldCommandReceipt{receipt.request, SceneWorldCommandStatus::stale, nullptr};
    }
    if (receipt.accepted() && _mounted) {
        // The page went back to the current projection.
        _displayedProjection = _projection;
        _showingCurrentProjection = true;
        _inputBlocked = false;
        _bump();
    }
    co_return receipt;
}
