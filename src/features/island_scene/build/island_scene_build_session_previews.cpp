// IslandSceneBuildSession: the construction previews of the scene world and the writes that commit them.

#include "features/island_scene/build/island_scene_build_session.h"

#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene/interaction/scene_world_preview_requests.h"
#include "features/island_scene/shell/island_scene_shell_session.h"

namespace {

// Asks the scene world to preview construction edits and commits them only against the scene they
// were previewed on. A preview passes a build function to one shared coordinator, which calls it
// with a fence, the snapshot of user, scene and surface that constructionFence takes; the receipt
// then sets the preview state and drag feedback. Placements and object updates commit through
// _commitPreview, whose writer refuses once the scene version has moved. Updates that change flags
// alone skip the preview and go straight to _objects.
bool flagsOnly(const IslandSceneObjectUpdate &update)
{
    // Each field listed here forces a preview in commitUpdate. A field added to the update that
    // alters how or where the object stands must be listed too, or it would be written without
    // one.
    return !update.position && !update.rotation && !update.scale && !update.layer && !update.assetKey && !update.size;
}

} // namespace

// Creates the coordinator on first use and then returns the same one, so previews and commits
// share its state. It is held by shared pointer and can outlive the session, so each callback
// tests _alive before using this.
const std::shared_ptr<SceneWorldConstructionPreviewCoordinator> &IslandSceneBuildSession::previews()
{
    if (!_previews) {
        const std::weak_ptr<bool> alive = _alive;
        _previews = SceneWorldConstructionPreviewCoordinator::create(
            [this, alive]() -> std::optional<SceneWorldEditExportFence> {
                return alive.expired() ? std::nullopt : constructionFence();
            },
            [this, alive]() -> std::shared_ptr<SceneWorldNativeSession> {
                // Without a mounted scene world the coordinator gets a null session, even if the
                // shell still holds one.
                if (alive.expired() || !_deps.shell->isSceneWorldMounted()) {
                    return nullptr;
                }
                return _deps.shell->liveSceneWorld();
            },
            [this, alive] { return !alive.expired() && constructionInputActive(); });
    }
    return _previews;
}

// Describes the scene an edit is made against. It is empty while construction input is inactive or
// the model has no scene world, and commitUpdate then refuses the edit.
std::optional<SceneWorldEditExportFence> IslandSceneBuildSession::constructionFence() const
{
    const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
    if (!constructionInputActive() || !model || !model->sceneWorld) {
        return std::nullopt;
    }
    const SceneWorldProjection &projection = *model->sceneWorld;
    SceneWorldEditExportFence fence;
    fence.islandId = model->islandId;
    // Without a signed-in user the actor is an empty string; the fence is still made.
    fence.actorId = _config().currentUserId.value_or(QString());
    fence.sceneVersion = model->sceneVersion;
    fence.expectedPlanRevision = projection.planRevision();
    fence.contentHash = projection.contentHash();
    // A projection without a visual surface leaves the surface hash unset.
    if (projection.visualSurface()) {
        fence.surfaceContentHash = projection.visualSurface()->contentHash;
    }
    fence.ownerRevision = _deps.shell->sceneWorldOwnerRevision();
    fence.surfaceGeneration = _deps.shell->sceneWorldGeneration();
    return fence;
}

QCoro::Task<std::optional<SceneWorldBusinessPreviewReceipt>>
IslandSceneBuildSession::previewPlacement(IslandScenePlaceableAsset asset, IslandSceneGridPoint point,
                                          std::optional<QPointF> pointer)
{
    const std::weak_ptr<bool> alive = _alive;
    const auto coordinator = previews();
    // The request is built only when the coordinator supplies the fence and number, so it
    // describes the scene at that moment and not the one when the preview was asked for. Asset and
    // point are captured by value for the same delay.
    SceneWorldConstructionPreviewCoordinator::Build build = [asset, point](const SceneWorldEditExportFence &fence,
                                                                           std::int64_t n) {
        return sceneWorldPreviewForNew(asset, point, fence, n);
    };
    auto awaited = coordinator->preview(std::move(build));
    auto receipt = co_await std::move(awaited);
    // A stale receipt is returned to the caller but changes nothing here; it must not overwrite
    // the state that a newer preview has set.
    if (!alive.expired() && receipt && receipt->state != SceneWorldBusinessPreviewState::stale) {
        _takePreviewAnswer(*receipt, point, pointer);
    }
    co_return receipt;
}

