// IslandSceneBuildSession: a mouse press on a placed object and its drag to a new position.

#include "features/island_scene/build/island_scene_build_session.h"

#include "base/async/outcome.h"
#include "features/island_scene/build/scene_object_drag_origin.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/island_scene/shell/island_scene_shell_session.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"

using scene_build::samePoint;

// Turns pointer presses, moves and releases into a selection or a written object move. A press
// hit-tests asynchronously and may open _drag; moves then pass through one pump that picks,
// validates and previews a single position at a time, and a release goes through the same pump
// before _persistDrag writes the result. One pointer owns the gesture through _activePointer and
// _activeKind. The coroutines can resume after the session has died or the gesture has changed, so
// they hold a weak _alive token and compare counters such as _pressGeneration and _dragGeneration
// before they act.
void IslandSceneBuildSession::pointerDown(int pointer, SceneWorldPointerKind kind, QPointF position)
{
    // A press of another device ends a touch edit that waits for its confirmation; while the
    // confirmed write runs the press is swallowed.
    if (touchEditPending()) {
        if (_confirmation.confirming()) {
            return;
        }
        cancelUncommittedConstructionInput();
    }
    // On the scene world a press needs active construction input. On the game it goes on to
    // _press, which reports the activity even outside build mode.
    if (!_mounted() || (_deps.shell->isSceneWorldMounted() && !constructionInputActive())) {
        return;
    }
    if (_activeKind && *_activeKind != kind) {
        cancelUncommittedConstructionInput();
    }
    if (_activePointer && *_activePointer != pointer) {
        return;
    }
    // QCoro tasks start at once, so _press runs to its first real suspension before this returns.
    // Dropping the task detaches the coroutine and does not cancel it.
    auto pressing = _press(pointer, kind, position);
    (void)pressing;
}

QCoro::Task<void> IslandSceneBuildSession::_press(int pointer, SceneWorldPointerKind kind, QPointF position)
{
    const std::weak_ptr<bool> alive = _alive;
    _activePointer = pointer;
    _activeKind = kind;
    _releasedPointer.reset();
    // A later press, a finished release or a cancel raises the counter again, which makes the hit
    // test of this press stale when it resumes.
    const std::int64_t press = ++_pressGeneration;
    if (const auto &activity = _config().onDirectActivity) {
        activity();
    }
    if (!_config().buildMode || (_drag && _drag->pointer() != pointer)) {
        co_return;
    }
    // The modes are tried in a fixed order: asset placement, voice room move, manual move, then
    // hit test. A mode that applies consumes the press even if it is too busy to act, so a click
    // during a running placement does not select what lies below.
    if (const std::optional<IslandScenePlaceableAsset> asset = _build->placementAsset()) {
        if (!_build->placing()) {
            auto placing = _placeSelectedAsset(*asset, position);
            co_await std::move(placing);
        }
        co_return;
    }
    if (_deps.voiceRoomMoving && _deps.voiceRoomMoving()) {
        auto moving = _moveVoiceRoomTo(position);
        co_await std::move(moving);
        co_return;
    }
    if (_moveTarget) {
        if (_objects->inFlight() == 0 && !_manualMoveRunning) {
            auto moving = _moveManualObjectTo(*_moveTarget, position);
            co_await std::move(moving);
        }
        co_return;
    }
    // While this is set, _processMove buffers positions instead of dropping them, and _release
    // knows that no drag has been decided yet.
    _hitTestPending = true;
    auto awaited = _hitObject(position);
    const std::optional<SceneHitTarget> target = co_await std::move(awaited);
    // A release during the hit test moves the pointer from _activePointer to _releasedPointer and
    // leaves the generation and kind alone. Accepting either pointer lets a quick click still
    // select its object.
    if (alive.expired() || !_mounted() || (_deps.shell->isSceneWorldMounted() && !constructionInputActive())
        || press != _pressGeneration || !(_activePointer == pointer || _releasedPointer == pointer)
        || _activeKind != kind) {
        co_return;
    }
    _hitTestPending = false;
    const bool released = _releasedPointer == pointer;
    const std::optional<QPointF> buffered = std::exchange(_bufferedMove, std::nullopt);
    selectSceneObject(target);
    // The button is already up, so the press ends as a selection and no drag is opened.
    if (released) {
        _activePointer.reset();
        _activeKind.reset();
        _releasedPointer.reset();
        co_return;
    }
    _activePointer = pointer;
    _activeKind = kind;
    if (target) {
        // The drag starts at the press position, and the buffered move is replayed after it, so
        // the distance covered during the hit test still counts.
        _beginDrag(pointer, kind, position, *target);
    }
    if (buffered) {
        pointerMove(pointer, kind, *buffered);
    }
}

