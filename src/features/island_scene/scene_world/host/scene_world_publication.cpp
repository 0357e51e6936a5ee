// The session's publication handshake: a fenced request reserved for the target identity, the new
// projection sent with it while scene input is blocked, and every answer of the page (the reply,
// its own "publication" messages, a reconcile or a cancel) taken through one entry, where the first
// final answer wins. A committed answer switches the session's identity and projection in place.

#include "features/island_scene/scene_world/host/scene_world_publication.h"

#include "base/async/outcome.h"
#include "features/island_scene/scene_world/host/scene_world_host_protocol.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "shared/errors/format_error.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"

// Compares by value, so an equal copy of a request matches too; publish is stricter and wants the
// very object that was prepared.
bool SceneWorldPublicationRequest::matches(const SceneWorldPublicationRequest &other) const
{
    return hostRequest.identity.matches(other.hostRequest.identity) && hostRequest.operation == other.hostRequest.operation
           && hostRequest.sequence == other.hostRequest.sequence && hostRequest.inputEpoch == other.hostRequest.inputEpoch
           && target.matches(other.target);
}

// Input epoch 3 and sequence 17 give "3:17". The id is derived afresh from the request for
// sending, reconciling and checking answers, so all three agree.
QString sceneWorldPublicationId(const SceneWorldPublicationRequest &request)
{
    return QStringLiteral("%1:%2").arg(request.hostRequest.inputEpoch).arg(request.hostRequest.sequence);
}

QString sceneWorldPublicationDispositionName(SceneWorldPublicationDisposition disposition)
{
    switch (disposition) {
    case SceneWorldPublicationDisposition::committed:
        return QStringLiteral("committed");
    case SceneWorldPublicationDisposition::canceled:
        return QStringLiteral("canceled");
    // Leaves the switch for the shared return below, which also serves a value outside the enum.
    case SceneWorldPublicationDisposition::indeterminate:
        break;
    }
    return QStringLiteral("indeterminate");
}

QString sceneWorldPublicationCleanupName(SceneWorldPublicationCleanup cleanup)
{
    switch (cleanup) {
    case SceneWorldPublicationCleanup::pending:
        return QStringLiteral("pending");
    case SceneWorldPublicationCleanup::released:
        return QStringLiteral("released");
    case SceneWorldPublicationCleanup::failed:
        break;
    }
    return QStringLiteral("failed");
}

// A missing surface, or a hash that is not text, gives JSON null, so that having no surface hash
// is itself a value both sides can be compared on.
Json sceneWorldSurfaceContentHashOf(const Json &projection)
{
    const auto surface = projection.find("visualSurface");
    if (surface == projection.end() || !surface->is_object()) {
        return nullptr;
    }
    const auto hash = surface->find("contentHash");
    return hash != surface->end() && hash->is_string() ? *hash : Json(nullptr);
}

namespace {

// The target's plan revision and hashes are those of the projection it publishes.
bool targetDescribes(const SceneWorldHostIdentity &target, const Json &projection)
{
    if (!projection.is_object()) {
        return false;
    }
    const auto plan = projection.find("planRevision");
    const auto hash = projection.find("contentHash");
    const Json surface = sceneWorldSurfaceContentHashOf(projection);
    // A target without a surface hash becomes null as well, and so fits only a projection that has
    // none.
    const Json expectedSurface = target.surfaceContentHash ? Json(target.surfaceContentHash->toStdString()) : Json(nullptr);
    return plan != projection.end() && plan->is_number_integer() && plan->get<std::int64_t>() == target.planRevision
           && hash != projection.end() && hash->is_string() && *hash == Json(target.contentHash.toStdString())
           && surface == expectedSurface;
}

// Asking for false is not the opposite of asking for true: a missing or non-boolean flag fails
// both. _observePublication relies on this to tell a refusal from silence.
bool flagIs(const Json &message, const char *key, bool expected)
{
    const auto it = message.find(key);
    return it != message.end() && it->is_boolean() && it->get<bool>() == expected;
}

} // namespace

