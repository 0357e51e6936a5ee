// The session's page events and its input, picking and point-projection commands. Page
// coordinates count only while the session's anchors are available; a pick or a projection whose
// answer arrives after the view moved on (the revision changed, a viewport is on its way, or the
// page answered for another viewport) is stale.

#include "features/island_scene/scene_world/host/scene_world_native_session.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "features/island_scene/scene_world/host/scene_world_host_protocol.h"
#include "features/island_scene/scene_world/host/scene_world_native_transport.h"
#include "shared/errors/format_error.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"

namespace {

SceneWorldCommandReceipt staleFor(const SceneWorldHostRequest &request)
{
    return SceneWorldCommandReceipt{request, SceneWorldCommandStatus::stale, nullptr};
}

// The returned pointer refers into the given map, so that map must outlive it and stay unchanged.
const Json *actualViewportIn(const Json &map)
{
    const auto it = map.find("actualViewport");
    return it != map.end() && it->is_object() ? &*it : nullptr;
}

// Zero stands for a missing viewport, a missing key or a non-number; nativePixelScale treats it as
// an unknown size.
double dimension(const Json *viewport, const char *key)
{
    if (!viewport) {
        return 0;
    }
    const auto it = viewport->find(key);
    return it != viewport->end() && it->is_number() ? it->get<double>() : 0;
}

} // namespace

// Page events.

void SceneWorldNativeSession::_receiveEvent(const Json &event)
{
    // Validates one page event, updates the view state from it, then forwards it to the owner. The
    // order matters: by the time the owner's handler runs, the session already reflects the event.
    const std::optional<SceneWorldHostRequest> request = commands()->eventRequest(_identity);
    if (!request) {
        return; // diagnostics applied, nothing forwarded
    }
    auto parsed = async::attemptNow([&] { return parseSceneWorldPageEvent(event, *request, nativePixelScale(), coordinatesStable()); });
    if (parsed.failed()) {
        safeDebugLog("scene-world-page-event", parsed.error());
        fail(QStringLiteral("SCENE_NATIVE_EVENT_INVALID"));
        return;
    }
    const std::optional<SceneWorldSemanticEvent> &semantic = parsed.value();
    if (!semantic) {
        return;
    }
    switch (semantic->kind) {
    case SceneWorldEventKind::view:
        // The flag is changed before _bump in these cases, so code reached from there sees the new
        // state.
        _awaitingView = false;
        _bump();
        break;
    case SceneWorldEventKind::camera:
        _bump();
        break;
    case SceneWorldEventKind::context:
        _awaitingView = true;
        _bump();
        // A lost context ends the non-load commands in flight at once instead of leaving them to
        // their time-out; other phases just mark the view as awaited.
        if (semantic->phase == QLatin1String("lost")) {
            commands()->invalidateInput();
        }
        break;
    default:
        break;
    }
    if (_callbacks.onEvent && _mounted && !_failed) {
        // An event the owner finds malformed fails the session as one the rules refuse does.
        const auto onEvent = _callbacks.onEvent;
        // The handler was copied beforehand, so it stays alive even if the callbacks are replaced
        // while it runs.
        auto forwarded = async::attemptNow<FormatError>([&] { onEvent(*semantic); });
        if (forwarded.failure()) {
            safeDebugLog("scene-world-page-event", forwarded.error());
            fail(QStringLiteral("SCENE_NATIVE_EVENT_INVALID"));
        } else {
            // A failure other than a FormatError is not the event's fault and goes on to the
            // caller without failing the session.
            forwarded.rethrowIfFailed();
        }
    }
}

// Coordinates.

Json SceneWorldNativeSession::coordinateViewport() const
{
    // The separately held viewport wins over the one in the diagnostics; with neither, an empty
    // object is returned, which has no width or height.
    if (_actualViewport) {
        return *_actualViewport;
    }
    const Json *reported = actualViewportIn(*_diagnostics);
    return reported ? *reported : Json::object();
}

