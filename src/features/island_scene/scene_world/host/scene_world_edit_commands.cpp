// The session's world-edit commands: each is bound to an edit export fence, is not sent at all
// when the fence is no longer the session's identity, and counts only a page answer of exactly true.

#include "features/island_scene/scene_world/host/scene_world_edit_commands.h"

#include "base/log/safe_debug_log.h"
#include "features/island_scene/scene_world/host/scene_world_host_protocol.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"

#include <cmath>

// Maps the tool name to the numbers the page needs. Elevation is read for flatten alone, so a NaN
// elevation still gives a stroke for raise, lower, grass and sand.
std::optional<SceneWorldTerrainStroke> sceneWorldTerrainStrokeForTool(const QString &tool, double elevation)
{
    if (tool == QLatin1String("raise") || tool == QLatin1String("lower")) {
        return SceneWorldTerrainStroke{tool, 0, 1, std::nullopt};
    }
    if (tool == QLatin1String("flatten")) {
        // NaN and the infinities have no int value, so they are turned away before the cast and
        // yield no stroke.
        if (!std::isfinite(elevation)) {
            return std::nullopt;
        }
        // Doubling turns an elevation into half steps: 0.75 becomes 1.5 and is sent as 2, -0.75
        // becomes -2, and 0.7 becomes 1.4 and is sent as 1.
        return SceneWorldTerrainStroke{tool, 1, std::nullopt, static_cast<int>(std::round(elevation * 2))};
    }
    if (tool == QLatin1String("grass") || tool == QLatin1String("sand")) {
        return SceneWorldTerrainStroke{tool, 0, std::nullopt, std::nullopt};
    }
    return std::nullopt;
}

SceneWorldHostIdentity sceneWorldHostIdentityFromFence(const SceneWorldEditExportFence &fence)
{
    // The initializer is positional, and several neighbours are plain integers, so its order must
    // follow the field order of SceneWorldHostIdentity; a swapped pair could compile and then
    // never match.
    return SceneWorldHostIdentity{fence.actorId,          fence.islandId,          fence.sceneVersion,
                                  fence.expectedPlanRevision, fence.contentHash,   fence.surfaceContentHash,
                                  fence.ownerRevision,    fence.surfaceGeneration};
}

namespace {

SceneWorldCommandReceipt refused(const SceneWorldHostRequest &request)
{
    // The status is completed with a value of false, not stale, so accepted() is false while the
    // status shows that no transport failure or time-out took place.
    return SceneWorldCommandReceipt{request, SceneWorldCommandStatus::completed, std::make_shared<const Json>(false)};
}

} // namespace

bool SceneWorldNativeSession::acceptsFence(const SceneWorldEditExportFence &fence) const
{
    // A matching identity is not enough: the session must also be mounted, not failed and not
    // waiting on a publication. exportEditPreview asks this again after its reply, since these
    // flags can change during the wait.
    return _mounted && !_failed && !_publicationPending && _identity.matches(sceneWorldHostIdentityFromFence(fence));
}

// Shared path of the edit commands except the export. It wraps the page call in a run function and
// lets the host protocol number, time and judge it; the fence's own identity, not the session's
// current one, is what the protocol checks.
QCoro::Task<SceneWorldCommandReceipt> SceneWorldNativeSession::_edit(SceneWorldEditExportFence fence,
                                                                    SceneWorldHostOperation operation, QString wireName,
                                                                    Json payload, bool needsRetry)
{
    // The strong pointer in this frame keeps the session alive until the receipt is back, while
    // the run function holds a weak one and so does not own the session.
    auto self = shared_from_this();
    std::weak_ptr<SceneWorldNativeSession> weak = self;
    auto shared = std::make_shared<const Json>(std::move(payload));
    SceneWorldHostProtocol::Run run = [weak, fence, wireName, shared, needsRetry](SceneWorldHostRequest request)
        -> QCoro::Task<SceneWorldCommandReceipt> {
        auto session = weak.lock();
        // Checked at the moment of sending. The protocol has already numbered the command by then,
        // so even a refused one makes an older command of the same operation in flight come back
        // stale.
        if (!session || !session->acceptsFence(fence) || (needsRetry && !session->supportsTerrainPreviewRetry())) {
            co_return refused(request);
        }
        const Json reply = co_await session->_call(wireName, *shared);
        // The type test comes first because get<bool>() throws on a non-boolean; a reply of 1,
        // "true" or null therefore counts as false.
        co_return SceneWorldCommandReceipt{request, SceneWorldCommandStatus::completed,
                                           std::make_shared<const Json>(reply.is_boolean() && reply.get<bool>())};
    };
    auto running = commands()->execute(sceneWorldHostIdentityFromFence(fence), operation, std::move(run));
    co_return co_await std::move(running);
}

QCoro::Task<SceneWorldCommandReceipt> SceneWorldNativeSession::setEditingActive(bool active, SceneWorldEditExportFence fence)
{
    return _edit(std::move(fence), SceneWorldHostOperation::editing, QStringLiteral("editing"), Json{{"active", active}});
}

QCoro::Task<SceneWorldCommandReceipt> SceneWorldNativeSession::discardEdit(SceneWorldEditExportFence fence)
{
    return _edit(std::move(fence), SceneWorldHostOperation::discard, QStringLiteral("discard"), Json::object());
}