SceneWorldPublicationRequestPtr SceneWorldNativeSession::preparePublication(const SceneWorldHostIdentity &target)
{
    // Still set after a final answer if the page has not reported its resources released, so the
    // next publication waits for the cleanup too.
    if (_publicationPending) {
        throw StateError("SCENE_NATIVE_PUBLICATION_CLEANUP_PENDING");
    }
    const std::optional<SceneWorldHostRequest> hostRequest =
        commands()->eventRequest(_identity, SceneWorldHostOperation::publication);
    if (!hostRequest) {
        throw StateError("SCENE_NATIVE_PUBLICATION_UNAVAILABLE");
    }
    // Preparing again replaces the earlier request, which publish then refuses.
    _preparedPublication = std::make_shared<const SceneWorldPublicationRequest>(SceneWorldPublicationRequest{*hostRequest, target});
    return _preparedPublication;
}

QCoro::Task<SceneWorldPublicationReceipt> SceneWorldNativeSession::publish(SceneWorldPublicationCallback callback,
                                                                          std::shared_ptr<const Json> projection,
                                                                          SceneWorldPublicationRequestPtr request,
                                                                          QStringList screeningRoomIds)
{
    // Holds the session through the wait; its members are used again afterwards.
    auto self = shared_from_this();
    const auto fits = [&] {
        // The null tests come first because the lines below dereference both pointers.
        if (!request || request != _preparedPublication || !projection) {
            return false;
        }
        const SceneWorldHostIdentity &target = request->target;
        // The owner and the surface must stay the same while the scene version rises: from version
        // 7, a target of 8 fits and another 7 does not.
        return request->hostRequest.identity.matches(_identity) && target.actorId == _identity.actorId
               && target.islandId == _identity.islandId && target.ownerRevision == _identity.ownerRevision
               && target.surfaceGeneration == _identity.surfaceGeneration && target.sceneVersion > _identity.sceneVersion
               && targetDescribes(target, *projection);
    };
    if (!fits()) {
        throw FormatError("SCENE_NATIVE_PUBLICATION_IDENTITY");
    }
    // A prepared request serves once; publishing it again fails the test above. The pending fields
    // are all set before the send, because the page's own message may arrive during the wait and
    // _observePublication needs them.
    _preparedPublication.reset();
    _pendingPublication = request;
    _pendingProjection = projection;
    _pendingScreeningRoomIds = screeningRoomIds;
    _publicationCallback = std::move(callback);
    // The starting receipt is what the caller gets back if neither the send nor the reconcile
    // brings a usable answer.
    _publicationReceipt = SceneWorldPublicationReceipt{request->hostRequest, request->target,
                                                       SceneWorldPublicationDisposition::indeterminate,
                                                       SceneWorldPublicationCleanup::pending};
    commands()->invalidateInput();
    // Blocked before the page hears of the new projection. _observePublication lifts it on a final
    // answer with everything released.
    _inputBlocked = true;
    _publicationPending = true;
    _bump();

    Json ids = Json::array();
    for (const QString &id : screeningRoomIds) {
        ids.push_back(id.toStdString());
    }
    Json payload = Json::object();
    payload["projection"] = *projection;
    payload["screeningRoomIds"] = std::move(ids);
    payload["target"] = nativeSceneIdentity(request->target);
    payload["publicationId"] = sceneWorldPublicationId(*request).toStdString();
    auto sending = async::attempt(_call(QStringLiteral("publication"), std::move(payload)));
    auto sent = co_await std::move(sending);
    if (sent.succeeded()) {
        _observePublication(sent.value());
    } else {
        // A failed call does not tell whether the page committed, so the page is asked for the
        // outcome instead of assuming a failure.
        auto reconciling = reconcilePublication(request);
        co_await std::move(reconciling);
    }
    co_return _publicationReceipt.value_or(SceneWorldPublicationReceipt{request->hostRequest, request->target});
}

QCoro::Task<std::optional<SceneWorldPublicationReceipt>> SceneWorldNativeSession::reconcilePublication(
    SceneWorldPublicationRequestPtr request)
{
    return _reconcile(std::move(request), false);
}

QCoro::Task<std::optional<SceneWorldPublicationReceipt>> SceneWorldNativeSession::cancelPublication(
    SceneWorldPublicationRequestPtr request)
{
    return _reconcile(std::move(request), true);
}