SceneWorldPixelScale SceneWorldNativeSession::nativePixelScale() const
{
    const Json *native = _actualViewport ? _actualViewport.get() : actualViewportIn(*_diagnostics);
    // The viewport already sent is preferred; the queued one serves while none has been sent.
    const Json *requested = _sentViewport ? _sentViewport.get() : _queuedViewport.get();
    const double nw = dimension(native, "width");
    const double nh = dimension(native, "height");
    // Sizes that are missing or not positive fall back to the default scale, which also keeps zero
    // out of the divisions here and in dispatchPointerInput.
    if (!requested || nw <= 0 || nh <= 0) {
        return {};
    }
    const double rw = dimension(requested, "width");
    const double rh = dimension(requested, "height");
    if (rw <= 0 || rh <= 0) {
        return {};
    }
    return {rw / nw, rh / nh};
}

// Commands.

QCoro::Task<SceneWorldCommandReceipt> SceneWorldNativeSession::_viewCommand(
    SceneWorldHostOperation operation, QString wire, Json payload, std::function<void(const Json &reply)> decode,
    std::optional<int> madeForRevision)
{
    auto self = shared_from_this();
    std::weak_ptr<SceneWorldNativeSession> weak = self;
    // Both pick and projection need anchors before sending; after the reply a projection needs
    // them still, while a pick settles for stable coordinates.
    const bool needsAnchors = operation == SceneWorldHostOperation::projectPoints;
    auto body = [weak, wire, payload, decode, needsAnchors,
                 madeForRevision](SceneWorldHostRequest request) -> QCoro::Task<SceneWorldCommandReceipt> {
        auto session = weak.lock();
        // A batch made for revision 4 is not sent once the session is at 5, as its points belong
        // to a view that is gone.
        if (!session || !session->anchorsAvailable() || (madeForRevision && *madeForRevision != session->_revision)) {
            co_return staleFor(request);
        }
        // Kept from before the wait, to be compared with the session's revision once the reply is
        // in.
        const int revision = session->_revision;
        Json sent = payload;
        sent["viewport"] = session->coordinateViewport();
        // Throwing makes the protocol report unavailable, which keeps a missing transport apart
        // from a view that moved on.
        if (!session->_transport) {
            throw StateError("SCENE_NATIVE_UNAVAILABLE");
        }
        auto calling = session->_transport->call(wire, session->_identity, sent);
        Json reply = co_await std::move(calling);
        session = weak.lock();
        if (!session || session->_revision != revision
            || !(needsAnchors ? session->anchorsAvailable() : session->coordinatesStable()) || !reply.is_object()) {
            co_return staleFor(request);
        }
        const Json *actual = actualViewportIn(reply);
        // The page has to name the viewport it answered for, and it must equal the one sent in
        // full; a reply without one is stale as well.
        if (!actual || *actual != sent["viewport"]) {
            co_return staleFor(request);
        }
        const auto value = reply.find("value");
        // Decoding runs before the receipt is built, so a value the decoder throws on ends as
        // unavailable, not completed. A reply without a value reaches the decoder as null.
        decode(value == reply.end() ? Json() : *value);
        co_return SceneWorldCommandReceipt{request, SceneWorldCommandStatus::completed,
                                           std::make_shared<const Json>(value == reply.end() ? Json() : *value)};
    };
    auto running = commands()->execute(_identity, operation, body);
    co_return co_await std::move(running);
}

QCoro::Task<SceneWorldCommandReceipt> SceneWorldNativeSession::cancelInput()
{
    auto self = shared_from_this();
    // Must come before execute: the new command then gets the raised epoch, whereas invalidating
    // afterwards would cancel it along with the others.
    if (!_inputBlocked) {
        commands()->invalidateInput();
    }
    std::weak_ptr<SceneWorldNativeSession> weak = self;
    auto running = commands()->execute(_identity, SceneWorldHostOperation::cancelInput,
                                       [weak](SceneWorldHostRequest request) -> QCoro::Task<SceneWorldCommandReceipt> {
                                           auto session = weak.lock();
                                           // Anchors are not asked for, so input can be cancelled
                                           // while page coordinates do not count.
                                           if (!session || !session->_transport || session->_failed || !session->_mounted) {
                                               throw StateError("SCENE_NATIVE_UNAVAILABLE");
                                           }
                                           auto calling = session->_transport->call(QStringLiteral("cancelInput"),
                                                                                    session->_identity, Json::object());
                                           Json reply = co_await std::move(calling);
                                           co_return SceneWorldCommandReceipt{request, SceneWorldCommandStatus::completed,
                                                                              std::make_shared<const Json>(reply.is_boolean() && reply.get<bool>())};
                                       });
    co_return co_await std::move(running);
}

