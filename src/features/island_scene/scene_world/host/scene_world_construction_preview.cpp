// Exact construction previews: the request the page checks, the strict reading of its receipt,
// the session's numbered "preview" and "cancelPreview" commands, and the coordinator through which
// the shell's construction input previews and commits, where only the latest answer counts.

#include "features/island_scene/scene_world/host/scene_world_construction_preview.h"

#include "base/async/outcome.h"
#include "features/island_scene/scene_world/host/scene_world_edit_commands.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"

#include <cmath>
#include <set>
#include <string>

using State = SceneWorldBusinessPreviewState;

namespace {

const std::set<std::string> kScopeKeys{"islandId", "planRevision", "contentHash", "ownerRevision", "surfaceGeneration"};
const std::set<std::string> kReceiptKeys{"scope", "inputSequence", "state", "reason", "geometry"};
const std::set<std::string> kGeometryKeys{"x", "z", "width", "depth", "elevation"};
const std::set<std::string> kReasons{"INVALID_REQUEST", "UNAVAILABLE", "INVALID_GEOMETRY", "GHOST_INSTALL_FAILED"};

// An object whose key set is exactly `keys`.
const Json &previewRecord(const Json &value, const std::set<std::string> &keys)
{
    // Equal size plus every key being known means the sets are equal, since an object's keys are
    // unique: with five expected keys, a sixth fails on size and a misspelt one fails in the loop.
    // Callers depend on this before they look fields up by name in a const object.
    if (!value.is_object() || value.size() != keys.size()) {
        throw FormatError("Invalid exact preview fields.");
    }
    for (const auto &item : value.items()) {
        if (!keys.count(item.key())) {
            throw FormatError("Invalid exact preview fields.");
        }
    }
    return value;
}

// Reads the number as a double, so 5 and 5.0 both pass while 5.5 is refused. Both limits are
// inclusive, and the range is checked before the cast, which keeps the conversion defined.
std::int64_t previewInteger(const Json &value, std::int64_t min, std::int64_t max)
{
    if (!value.is_number()) {
        throw FormatError("Invalid preview integer.");
    }
    const double number = value.get<double>();
    if (!std::isfinite(number) || number != std::round(number) || number < static_cast<double>(min)
        || number > static_cast<double>(max)) {
        throw FormatError("Invalid preview integer.");
    }
    return static_cast<std::int64_t>(number);
}

bool isFiniteNumber(double value)
{
    return std::isfinite(value);
}

} // namespace

// Used both for the scope that is sent and for the one a receipt is compared with, so the two
// cannot drift apart. Its keys must stay the same as kScopeKeys, because parse looks each of those
// up in this object.
Json sceneWorldBusinessPreviewScopeJson(const SceneWorldEditExportFence &fence)
{
    Json scope = Json::object();
    scope["islandId"] = fence.islandId.toStdString();
    scope["planRevision"] = fence.expectedPlanRevision;
    scope["contentHash"] = fence.contentHash.toStdString();
    scope["ownerRevision"] = fence.ownerRevision;
    scope["surfaceGeneration"] = fence.surfaceGeneration;
    return scope;
}

QString sceneWorldPreviewGeometrySkinKey(const QString &objectKind, const QString &skinKey)
{
    // Both conditions must hold: the screening skin key on another object kind is returned as it
    // came.
    if (objectKind == QLatin1String("VOICE_ROOM") && skinKey == QLatin1String("voice-room-screening")) {
        return QStringLiteral("voice-room-basic");
    }
    return skinKey;
}

Json SceneWorldBusinessPreviewRequest::toJson() const
{
    const SceneWorldObjectTransform &t = transform;
    // An absent objectId is valid and means a new object, but a present one may not be empty. The
    // transform's numbers need only be finite here; whether the object fits the grid is for the
    // page to answer.
    const bool bounded = inputSequence >= 1 && inputSequence <= maxInputSequence && !objectKind.isEmpty()
                         && objectKind.size() <= 64 && (!objectId || (!objectId->isEmpty() && objectId->size() <= 128))
                         && isFiniteNumber(t.centerX) && isFiniteNumber(t.centerZ) && isFiniteNumber(t.rotationDegrees)
                         && isFiniteNumber(t.scaleX) && isFiniteNumber(t.scaleY) && isFiniteNumber(t.scaleZ);
    if (!bounded) {
        throw FormatError("Invalid exact preview request.");
    }
    Json transformJson = Json::object();
    transformJson["center"] = Json{{"x", t.centerX}, {"z", t.centerZ}};
    transformJson["rotationDegrees"] = t.rotationDegrees;
    transformJson["scale"] = Json{{"x", t.scaleX}, {"y", t.scaleY}, {"z", t.scaleZ}};
    transformJson["skinKey"] = t.skinKey.toStdString();
    transformJson["drawLayer"] = t.drawLayer;
    Json preview = Json::object();
    // The presence of objectId alone decides the mode. For a new object the key is left out
    // altogether, not sent as null.
    preview["mode"] = objectId ? "existing" : "new";
    if (objectId) {
        preview["objectId"] = objectId->toStdString();
    }
    preview["objectKind"] = objectKind.toStdString();
    preview["transform"] = std::move(transformJson);
    Json request = Json::object();
    request["scope"] = sceneWorldBusinessPreviewScopeJson(fence);
    request["inputSequence"] = inputSequence;
    request["preview"] = std::move(preview);
    return request;
}