QCoro::Task<SceneWorldCommandReceipt> SceneWorldNativeSession::undoEdit(SceneWorldEditExportFence fence)
{
    return _edit(std::move(fence), SceneWorldHostOperation::undo, QStringLiteral("undo"), Json::object());
}

QCoro::Task<SceneWorldCommandReceipt> SceneWorldNativeSession::beginTerrainStroke(SceneWorldTerrainStroke stroke,
                                                                                 SceneWorldEditExportFence fence)
{
    // Optional fields are left out rather than sent as null: raise sends radius 0 and steps 1,
    // flatten at elevation 0.75 sends radius 1 and elevationSteps 2, and grass sends just its tool
    // and radius.
    Json payload = Json::object();
    payload["tool"] = stroke.tool.toStdString();
    payload["radius"] = stroke.radius;
    if (stroke.steps) {
        payload["steps"] = *stroke.steps;
    }
    if (stroke.elevationSteps) {
        payload["elevationSteps"] = *stroke.elevationSteps;
    }
    return _edit(std::move(fence), SceneWorldHostOperation::beginStroke, QStringLiteral("beginStroke"), std::move(payload));
}

// Updates share one operation, so when a second is issued before the first is answered, the first
// caller gets stale even though its cell was already sent to the page.
QCoro::Task<SceneWorldCommandReceipt> SceneWorldNativeSession::updateTerrainStroke(SceneWorldEditExportFence fence, int x,
                                                                                  int z)
{
    return _edit(std::move(fence), SceneWorldHostOperation::updateStroke, QStringLiteral("updateStroke"),
                 Json{{"x", x}, {"z", z}});
}

QCoro::Task<SceneWorldCommandReceipt> SceneWorldNativeSession::endTerrainStroke(SceneWorldEditExportFence fence)
{
    // Ending has an operation of its own and so does not turn an update still in flight stale.
    return _edit(std::move(fence), SceneWorldHostOperation::endStroke, QStringLiteral("endStroke"), Json::object());
}

QCoro::Task<SceneWorldCommandReceipt> SceneWorldNativeSession::previewPlacementMove(SceneWorldEditExportFence fence,
                                                                                   QString objectId, int x, int z,
                                                                                   QString facing)
{
    return _edit(std::move(fence), SceneWorldHostOperation::move, QStringLiteral("move"),
                 Json{{"objectId", objectId.toStdString()}, {"x", x}, {"z", z}, {"facing", facing.toStdString()}});
}

QCoro::Task<SceneWorldCommandReceipt> SceneWorldNativeSession::acknowledgeCommittedPlan(QString contentHash,
                                                                                       SceneWorldEditExportFence fence,
                                                                                       std::int64_t planRevision)
{
    // The fence selects the session state this applies to, through its expected revision; the
    // payload carries the caller's plan revision and hash, which may differ from the fence's. The
    // operation is commit, but the page hears "acknowledge".
    return _edit(std::move(fence), SceneWorldHostOperation::commit, QStringLiteral("acknowledge"),
                 Json{{"planRevision", planRevision}, {"contentHash", contentHash.toStdString()}});
}

// Unlike the other edit commands this one throws instead of returning a receipt: the STALE error
// means nothing was sent, the UNAVAILABLE one that the export was asked for but gave no usable
// answer.
QCoro::Task<SceneWorldEditExport> SceneWorldNativeSession::exportEditPreview(SceneWorldEditExportFence fence)
{
    auto self = shared_from_this();
    if (!acceptsFence(fence)) {
        throw FormatError("SCENE_NATIVE_EXPORT_STALE");
    }
    // Asked once: an export that comes back late or stale is no preview to commit.
    auto exporting = _command(SceneWorldHostOperation::exportEdits, QStringLiteral("export"), Json::object(),
                              [fence](const Json &reply) {
                                  (void)decodeSceneWorldEditExport(reply, fence);
                                  // Decoding here is a check whose result is dropped. A receipt
                                  // carries Json, so the raw reply is passed on and decoded once
                                  // more below.
                                  return reply;
                              });
    const SceneWorldCommandReceipt receipt = co_await std::move(exporting);
    // A completed receipt is still not used if the fence stopped being accepted while the page was
    // answering.
    if (receipt.status == SceneWorldCommandStatus::completed && receipt.value && acceptsFence(fence)) {
        co_return decodeSceneWorldEditExport(*receipt.value, fence);
    }
    // The logged status may read completed, namely when the fence check above was what failed.
    safeDebugLog(QStringLiteral("scene-world-export:") + sceneWorldCommandStatusText(receipt.status));
    throw FormatError("SCENE_NATIVE_EXPORT_UNAVAILABLE");
}

bool SceneWorldNativeSession::supportsTerrainPreviewRetry() const
{
    // Both flags are required, and a session without a reported capability counts as not
    // supporting the retry.
    const std::optional<SceneWorldNativeAuthoringCapability> capability = authoringCapability();
    return capability && capability->projectionTransitions && capability->terrainPreviewRetry;
}

QCoro::Task<SceneWorldCommandReceipt> SceneWorldNativeSession::retryTerrainPreview(SceneWorldEditExportFence fence)
{
    // The final true makes _edit test supportsTerrainPreviewRetry before sending, so a page
    // without the capability is never sent this command and the caller gets a false receipt.
    return _edit(std::move(fence), SceneWorldHostOperation::retryPreview, QStringLiteral("retryTerrainPreview"),
                 Json::object(), true);
}