// Chooses between three cases up front: with anchors the input is sent in page pixels, without
// them a terminal input becomes a plain cancel, and any other leaves the wire name empty and is
// not sent.
QCoro::Task<SceneWorldCommandReceipt> SceneWorldNativeSession::dispatchPointerInput(SceneWorldPointerInput input)
{
    auto self = shared_from_this();
    Json payload = input.toJson(); // throws before anything is sent
    const bool available = anchorsAvailable();
    QString wire;
    if (available) {
        const SceneWorldPixelScale scale = nativePixelScale();
        payload["viewport"] = coordinateViewport();
        // With a scale of 0.5, a local x of 100 is sent as 200.
        payload["x"] = input.x / scale.x;
        payload["y"] = input.y / scale.y;
        wire = QStringLiteral("input");
    } else if (input.isTerminal()) {
        payload = Json::object();
        wire = QStringLiteral("cancelInput");
    }
    std::weak_ptr<SceneWorldNativeSession> weak = self;
    auto running = commands()->execute(
        _identity, SceneWorldHostOperation::pointerInput,
        [weak, wire, payload](SceneWorldHostRequest request) -> QCoro::Task<SceneWorldCommandReceipt> {
            auto session = weak.lock();
            // Answered from inside the command, so an unsent input still takes a sequence number
            // and makes an older pointer input in flight stale.
            if (wire.isEmpty() || !session) {
                co_return staleFor(request);
            }
            if (!session->_transport || session->_failed || !session->_mounted) {
                throw StateError("SCENE_NATIVE_UNAVAILABLE");
            }
            auto calling = session->_transport->call(wire, session->_identity, payload);
            Json reply = co_await std::move(calling);
            co_return SceneWorldCommandReceipt{request, SceneWorldCommandStatus::completed,
                                               std::make_shared<const Json>(reply.is_boolean() && reply.get<bool>())};
        });
    co_return co_await std::move(running);
}

QCoro::Task<SceneWorldPickReceipt> SceneWorldNativeSession::raycastAtNdc(double x, double y)
{
    auto self = shared_from_this();
    // Held by shared pointer because the page's answer may be decoded after a time-out, when this
    // coroutine has already finished.
    auto decoded = std::make_shared<std::optional<SceneWorldSemanticTarget>>();
    auto running = _viewCommand(SceneWorldHostOperation::pick, QStringLiteral("raycast"), Json{{"x", x}, {"y", y}},
                                [decoded](const Json &value) { *decoded = sceneWorldTargetFromJson(&value); },
                                std::nullopt);
    const SceneWorldCommandReceipt receipt = co_await std::move(running);
    SceneWorldPickReceipt pick{receipt.request, receipt.status, std::nullopt};
    // The decoder may have filled the target before the protocol judged the command stale, so the
    // status decides whether it is handed out.
    if (receipt.status == SceneWorldCommandStatus::completed) {
        pick.value = *decoded;
    }
    co_return pick;
}

// Passes the batch's own revision along, so points collected for an earlier view are answered
// stale without a page call.
QCoro::Task<SceneWorldPointReceipt> SceneWorldNativeSession::projectPoints(SceneWorldPointBatch batch)
{
    auto self = shared_from_this();
    auto decoded = std::make_shared<std::optional<SceneWorldPointResult>>();
    std::weak_ptr<SceneWorldNativeSession> weak = self;
    auto running = _viewCommand(
        SceneWorldHostOperation::projectPoints, QStringLiteral("projectPoints"), Json{{"points", batch.pointsJson()}},
        [weak, decoded, batch](const Json &value) {
            auto session = weak.lock();
            // Read after the reply has passed the revision and viewport checks, so the scale
            // belongs to the view the points were projected in.
            const SceneWorldPixelScale scale = session ? session->nativePixelScale() : SceneWorldPixelScale{};
            *decoded = SceneWorldPointResult::decode(value, batch).toLocal(scale.x, scale.y);
        },
        batch.revision());
    const SceneWorldCommandReceipt receipt = co_await std::move(running);
    SceneWorldPointReceipt points{receipt.request, receipt.status, std::nullopt};
    // As with a pick, decoded points are withheld unless the command completed.
    if (receipt.status == SceneWorldCommandStatus::completed) {
        points.value = *decoded;
    }
    co_return points;
}