QCoro::Task<std::optional<SceneWorldPublicationReceipt>> SceneWorldNativeSession::_reconcile(
    SceneWorldPublicationRequestPtr request, bool cancel)
{
    auto self = shared_from_this();
    // Gives none when the request is not the pending one. A final answer does not clear
    // _pendingPublication, so a later reconcile can still move the cleanup from pending to
    // released.
    if (!request || !_pendingPublication || !_pendingPublication->matches(*request) || !_mounted) {
        co_return std::nullopt;
    }
    Json payload = Json::object();
    payload["target"] = nativeSceneIdentity(request->target);
    payload["publicationId"] = sceneWorldPublicationId(*request).toStdString();
    // Cancelling and reconciling differ only in the call's name. The answer is read the same way,
    // so a cancel that came too late may report a commit.
    auto asking = async::attempt(
        _call(cancel ? QStringLiteral("cancelPublication") : QStringLiteral("reconcilePublication"), std::move(payload)));
    auto answered = co_await std::move(asking);
    if (answered.succeeded()) {
        _observePublication(answered.value());
    }
    // If the call failed, this is the receipt as it stood before.
    co_return _publicationReceipt;
}

std::optional<SceneWorldPublicationReceipt> SceneWorldNativeSession::publicationReceipt() const
{
    return _publicationReceipt;
}

// The one entry for answers, whether replies or messages. Those that do not fit the pending
// request are dropped silently, since a late answer to an earlier publication is no error.
void SceneWorldNativeSession::_observePublication(const Json &message)
{
    if (!_mounted || !_pendingPublication || !message.is_object()) {
        return;
    }
    const SceneWorldPublicationRequest &pending = *_pendingPublication;
    const auto id = message.find("publicationId");
    if (id == message.end() || !id->is_string() || *id != Json(sceneWorldPublicationId(pending).toStdString())) {
        return;
    }
    const auto target = message.find("target");
    if (target == message.end() || !nativeSceneIdentityMatches(*target, pending.target)) {
        return;
    }
    const auto text = message.find("disposition");
    // A missing or unknown disposition stays indeterminate and so settles nothing.
    SceneWorldPublicationDisposition disposition = SceneWorldPublicationDisposition::indeterminate;
    if (text != message.end() && *text == Json("committed")) {
        disposition = SceneWorldPublicationDisposition::committed;
    } else if (text != message.end() && *text == Json("canceled")) {
        disposition = SceneWorldPublicationDisposition::canceled;
    }
    // Once committed, a canceled or indeterminate answer is dropped. One with the same disposition
    // passes, as it may bring news of the cleanup.
    if (_publicationReceipt && _publicationReceipt->isFinal() && disposition != _publicationReceipt->disposition) {
        return; // the first final answer stands
    }
    const bool committed = disposition == SceneWorldPublicationDisposition::committed;
    // Only an explicit false counts. The flag is not cleared here, so later answers to this
    // publication report failed cleanup as well.
    if (committed && flagIs(message, "previousResourcesReleased", false)) {
        _publicationResourcesRetained = true;
    }
    // Failed outranks pending, and pending outranks released. A commit needs both release flags:
    // with resourcesReleased true and previousResourcesReleased missing it stays pending. A cancel
    // needs only the first.
    SceneWorldPublicationCleanup cleanup = SceneWorldPublicationCleanup::released;
    if (_publicationResourcesRetained) {
        cleanup = SceneWorldPublicationCleanup::failed;
    } else if (!flagIs(message, "resourcesReleased", true) || (committed && !flagIs(message, "previousResourcesReleased", true))) {
        cleanup = SceneWorldPublicationCleanup::pending;
    }
    _publicationReceipt = SceneWorldPublicationReceipt{pending.hostRequest, pending.target, disposition, cleanup};
    if (committed) {
        // From here on, transition fences made for the old identity fail _acceptTransition,
        // because the scene version has risen.
        _identity = pending.target;
        _projection = _pendingProjection;
        _screeningRoomIds = _pendingScreeningRoomIds;
        _displayedProjection = _pendingProjection;
        _showingCurrentProjection = true;
    }
    // An indeterminate answer leaves the block and the pending state untouched, though the
    // callback below still hears of it.
    if (disposition != SceneWorldPublicationDisposition::indeterminate) {
        _publicationPending = cleanup != SceneWorldPublicationCleanup::released;
        _inputBlocked = _publicationPending;
        _bump();
    }
    if (_publicationCallback) {
        // Both are copied because the callback may call back into the session and replace the
        // members while it runs. attemptNow keeps an exception of the callback from reaching the
        // handshake.
        const SceneWorldPublicationCallback callback = _publicationCallback;
        const SceneWorldPublicationReceipt receipt = *_publicationReceipt;
        (void)async::attemptNow([&] { callback(receipt); });
    }
}