void IslandSceneBuildSession::_beginDrag(int pointer, SceneWorldPointerKind kind, QPointF position,
                                         const SceneHitTarget &target)
{
    const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
    const auto object = _manualObject(model.get(), target);
    // With a write in flight, or an object that is locked or has no transform, the press leaves no
    // drag behind, and _processMove then ignores its moves.
    if (target.kind == SceneObjectKind::voiceRoom || _objects->inFlight() > 0 || !object || object->locked
        || !object->transform) {
        _drag.reset();
        return;
    }
    // Picks still out for an earlier drag become stale here, and a running _persistDrag learns
    // that the preview now belongs to a newer drag.
    ++_dragGeneration;
    _drag.emplace(pointer, target, position, object->position, kind == SceneWorldPointerKind::mouse);
}

void IslandSceneBuildSession::pointerMove(int pointer, SceneWorldPointerKind kind, QPointF position)
{
    _lastMove = Move{pointer, kind, position};
    // Only the newest position is kept. If moves to x = 5, 6 and 7 arrive while x = 4 is being
    // picked, the pump goes on with 7.
    _pendingMove = Move{pointer, kind, position};
    _startMovePump();
}

void IslandSceneBuildSession::_startMovePump()
{
    if (_movePumpRunning) {
        return;
    }
    // Set before the pump is called: the pump may finish without suspending and clear the flag
    // itself, and setting it afterwards would leave it true and block later moves.
    _movePumpRunning = true;
    auto pump = _movePump();
    (void)pump;
}

QCoro::Task<void> IslandSceneBuildSession::_movePump()
{
    const std::weak_ptr<bool> alive = _alive;
    while (!alive.expired() && _pendingMove) {
        const Move move = *std::exchange(_pendingMove, std::nullopt);
        QCoro::Task<void> processing = _processMove(move.pointer, move.kind, move.position);
        // A failure comes back as an outcome, so the loop ends but the flag below is still
        // cleared. An exception escaping here would leave the pump marked as running.
        auto outcome = co_await async::attempt(std::move(processing));
        if (alive.expired() || outcome.failed()) {
            break;
        }
    }
    if (alive.expired()) {
        co_return;
    }
    // Cleared before the deferred release is handled, because _release would otherwise see a
    // running pump and defer itself again.
    _movePumpRunning = false;
    // A release that came while the pump ran is handled now, after its final move.
    if (_deferredRelease) {
        const Move release = *std::exchange(_deferredRelease, std::nullopt);
        auto releasing = _release(release.pointer, release.kind, release.position);
        (void)releasing;
    }
}