SceneWorldBusinessPreviewReceipt SceneWorldBusinessPreviewReceipt::parse(const Json &value,
                                                                         const SceneWorldEditExportFence &fence,
                                                                         std::int64_t n)
{
    const Json &receipt = previewRecord(value, kReceiptKeys);
    const Json &scope = previewRecord(receipt["scope"], kScopeKeys);
    const Json expected = sceneWorldBusinessPreviewScopeJson(fence);
    // The number is compared first, then each scope field, so an answer to an earlier preview or
    // for another plan revision is refused before its state is even read.
    if (receipt["inputSequence"] != Json(n)) {
        throw FormatError("Stale exact preview receipt.");
    }
    for (const std::string &key : kScopeKeys) {
        if (scope[key] != expected[key]) {
            throw FormatError("Stale exact preview receipt.");
        }
    }
    const Json &stateText = receipt["state"];
    State state;
    if (stateText == Json("READY")) {
        state = State::ready;
    } else if (stateText == Json("REJECTED")) {
        state = State::rejected;
    } else if (stateText == Json("STALE")) {
        state = State::stale;
    } else if (stateText == Json("CANCELLED")) {
        state = State::cancelled;
    } else {
        throw FormatError("Invalid preview state.");
    }
    const Json &reason = receipt["reason"];
    // Only a rejected receipt carries a reason, and it must be one of kReasons; in the other three
    // states the field must be present and null.
    const bool reasonFits = state == State::rejected ? reason.is_string() && kReasons.count(reason.get<std::string>())
                                                     : reason.is_null();
    if (!reasonFits) {
        throw FormatError("Invalid preview failure.");
    }
    const Json &geometry = receipt["geometry"];
    if (state == State::ready) {
        // The key check comes first so that the lookups below find their fields.
        previewRecord(geometry, kGeometryKeys);
        const std::int64_t x = previewInteger(geometry["x"], 0, 63);
        const std::int64_t z = previewInteger(geometry["z"], 0, 63);
        const std::int64_t width = previewInteger(geometry["width"], 1, 64);
        const std::int64_t depth = previewInteger(geometry["depth"], 1, 64);
        const Json &elevation = geometry["elevation"];
        // The single limits do not keep the footprint on the grid, so the sums are checked too: x
        // 60 with width 4 ends at 64 and passes, width 5 ends at 65 and is refused. Elevation may
        // be fractional, from 0 to 12 inclusive.
        if (x + width > 64 || z + depth > 64 || !elevation.is_number() || !isFiniteNumber(elevation.get<double>())
            || elevation.get<double>() < 0 || elevation.get<double>() > 12) {
            throw FormatError("Invalid preview geometry.");
        }
    } else if (!geometry.is_null()) {
        throw FormatError("Unexpected preview geometry.");
    }
    // The receipt keeps only the caller's fence, the number and the state. Reason and geometry are
    // checked above but not handed on.
    return {fence, n, state};
}

// The session's commands.

QCoro::Task<SceneWorldBusinessPreviewReceipt> SceneWorldNativeSession::previewBusinessTransform(
    SceneWorldBusinessPreviewRequest request)
{
    // This is not a coroutine, so a request that breaks a bound throws during the call, before the
    // session has taken its number.
    Json payload = request.toJson();
    return _preview(request.fence, request.inputSequence, std::move(payload), false);
}

QCoro::Task<SceneWorldBusinessPreviewReceipt> SceneWorldNativeSession::cancelBusinessTransformPreview(
    SceneWorldEditExportFence fence, std::int64_t inputSequence)
{
    Json payload{{"scope", sceneWorldBusinessPreviewScopeJson(fence)}, {"inputSequence", inputSequence}};
    return _preview(std::move(fence), inputSequence, std::move(payload), true);
}