// Records an answer that is not stale, for both new assets and updates. Without a pointer the
// state changes but the drag feedback stays as it was.
void IslandSceneBuildSession::_takePreviewAnswer(const SceneWorldBusinessPreviewReceipt &receipt, IslandSceneGridPoint point,
                                                 std::optional<QPointF> pointer)
{
    _previewState = receipt.state;
    if (pointer) {
        const bool ready = receipt.state == SceneWorldBusinessPreviewState::ready;
        // The snapped position is given only for a ready preview: grid point (3, 5) becomes (192,
        // 320). For other states the feedback keeps the pointer and has no snapped position.
        _dragFeedback = DragFeedback{*pointer, ready ? std::optional<QPointF>(QPointF(point.x * 64, point.y * 64)) : std::nullopt,
                                     ready};
    }
    _changed();
}

QCoro::Task<std::optional<SceneWorldBusinessPreviewReceipt>>
IslandSceneBuildSession::previewUpdate(IslandSceneObjectUpdate update, std::optional<QPointF> pointer)
{
    const std::weak_ptr<bool> alive = _alive;
    const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
    const auto coordinator = previews();
    if (!model) {
        co_return std::nullopt;
    }
    // Captures the model read above, so the request is built from that model even if the shell has
    // a new one by the time the coordinator calls.
    SceneWorldConstructionPreviewCoordinator::Build build = [model, update](const SceneWorldEditExportFence &fence,
                                                                            std::int64_t n) {
        return sceneWorldPreviewForUpdate(*model, update, fence, n);
    };
    // For an update without a position this is only a placeholder. The pointer is dropped with it,
    // so that no feedback is drawn at a point nobody chose.
    const IslandSceneGridPoint point = update.position.value_or(IslandSceneGridPoint{});
    if (!update.position) {
        pointer.reset();
    }
    auto awaited = coordinator->preview(std::move(build));
    auto receipt = co_await std::move(awaited);
    if (!alive.expired() && receipt && receipt->state != SceneWorldBusinessPreviewState::stale) {
        _takePreviewAnswer(*receipt, point, pointer);
    }
    co_return receipt;
}

void IslandSceneBuildSession::cancelPreview()
{
    // Listeners are told only if something was showing, so repeated cancels cause no needless
    // refresh.
    if (_previewState || _dragFeedback) {
        _previewState.reset();
        _dragFeedback.reset();
        _changed();
    }
    // Cancelled even when no state was showing, because a preview may be under way without an
    // answer yet. _previews is tested directly, since previews() would create a coordinator just
    // to cancel it.
    if (_previews) {
        auto cancelling = _previews->cancel();
        (void)cancelling;
    }
}

QCoro::Task<bool> IslandSceneBuildSession::commitPlacement(IslandScenePlaceableAsset asset, IslandSceneGridPoint point,
                                                           std::function<QCoro::Task<bool>(IslandScenePlacementRequest)> write)
{
    const std::weak_ptr<bool> alive = _alive;
    // Taken before the preview starts. The writer compares it with the version at the time of
    // writing.
    const std::int64_t version = _sceneVersion();
    // Decorations start at 0 degrees, everything else at 180. The same value goes into the preview
    // and the request, so what is written is what was previewed.
    const double rotation = asset.kind == IslandScenePlaceableKind::decoration ? 0.0 : 180.0;
    SceneWorldConstructionPreviewCoordinator::Build build = [asset, point, rotation](const SceneWorldEditExportFence &fence,
                                                                                     std::int64_t n) {
        return sceneWorldPreviewForNew(asset, point, fence, n, rotation);
    };
    // Runs with the receipt of the preview. It answers false without writing if the session is
    // gone, the scene version has changed, or no write callback is configured.
    SceneWorldConstructionPreviewCoordinator::Write writer =
        [this, alive, asset, point, rotation, version, write](SceneWorldBusinessPreviewReceipt receipt) -> QCoro::Task<bool> {
        // The scene the preview was made against is the one the write claims.
        if (alive.expired() || _sceneVersion() != version || !write) {
            co_return false;
        }
        // The plan revision comes from the receipt's fence, so the request names the plan that was
        // previewed and not whichever is current now.
        IslandScenePlacementRequest request{asset, point,
                                            ScenePublicationSource{version, receipt.fence.expectedPlanRevision}, rotation};
        auto awaited = write(std::move(request));
        const bool written = co_await std::move(awaited);
        co_return written;
    };
    auto committing = _commitPreview(std::move(build), std::move(writer));
    const bool written = co_await std::move(committing);
    co_return written;
}