QCoro::Task<void> IslandSceneBuildSession::_processMove(int pointer, SceneWorldPointerKind kind, QPointF position)
{
    const std::weak_ptr<bool> alive = _alive;
    if (!constructionInputActive()) {
        co_return;
    }
    if (_activePointer == pointer && _activeKind && *_activeKind != kind) {
        cancelUncommittedConstructionInput();
        co_return;
    }
    if (!_drag) {
        if (_activePointer == pointer && _hitTestPending) {
            _bufferedMove = position;
        }
        co_return;
    }
    if (_drag->pointer() != pointer) {
        co_return;
    }
    // Both numbers must be unchanged after the pick, or the answer belongs to an older move or
    // another drag.
    const std::int64_t generation = _dragGeneration;
    const std::int64_t sequence = ++_moveSequence;
    const SceneHitTarget target = _drag->target();
    // Runs when the page settles on a new view. It prefers a newer pending position to the one
    // captured here, and does nothing once the pointer is released, so a late view change cannot
    // move a finished drag.
    std::function<void()> retry = [this, alive, pointer, kind, position] {
        if (!alive.expired() && _activePointer == pointer && _releasedPointer != pointer) {
            pointerMove(pointer, kind, _pendingMove ? _pendingMove->position : position);
        }
    };
    QCoro::Task<Pick> picking = _pickPoint(position, std::move(retry));
    const Pick pick = co_await std::move(picking);
    if (alive.expired() || !constructionInputActive() || sequence != _moveSequence || generation != _dragGeneration
        || !_drag || _activeKind != kind) {
        co_return;
    }
    if (pick.waiting) {
        co_return; // the page is between views: the last preview stands until the retry
    }
    // A pick without a point counts as invalid, and _persistDrag later refuses a drag whose last
    // update was invalid.
    const bool valid = pick.point && _validDragPoint(target, *pick.point);
    if (!_drag->update(position, pick.point, valid)) {
        co_return;
    }
    // _release has already cleared the reported position; the final move must not bring it back.
    if (_releasedPointer != pointer) {
        _dragPosition(position);
    }
    _changed();
    if (_deps.shell->isSceneWorldMounted()) {
        if (pick.point && valid) {
            const IslandSceneGridPoint point = *pick.point;
            IslandSceneObjectUpdate update;
            update.kind = target.kind;
            update.id = target.id;
            update.position = point;
            // Awaited so that the pump takes the next move only after this preview has been
            // answered.
            auto previewing = previewUpdate(std::move(update), position);
            (void)co_await std::move(previewing);
        } else if (!pick.waiting) {
            cancelPreview();
        }
        co_return;
    }
    if (_deps.shell->isGameMounted()) {
        (void)_deps.shell->setObjectDragPreview(_drag->preview());
    }
}

void IslandSceneBuildSession::pointerUp(int pointer, SceneWorldPointerKind kind, QPointF position)
{
    auto releasing = _release(pointer, kind, position);
    (void)releasing;
}

QCoro::Task<void> IslandSceneBuildSession::_release(int pointer, SceneWorldPointerKind kind, QPointF position)
{
    _lastMove.reset();
    _dragPosition(std::nullopt);
    if (_activePointer != pointer) {
        co_return;
    }
    if (_activeKind != kind) {
        cancelUncommittedConstructionInput();
        co_return;
    }
    if (_releasedPointer != pointer && _drag) {
        // The release position goes through the same pick, check and preview as every move.
        _releasedPointer = pointer;
        // The pump may finish inside this call, in which case the release carries on below;
        // otherwise it is deferred. _releasedPointer is already set, so the second pass through
        // _release does not queue another move.
        pointerMove(pointer, kind, position);
        _lastMove.reset();
    }
    // The active pointer and kind stay set here, since both the final move and the repeated
    // _release check them.
    if (_movePumpRunning) {
        _deferredRelease = Move{pointer, kind, position};
        co_return;
    }
    // The press is still waiting for its hit. _activeKind and the press generation are kept
    // because _press compares them when it resumes to make the selection.
    if (_hitTestPending) {
        _releasedPointer = pointer;
        _activePointer.reset();
        _bufferedMove.reset();
        co_return;
    }
    _activePointer.reset();
    _activeKind.reset();
    _bufferedMove.reset();
    _pendingMove.reset();
    _releasedPointer.reset();
    ++_pressGeneration;
    if (!_drag || _drag->pointer() != pointer) {
        co_return;
    }
    if (!constructionInputActive()) {
        _cancelObjectDrag();
        co_return;
    }
    // Taken out of the member before the write is awaited, so a new press can open its own drag
    // meanwhile.
    const SceneObjectDragSession drag = *std::exchange(_drag, std::nullopt);
    // A press that did not move the object writes nothing.
    if (drag.moved()) {
        auto persisting = _persistDrag(drag);
        co_await std::move(persisting);
    }
}

