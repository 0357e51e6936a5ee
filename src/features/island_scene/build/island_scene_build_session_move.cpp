// IslandSceneBuildSession: the object inspector's move of the selected object, and palette assets
// dropped on the canvas.

#include "features/island_scene/build/island_scene_build_session.h"

#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/island_scene/shell/island_scene_shell_session.h"

bool IslandSceneBuildSession::startMovingSelectedObject()
{
    if (!constructionInputActive() || !_draggable(_selected)) {
        return false;
    }
    _cancelObjectDrag();
    _moveTarget = _selected;
    _moveError.reset();
    _changed();
    return true;
}

void IslandSceneBuildSession::clearManualObjectMove()
{
    cancelUncommittedConstructionInput();
    cancelPreview();
    _clearManualMoveState();
}

void IslandSceneBuildSession::clearVoiceRoomMove()
{
    cancelUncommittedConstructionInput();
    cancelPreview();
    if (!_build->placementAsset()) {
        _build->updatePlacementPoint(std::nullopt); // the room's hover point goes with its move
    }
    if (_deps.clearVoiceRoomMove) {
        _deps.clearVoiceRoomMove();
    }
}

void IslandSceneBuildSession::_clearManualMoveState()
{
    if (!_moveTarget && !_moveError) {
        return;
    }
    _moveTarget.reset();
    _moveError.reset();
    _changed();
}

QCoro::Task<void> IslandSceneBuildSession::_moveManualObjectTo(SceneHitTarget target, QPointF position)
{
    const std::weak_ptr<bool> alive = _alive;
    if (!constructionInputActive()) {
        co_return;
    }
    const std::int64_t epoch = _epoch;
    const std::optional<QString> user = _config().currentUserId;
    const std::int64_t version = _sceneVersion();
    // One move at a time: a second press while this one is previewed and written (a double
    // click) would write the object twice.
    _manualMoveRunning = true;
    QCoro::Task<Pick> picking = _pickPoint(position, std::function<void()>());
    const Pick pick = co_await std::move(picking);
    if (alive.expired()) {
        co_return;
    }
    _manualMoveRunning = false;
    const bool current = constructionInputActive() && epoch == _epoch && user == _config().currentUserId
                         && version == _sceneVersion() && _moveTarget == target;
    // A page between views could not say where the press was; the next press asks again.
    if (!current || pick.waiting) {
        ++_moveAttempts;
        co_return;
    }
    if (!pick.point || !_validDragPoint(target, *pick.point)) {
        ++_moveAttempts;
        _moveError = QString::fromUtf8(moveNoRoomText);
        _changed();
        co_return;
    }
    const std::shared_ptr<SceneMutationCoordinator> mutations = _config().mutationCoordinator;
    const int conflicts = mutations ? mutations->conflictGeneration() : 0;
    IslandSceneObjectUpdate update;
    update.kind = target.kind;
    update.id = target.id;
    update.position = *pick.point;
    _manualMoveRunning = true;
    auto committing = commitUpdate(std::move(update));
    const bool written = co_await std::move(committing);
    if (alive.expired()) {
        co_return;
    }
    _manualMoveRunning = false;
    ++_moveAttempts;
    if (!_mounted()) {
        co_return;
    }
    const std::shared_ptr<SceneMutationCoordinator> now = _config().mutationCoordinator;
    const bool conflicted = !written && now && now == mutations && now->conflictGeneration() != conflicts;
    if (_moveTarget != target) {
        // The conflict has already ended the move (its notice went with it): the user still
        // learns why the object stayed where it was.
        if (conflicted && !_moveTarget && _deps.reportFailure) {
            _deps.reportFailure(QString::fromUtf8(moveConflictText));
        }
        co_return;
    }
    if (written) {
        _moveTarget.reset();
        _moveError.reset();
    } else {
        _moveError = QString::fromUtf8(conflicted ? moveConflictText : moveFailedText);
    }
    _changed();
}

// The room's new place is picked as every build point is (the page's ground on the scene world).
QCoro::Task<void> IslandSceneBuildSession::_moveVoiceRoomTo(QPointF position)
{
    const std::weak_ptr<bool> alive = _alive;
    if (!constructionInputActive()) {
        co_return;
    }
    const PickFence fence = _pickFence();
    QCoro::Task<Pick> picking = _pickPoint(position, std::function<void()>());
    const Pick pick = co_await std::move(picking);
    if (alive.expired() || !_pickFenceHolds(fence) || pick.waiting || !_deps.voiceRoomMoving || !_deps.voiceRoomMoving()) {
        co_return;
    }
    if (_deps.moveVoiceRoomTo) {
        _deps.moveVoiceRoomTo(pick.point);
    }
}

void IslandSceneBuildSession::handleDrop(const std::optional<IslandScenePlaceableAsset> &asset, QPointF position, bool touch)
{
    if (!constructionInputActive() || _build->placing() || touchEditPending()) {
        return;
    }
    // The device decides first: a touch edit is written only after its confirmation.
    if (!asset) {
        return;
    }
    if (touch) {
        auto staging = _stageDrop(*asset, position);
        (void)staging;
        return;
    }
    auto placing = _placeSelectedAsset(*asset, position);
    (void)placing;
}

QCoro::Task<void> IslandSceneBuildSession::_stageDrop(IslandScenePlaceableAsset asset, QPointF position)
{
    const std::weak_ptr<bool> alive = _alive;
    const std::int64_t epoch = _epoch;
    const std::optional<QString> user = _config().currentUserId;
    const std::int64_t version = _sceneVersion();
    const auto current = [this, alive, epoch, user, version] {
        return !alive.expired() && constructionInputActive() && epoch == _epoch && user == _config().currentUserId
               && version == _sceneVersion();
    };
    QCoro::Task<Pick> picking = _pickPoint(position, std::function<void()>());
    const Pick pick = co_await std::move(picking);
    if (!current() || touchEditPending() || pick.waiting) {
        co_return;
    }
    if (!pick.point) {
        _build->showPlacementError(QString::fromUtf8(SceneBuildInteractionCoordinator::outsideIslandText));
        co_return;
    }
    const IslandSceneGridPoint point = *pick.point;
    _build->updatePlacementPoint(point);
    auto previewing = previewPlacement(asset, point);
    const std::optional<SceneWorldBusinessPreviewReceipt> receipt = co_await std::move(previewing);
    if (!current() || touchEditPending()) {
        co_return;
    }
    if (!receipt || receipt->state != SceneWorldBusinessPreviewState::ready) {
        cancelPreview();
        _build->showPlacementError(QString::fromUtf8(SceneBuildInteractionCoordinator::notPlacedText));
        co_return;
    }
    SceneInputConfirmation::Action action = [this, alive, asset, point]() -> QCoro::Task<void> {
        if (alive.expired()) {
            co_return;
        }
        auto placing = placeAssetAtPoint(asset, point);
        co_await std::move(placing);
    };
    SceneInputConfirmation::Check check = current;
    if (!_confirmation.stage(std::move(action), std::move(check))) {
        co_return;
    }
    // Held like a lifted touch until it is confirmed or dropped.
    if (const auto &lock = _config().onLockConstructionInput) {
        lock(true);
    }
    _changed();
}