// Only a flag change (lock, AI layout) is written without the scene world's exact preview: on the
// game, which has none, every other change is refused, the preview counting as rejected.
QCoro::Task<bool> IslandSceneBuildSession::commitUpdate(IslandSceneObjectUpdate update)
{
    const std::weak_ptr<bool> alive = _alive;
    const std::optional<SceneWorldEditExportFence> fence = constructionFence();
    const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
    if (!fence || !model) {
        co_return false;
    }
    // A caller that states a scene version must match on all three values: an update expecting
    // version 7 is refused when the model is at 8, and also at 7 if the plan revision or content
    // hash differs. Without a stated version the current scene is taken as the one meant.
    if (update.expectedSceneVersion
        && (*update.expectedSceneVersion != model->sceneVersion || update.expectedPlanRevision != fence->expectedPlanRevision
            || update.expectedContentHash != fence->contentHash)) {
        co_return false;
    }
    // The copy is stamped with the current scene both as what the write expects and as its source,
    // so the two always agree.
    IslandSceneObjectUpdate fenced = update;
    fenced.expectedSceneVersion = model->sceneVersion;
    fenced.expectedPlanRevision = fence->expectedPlanRevision;
    fenced.expectedContentHash = fence->contentHash;
    fenced.sourceSceneVersion = model->sceneVersion;
    fenced.sourcePlanRevision = fence->expectedPlanRevision;
    // Copied before any wait, so the update uses the callback that was configured when the commit
    // began.
    const SceneObjectMutationCoordinator::Write onUpdate = _config().onUpdateObject;
    if (flagsOnly(fenced)) {
        auto awaited = _objects->update(onUpdate, std::move(fenced));
        const bool written = co_await std::move(awaited);
        co_return written;
    }
    const std::int64_t version = model->sceneVersion;
    // Previews the stamped update with the model it was stamped from. The fence f comes from the
    // coordinator and may be newer than the one above; the writer still checks the version.
    SceneWorldConstructionPreviewCoordinator::Build build = [model, fenced](const SceneWorldEditExportFence &f,
                                                                            std::int64_t n) {
        return sceneWorldPreviewForUpdate(*model, fenced, f, n);
    };
    SceneWorldConstructionPreviewCoordinator::Write writer = [this, alive, version, fenced,
                                                              onUpdate](SceneWorldBusinessPreviewReceipt) -> QCoro::Task<bool> {
        // Time has passed during the preview. If the scene went from version 7 to 8, the stamped
        // values are out of date and the update is not sent.
        if (alive.expired() || _sceneVersion() != version) {
            co_return false;
        }
        auto awaited = _objects->update(onUpdate, fenced);
        const bool written = co_await std::move(awaited);
        co_return written;
    };
    auto committing = _commitPreview(std::move(build), std::move(writer));
    const bool written = co_await std::move(committing);
    co_return written;
}

// The common end of both commits. The preview state and feedback are cleared whether the write
// succeeded or was refused, since the preview has served its purpose either way.
QCoro::Task<bool> IslandSceneBuildSession::_commitPreview(SceneWorldConstructionPreviewCoordinator::Build build,
                                                          SceneWorldConstructionPreviewCoordinator::Write writer)
{
    const std::weak_ptr<bool> alive = _alive;
    const auto coordinator = previews();
    auto awaited = coordinator->commit(std::move(build), std::move(writer));
    const bool written = co_await std::move(awaited);
    if (!alive.expired()) {
        _previewState.reset();
        _dragFeedback.reset();
        _changed();
    }
    co_return written;
}