QCoro::Task<void> IslandSceneBuildSession::_persistDrag(SceneObjectDragSession drag)
{
    const std::weak_ptr<bool> alive = _alive;
    const std::int64_t generation = _dragGeneration;
    const std::shared_ptr<SceneMutationCoordinator> mutations = _config().mutationCoordinator;
    const int conflicts = mutations ? mutations->conflictGeneration() : 0;
    const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
    const auto object = _manualObject(model.get(), drag.target());
    const auto refuse = [this] {
        cancelPreview();
        _clearDragPreview();
        if (_deps.reportFailure) {
            _deps.reportFailure(QString::fromUtf8(dragRefusedText));
        }
    };
    // The object is looked up again because the scene may have changed during the drag. If it
    // stood at (2, 3) at the press and the model now has it at (5, 3), the drop is refused instead
    // of overwriting that change.
    if (!drag.valid() || !object || object->locked || !object->transform
        || !samePoint(object->position, drag.originPoint()) || !_validDragPoint(drag.target(), drag.point())) {
        refuse();
        co_return;
    }
    IslandSceneObjectUpdate update;
    update.kind = drag.target().kind;
    update.id = drag.target().id;
    update.position = drag.point();
    auto committing = commitUpdate(std::move(update));
    const bool written = co_await std::move(committing);
    if (alive.expired() || !_mounted()) {
        co_return;
    }
    // With an unchanged generation the preview is still this drag's to clear. If it went from 4 to
    // 5 during the write, the preview is left alone and just a conflict is reported.
    if (generation == _dragGeneration) {
        _clearDragPreview();
        if (!written && _deps.reportFailure) {
            _deps.reportFailure(QString::fromUtf8(dragFailedText));
        }
    } else if (mutations && mutations->conflictGeneration() != conflicts && _deps.reportFailure) {
        _deps.reportFailure(QString::fromUtf8(dragConflictText));
    }
}

void IslandSceneBuildSession::pointerCancel(int pointer)
{
    if (_activePointer == pointer) {
        cancelUncommittedConstructionInput();
    }
}

void IslandSceneBuildSession::pointerExit()
{
    // The drag and its pointer stay as they are, so the gesture can go on when the pointer comes
    // back.
    _dragPosition(std::nullopt);
}

void IslandSceneBuildSession::_cancelObjectDrag()
{
    _bufferedMove.reset();
    _pendingMove.reset();
    _deferredRelease.reset();
    _lastMove.reset();
    _hitTestPending = false;
    _releasedPointer.reset();
    // These two counters discard a hit test and a world raycast that are still out. Their
    // coroutines are not stopped; they find the mismatch when they resume.
    ++_pressGeneration;
    ++_worldPickSequence;
    _dragPosition(std::nullopt);
    _activePointer.reset();
    _activeKind.reset();
    const std::shared_ptr<SceneWorldNativeSession> world = _deps.shell->liveSceneWorld();
    // Must come before _drag is reset, since the page's input is cancelled only if a drag was
    // open.
    if (world && _drag && !_disposed) {
        auto cancelling = world->cancelInput();
        (void)cancelling;
    }
    cancelPreview();
    ++_dragGeneration;
    const bool dragging = _drag.has_value();
    _drag.reset();
    _clearDragPreview();
    if (dragging) {
        _changed();
    }
}

void IslandSceneBuildSession::_clearDragPreview()
{
    // This covers the game's preview; the callers that refuse or cancel a drag end the scene
    // world's preview through cancelPreview.
    if (_deps.shell->isGameMounted() && !_deps.shell->isDisposed()) {
        (void)_deps.shell->clearObjectDragPreview();
    }
    _changed();
}