QCoro::Task<SceneWorldBusinessPreviewReceipt> SceneWorldNativeSession::_preview(SceneWorldEditExportFence fence,
                                                                               std::int64_t n, Json payload, bool cancel)
{
    // Holds the session alive while the coroutine is suspended, when the caller may have let go of
    // it.
    auto self = shared_from_this();
    // Previews and cancels share one number sequence. After 7 has been sent, another 7 or a 6
    // comes back stale without a command going to the page.
    if (!acceptsFence(fence) || n <= _inputSequence) {
        co_return SceneWorldBusinessPreviewReceipt::stale(fence, n);
    }
    // Taken before the command is sent, so that a preview or cancel started during the wait can be
    // recognised afterwards by its higher number.
    _inputSequence = n;
    auto previewing = _command(cancel ? SceneWorldHostOperation::cancelPreview : SceneWorldHostOperation::preview,
                               cancel ? QStringLiteral("cancelPreview") : QStringLiteral("preview"), std::move(payload),
                               [fence, n](const Json &reply) {
                                   (void)SceneWorldBusinessPreviewReceipt::parse(reply, fence, n);
                                   return reply;
                               });
    const SceneWorldCommandReceipt receipt = co_await std::move(previewing);
    // Asked again after the wait, since the fence may have moved on or a newer number been sent.
    // This comes before the status check, so an outdated command reads as stale even when it
    // failed.
    if (!acceptsFence(fence) || _inputSequence != n) {
        co_return SceneWorldBusinessPreviewReceipt::stale(fence, n);
    }
    // A command that did not complete, or completed without a value, gives a receipt in the
    // rejected state.
    if (receipt.status != SceneWorldCommandStatus::completed || !receipt.value) {
        co_return SceneWorldBusinessPreviewReceipt::unavailable(fence, n);
    }
    co_return SceneWorldBusinessPreviewReceipt::parse(*receipt.value, fence, n);
}

// The coordinator.

SceneWorldConstructionPreviewCoordinator::SceneWorldConstructionPreviewCoordinator(FenceSource fence,
                                                                                   SessionSource session,
                                                                                   std::function<bool()> inputActive)
    : _fenceSource(std::move(fence)), _sessionSource(std::move(session)), _inputActive(std::move(inputActive))
{
}

std::shared_ptr<SceneWorldConstructionPreviewCoordinator> SceneWorldConstructionPreviewCoordinator::create(
    FenceSource fence, SessionSource session, std::function<bool()> inputActive)
{
    // The constructor is private, which make_shared could not reach. Shared ownership is required,
    // because the methods call shared_from_this.
    return std::shared_ptr<SceneWorldConstructionPreviewCoordinator>(
        new SceneWorldConstructionPreviewCoordinator(std::move(fence), std::move(session), std::move(inputActive)));
}

bool SceneWorldConstructionPreviewCoordinator::isCurrent(const SceneWorldBusinessPreviewReceipt &receipt) const
{
    // Three things must still hold: input is active, the number is the latest given out, and the
    // fence source, asked afresh, returns the receipt's fence. A missing callback counts as not
    // current.
    if (!_inputActive || !_inputActive() || receipt.inputSequence != _inputSequence || !_fenceSource) {
        return false;
    }
    const std::optional<SceneWorldEditExportFence> fence = _fenceSource();
    return fence && receipt.fence == *fence;
}

QCoro::Task<std::optional<SceneWorldBusinessPreviewReceipt>> SceneWorldConstructionPreviewCoordinator::preview(Build build)
{
    // An empty _commitGeneration never equals a number, so this refuses only while a commit of the
    // present generation runs. A preview let through would raise _inputSequence and make the
    // commit's own receipt outdated.
    if (_commitGeneration == _generation) {
        co_return std::nullopt;
    }
    auto previewing = _preview(std::move(build));
    co_return co_await std::move(previewing);
}

QCoro::Task<std::optional<SceneWorldBusinessPreviewReceipt>> SceneWorldConstructionPreviewCoordinator::_preview(Build build)
{
    auto self = shared_from_this();
    const std::optional<SceneWorldEditExportFence> fence = _fenceSource ? _fenceSource() : std::nullopt;
    if (!_inputActive || !_inputActive() || !fence) {
        co_return std::nullopt;
    }
    // Counted before the session is looked up, so even a preview that ends without one outdates
    // those before it.
    const std::int64_t n = ++_inputSequence;
    const std::int64_t generation = _generation;
    const std::shared_ptr<SceneWorldNativeSession> session = _sessionSource ? _sessionSource() : nullptr;
    // Remembered before anything is sent, so that cancel can reach this session with this fence
    // while the answer is still awaited. The session is kept as a weak pointer and is not held
    // alive by it.
    _lastFence = fence;
    _lastSession = session;
    // Adds two conditions to isCurrent: no cancel has happened since the start, and the session
    // source still returns the same session. The references it captures live in this coroutine's
    // frame and stay valid across the wait.
    const auto current = [&](const SceneWorldBusinessPreviewReceipt &receipt) {
        const std::shared_ptr<SceneWorldNativeSession> now = _sessionSource ? _sessionSource() : nullptr;
        return _generation == generation && isCurrent(receipt) && now == session;
    };
    if (!session) {
        co_return SceneWorldBusinessPreviewReceipt{*fence, n, State::rejected};
    }
    std::optional<SceneWorldBusinessPreviewRequest> request;
    // A build callback that is absent, throws or returns nothing leads to the rejected receipt at
    // the end, and nothing is sent to the page.
    auto built = async::attemptNow([&] { return build ? build(*fence, n) : std::nullopt; });
    if (built.succeeded() && built.value()) {
        auto sending = async::attempt(session->previewBusinessTransform(*built.value()));
        auto sent = co_await std::move(sending);
        if (sent.succeeded()) {
            // If preview 5 is waiting when preview 6 starts, the answer to 5 no longer matches
            // _inputSequence and is returned as stale, whatever the page said.
            const SceneWorldBusinessPreviewReceipt receipt = sent.value();
            co_return current(receipt) ? receipt : SceneWorldBusinessPreviewReceipt::stale(*fence, n);
        }
    }
    const SceneWorldBusinessPreviewReceipt rejected{*fence, n, State::rejected};
    co_return current(rejected) ? rejected : SceneWorldBusinessPreviewReceipt::stale(*fence, n);
}

QCoro::Task<void> SceneWorldConstructionPreviewCoordinator::cancel()
{
    auto self = shared_from_this();
    // Raising both counters before the wait makes running previews outdated at once, and clearing
    // the mark lets a new commit begin even if the old one has not yet returned.
    ++_generation;
    _commitGeneration.reset();
    // The cancel needs a number of its own above the preview's, or the session would answer it as
    // stale without sending it.
    const std::int64_t n = ++_inputSequence;
    // Taking fence and session out means a second cancel with no preview in between sends nothing.
    // The lock gives null when the session is already gone.
    const std::optional<SceneWorldEditExportFence> fence = std::exchange(_lastFence, std::nullopt);
    const std::shared_ptr<SceneWorldNativeSession> session = std::exchange(_lastSession, {}).lock();
    if (!fence || !session) {
        co_return;
    }
    // The outcome is not looked at, so a cancel command that fails is not reported to the caller.
    auto cancelling = async::attempt(session->cancelBusinessTransformPreview(*fence, n));
    co_await std::move(cancelling);
}

QCoro::Task<bool> SceneWorldConstructionPreviewCoordinator::commit(Build build, Write write)
{
    auto self = shared_from_this();
    if (!_inputActive || !_inputActive() || _commitGeneration == _generation) {
        co_return false;
    }
    // The generation is kept locally because cancel may change the member during the waits below.
    const std::int64_t marked = _generation;
    _commitGeneration = marked;
    // Calls _preview directly, since preview would refuse while this commit's mark is set. The
    // failure is held in an outcome so that the cleanup below still runs.
    auto previewing = async::attempt(_preview(std::move(build)));
    auto previewed = co_await std::move(previewing);
    std::optional<async::Outcome<bool>> written;
    // Currency is checked once more right before writing. Once write has started, a cancel does
    // not stop it, and its result is still returned.
    if (previewed.succeeded() && previewed.value() && previewed.value()->state == State::ready && isCurrent(*previewed.value())
        && write) {
        auto writing = async::attempt(async::invokeTask(write, *previewed.value()));
        written = co_await std::move(writing);
    }
    // The mark differs if cancel ran in the meantime, and then the page has already been told; a
    // later commit's mark carries a newer generation and is left alone.
    if (_commitGeneration == marked) {
        _commitGeneration.reset();
        auto cancelling = cancel();
        co_await std::move(cancelling);
    }
    // Failures are thrown only after the mark is cleared and the page's preview cancelled, so a
    // failed commit does not block the next one. A failed preview is reported before the result of
    // a write is considered.
    previewed.rethrowIfFailed();
    if (!written) {
        co_return false;
    }
    written->rethrowIfFailed();
    co_return written->value();
}
