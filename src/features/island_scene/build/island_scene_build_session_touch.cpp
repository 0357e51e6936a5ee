// IslandSceneBuildSession: touch edits: a finger places or drags, and the edit waits for its confirmation.

#include "features/island_scene/build/island_scene_build_session.h"

#include "base/async/outcome.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene/shell/island_scene_shell_session.h"
#include "features/island_scene/shell/scene_authoring_entry_publisher.h"

#include <QLineF>

// Runs a touch edit from the first contact to its confirmation. touchDown records a fence, finds
// what is under the finger and starts the hold timer; once lifted, moves feed a pump that picks
// and previews the newest position, and the release stages the result for confirmTouchInput.
// _cancelTouchInput raises _touchGeneration, so answers and timers of an earlier touch are
// recognised and dropped. The fence ties the edit to user, epoch, surface and scene, and any
// difference makes it fail. Fingers are also counted apart from the edit, so that a pinch does not
// begin one.
bool IslandSceneBuildSession::_touchFencePasses() const
{
    if (!_touchFence || !constructionInputActive()) {
        return false;
    }
    const TouchFence &f = *_touchFence;
    const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
    if (!model || f.userId != _config().currentUserId || f.epoch != _epoch
        || f.surfaceGeneration != _deps.shell->sceneWorldGeneration()
        || f.ownerRevision != _deps.shell->sceneWorldOwnerRevision() || f.islandId != model->islandId
        || f.sceneVersion != model->sceneVersion) {
        return false;
    }
    // Compared as optionals: a fence taken without a scene world matches only while there is still
    // none.
    const std::optional<std::int64_t> plan =
        model->sceneWorld ? std::optional<std::int64_t>(model->sceneWorld->planRevision()) : std::nullopt;
    const std::optional<QString> hash =
        model->sceneWorld ? std::optional<QString>(model->sceneWorld->contentHash()) : std::nullopt;
    return plan == f.planRevision && hash == f.contentHash;
}

void IslandSceneBuildSession::touchDown(int pointer, QPointF position)
{
    // An edit being confirmed is already being written, so a new touch must not reset its state.
    if (!constructionInputActive() || _confirmation.confirming()) {
        return;
    }
    if (touchEditPending() && _touchPointer != pointer) {
        return; // a staged edit waits for its confirmation row
    }
    // A different finger while one is tracked ends the edit instead of taking it over.
    if (_touchPointer && *_touchPointer != pointer) {
        cancelUncommittedConstructionInput();
        return;
    }
    if (_multiTouch || _activeTouches.size() >= 2) {
        return; // no new touch until every finger is up
    }
    _cancelTouchInput();
    _cancelObjectDrag();
    // Read after _cancelTouchInput has raised it. Read earlier, the hit test and the timer below
    // would count as outdated from the start.
    const std::int64_t generation = _touchGeneration;
    _touchPointer = pointer;
    _touchOrigin = position;
    _touchPending = position;
    const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
    // Without a model the island id is empty and the version -1. The fence check also fails for as
    // long as there is no model.
    _touchFence = TouchFence{_config().currentUserId, _epoch, _deps.shell->sceneWorldGeneration(),
                             _deps.shell->sceneWorldOwnerRevision(), model ? model->islandId : QString(), model ? model->sceneVersion : -1,
                             model && model->sceneWorld ? std::optional(model->sceneWorld->planRevision()) : std::nullopt,
                             model && model->sceneWorld ? std::optional(model->sceneWorld->contentHash()) : std::nullopt};
    _touchAsset = _build->placementAsset();
    if (const auto &activity = _config().onDirectActivity) {
        activity();
    }
    // With an asset chosen the finger carries that asset, so no object has to be looked up and the
    // lift need not wait.
    _touchHitPending = !_touchAsset;
    _touchLiftDue = false;
    if (!_touchAsset) {
        // What the finger holds; it is selected unless the lift came first.
        const std::weak_ptr<bool> alive = _alive;
        // Everything is passed as a parameter and nothing captured: the coroutine copies
        // parameters into its frame, while captures would vanish with this temporary lambda at the
        // first suspension.
        auto hitting = [](IslandSceneBuildSession *self, std::weak_ptr<bool> alive, std::int64_t generation,
                          QPointF position) -> QCoro::Task<void> {
            auto awaited = self->_hitObject(position);
            const std::optional<SceneHitTarget> target = co_await std::move(awaited);
            // Another touch, or a cancel, has happened since; this target belongs to the earlier
            // one.
            if (alive.expired() || generation != self->_touchGeneration) {
                co_return;
            }
            self->_touchHitPending = false;
            self->_touchTarget = target;
            if (target && !self->_lifted) {
                self->selectSceneObject(target); // ends a mouse drag only; the touch goes on
            }
            // The hold ended before the target was known, so the lift is made up for here.
            // _touchHitPending must already be false, or _liftTouch would only put it off again.
            if (self->_touchLiftDue && self->_touchPointer) {
                self->_liftTouch(generation, *self->_touchPointer);
            }
        }(this, alive, generation, position);
        (void)hitting;
    }
    // The timer carries the generation and pointer of this touch, and _liftTouch ignores it if
    // either no longer matches.
    _liftTimer = _deps.scheduler->after(touchLift, [this, generation, pointer] { _liftTouch(generation, pointer); });
}

// Turns a held touch into an edit. It is reached from the timer, or from the hit test when that
// finishes later, and does nothing if the finger is up or the fence has failed.
void IslandSceneBuildSession::_liftTouch(std::int64_t generation, int pointer)
{
    if (generation != _touchGeneration || _touchReleased || _touchPointer != pointer || !_touchFencePasses()) {
        return;
    }
    if (_touchHitPending) {
        _touchLiftDue = true; // the hold is over; what it holds is not known yet
        return;
    }
    // Without an asset only a draggable object can be lifted; otherwise the touch remains a
    // selection or becomes a pan.
    if (!_touchAsset && !_draggable(_touchTarget)) {
        return;
    }
    _lifted = true;
    _publishTouchDismissal();
    _changed();
    // _touchPending still holds the position from touchDown or the latest small move, so the
    // preview appears without the finger moving again.
    _startTouchPump();
}

void IslandSceneBuildSession::touchMove(int pointer, QPointF position)
{
    if (_touchPointer != pointer) {
        return;
    }
    // The distance counts only before the lift, and is measured from the first contact, not from
    // the last move. Exactly touchLiftSlop still counts as holding.
    if (!_lifted && QLineF(position, _touchOrigin).length() > touchLiftSlop) {
        // Not a hold: the finger pans.
        _cancelTouchInput();
        return;
    }
    // Stored before the lift as well, so that the lift starts from where the finger is now.
    _touchPending = position;
    if (_lifted) {
        _startTouchPump();
    }
}

void IslandSceneBuildSession::touchUp(int pointer, QPointF position)
{
    if (_touchPointer != pointer) {
        return;
    }
    _liftTimer.cancel();
    _touchReleased = true;
    if (_lifted) {
        // The release position goes through the pump once more, and the pump stages the edit when
        // it is done. Staging here would use the point of an earlier position.
        _touchPending = position;
        _startTouchPump();
    } else {
        // Released before the lift: it only selected; the pointer is free for the next touch.
        _touchPointer.reset();
        _touchFence.reset();
    }
}

void IslandSceneBuildSession::touchCancel(int pointer)
{
    if (_touchPointer == pointer) {
        cancelUncommittedConstructionInput();
    }
}

void IslandSceneBuildSession::_startTouchPump()
{
    // A pump already running takes the pending position itself, or starts a successor when it
    // finds that its generation has passed.
    if (_touchPumpRunning || !_touchPending) {
        return;
    }
    _touchPumpRunning = true;
    auto pump = _touchPump(_touchGeneration);
    (void)pump;
}

// Previews one finger position at a time and skips those overtaken by newer ones. Each wait is
// followed by a check of session and generation, because a cancel may have reset the members in
// between.
QCoro::Task<void> IslandSceneBuildSession::_touchPump(std::int64_t generation)
{
    const std::weak_ptr<bool> alive = _alive;
    while (!alive.expired() && generation == _touchGeneration && _touchPending) {
        const QPointF finger = *std::exchange(_touchPending, std::nullopt);
        const bool differs = !_touchLastPreviewed || *_touchLastPreviewed != finger;
        _touchLastPreviewed = finger;
        // A position repeated by a retry or a moving view is not reported again. After the release
        // an empty position is reported, which ends the drag position.
        if (_touchReleased || differs) {
            _dragPosition(_touchReleased ? std::nullopt : std::optional<QPointF>(finger));
        }
        // Above the finger, so the finger does not hide where the object goes.
        const QPointF at(finger.x(), finger.y() - touchPreviewLift);
        // Queues the position again only if nothing newer is pending, so a late retry cannot
        // replace a more recent move.
        std::function<void()> retry = [this, alive, generation, finger] {
            if (!alive.expired() && generation == _touchGeneration && !_touchPending) {
                _touchPending = finger;
                _startTouchPump();
            }
        };
        QCoro::Task<Pick> picking = _pickPoint(at, std::move(retry));
        const Pick pick = co_await std::move(picking);
        if (alive.expired() || generation != _touchGeneration || !_touchFencePasses()) {
            break;
        }
        // Kept for the end of the pump: a released touch whose pick is still waiting must not be
        // staged yet.
        _touchPickWaiting = pick.waiting;
        _stagedPoint = pick.point;
        // An existing object must also pass the drag check, which a new asset skips. With the
        // scene world mounted, the point must be a valid build point for both.
        const bool valid =
            pick.point && (!_touchTarget || _touchAsset || _validDragPoint(*_touchTarget, *pick.point))
            && (!_deps.shell->isSceneWorldMounted() || _isWorldBuildPointValid(*pick.point));
        _touchPreviewPosition = at;
        _changed();
        if (!valid) {
            _stagedPoint.reset();
            // While the pick waits, the old preview stays up, since the retry will decide. A
            // definite miss removes it.
            if (!pick.waiting) {
                cancelPreview();
            }
            continue;
        }
        std::optional<SceneWorldBusinessPreviewReceipt> receipt;
        if (_touchAsset) {
            _build->updatePlacementPoint(*pick.point);
            auto previewing = previewPlacement(*_touchAsset, *pick.point, _touchPreviewPosition);
            receipt = co_await std::move(previewing);
        } else if (_touchTarget) {
            IslandSceneObjectUpdate update;
            update.kind = _touchTarget->kind;
            update.id = _touchTarget->id;
            update.position = *pick.point;
            // The game is shown the dragged object through its own drag preview, in addition to
            // the preview asked for below.
            if (_deps.shell->isGameMounted()) {
                (void)_deps.shell->setObjectDragPreview({*_touchTarget, pick.point->x, pick.point->y, true});
            }
            auto previewing = previewUpdate(std::move(update), _touchPreviewPosition);
            receipt = co_await std::move(previewing);
        }
        if (alive.expired() || generation != _touchGeneration) {
            break;
        }
        // Only a ready preview leaves a point to stage. No receipt or any other state clears it,
        // so a release there offers nothing to confirm.
        if (!receipt || receipt->state != SceneWorldBusinessPreviewState::ready) {
            _stagedPoint.reset();
        }
    }
    if (alive.expired()) {
        co_return;
    }
    // Cleared before either restart below, as _startTouchPump returns at once while the flag is
    // set.
    _touchPumpRunning = false;
    // A new touch may have asked for a pump while this one was still waiting and been turned away.
    // Its positions are taken up here.
    if (generation != _touchGeneration) {
        _startTouchPump();
        co_return;
    }
    if (_touchPending) {
        _startTouchPump();
    } else if (_touchReleased && _lifted && !_touchPickWaiting) {
        // A release whose pick waits for the page is staged once the pick's retry has run.
        _stageTouch();
    }
}

void IslandSceneBuildSession::_stageTouch()
{
    // The pump also ends when the fence fails, and a released touch then arrives here; the edit is
    // dropped instead of staged.
    if (!_touchFencePasses()) {
        cancelUncommittedConstructionInput();
        return;
    }
    // The finger is up, but the fence stays, because the confirmation check still compares the
    // scene with it.
    _touchPointer.reset();
    _dragPosition(std::nullopt);
    if (!_stagedPoint) {
        _changed(); // lifted with nothing to confirm: the row offers only its way back
        _publishTouchDismissal();
        return;
    }
    const IslandSceneGridPoint point = *_stagedPoint;
    const std::optional<IslandScenePlaceableAsset> asset = _touchAsset;
    const std::optional<SceneHitTarget> target = _touchTarget;
    const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
    // The object as it stands at staging, kept to notice later whether it has moved.
    const std::optional<ManualObject> object = _manualObject(model.get(), target);
    const std::weak_ptr<bool> alive = _alive;
    // Asset, target and point are copied, so the action writes what was staged even if the touch
    // members are reset while it runs.
    SceneInputConfirmation::Action action = [this, alive, asset, target, point]() -> QCoro::Task<void> {
        if (alive.expired()) {
            co_return;
        }
        if (asset) {
            auto placing = placeAssetAtPoint(*asset, point);
            co_await std::move(placing);
            co_return;
        }
        IslandSceneObjectUpdate update;
        update.kind = target->kind;
        update.id = target->id;
        update.position = point;
        auto committing = commitUpdate(std::move(update));
        const bool written = co_await std::move(committing);
        // Reported only while the session is mounted. The asset path above returns earlier, as
        // placeAssetAtPoint reports its own conflicts.
        if (!written && !alive.expired() && _mounted() && _deps.reportFailure) {
            _deps.reportFailure(QString::fromUtf8(touchNotSavedText));
        }
    };
    SceneInputConfirmation::Check check = [this, alive, asset, target, point, object] {
        if (alive.expired() || !_touchFencePasses()) {
            return false;
        }
        // For an asset the fence is enough; with neither asset nor target there is nothing to
        // confirm. An object is checked further below.
        if (!target || asset) {
            return asset.has_value();
        }
        const IslandSceneViewModelPtr now = _deps.shell->sceneModel();
        const auto current = _manualObject(now.get(), target);
        // The object must still be draggable and stand where it stood at staging. If it was at (4,
        // 4) and someone has since moved it to (5, 4), the check fails.
        return _draggable(target) && _validDragPoint(*target, point) && current && object
               && current->position == object->position;
    };
    _confirmation.stage(std::move(action), std::move(check));
    // From here the pump cannot stage the edit a second time, and a moving view no longer previews
    // it again.
    _lifted = false;
    _publishTouchDismissal();
    _changed();
}

QCoro::Task<void> IslandSceneBuildSession::confirmTouchInput()
{
    const std::weak_ptr<bool> alive = _alive;
    if (_confirmation.confirming()) {
        co_return;
    }
    QCoro::Task<void> confirming = _confirmation.confirm();
    // Told after confirm() has started, so that the confirming state can be shown while the write
    // runs.
    _changed();
    // Holds back a failure until the touch state has been reset; it is rethrown at the end for the
    // caller.
    auto outcome = co_await async::attempt(std::move(confirming));
    if (alive.expired()) {
        co_return;
    }
    if (_mounted()) {
        _cancelTouchInput();
        _cancelObjectDrag();
    }
    outcome.rethrowIfFailed();
}

// Returns the touch to its idle state. It also runs at the start of each accepted touch, so it has
// to be harmless when nothing is active.
void IslandSceneBuildSession::_cancelTouchInput()
{
    // Read before the resets below, which would make an active edit look idle.
    const bool active = touchEditPending() || _touchPointer;
    const IslandSceneShellSession &s = *_deps.shell;
    if (_disposed || s.isDisposed() || !s.isRouteVisible() || !s.isApplicationResumed()) {
        // Hidden or in the background, the releases of the fingers down may never arrive.
        _activeTouches.clear();
        _multiTouch = false;
    }
    // Makes the hit test, pump, retries and timer of the touch so far recognise themselves as
    // outdated.
    ++_touchGeneration;
    _liftTimer.cancel();
    _touchPointer.reset();
    _touchPending.reset();
    _touchLastPreviewed.reset();
    _touchPreviewPosition.reset();
    _touchReleased = false;
    _lifted = false;
    _touchHitPending = false;
    _touchLiftDue = false;
    _touchPickWaiting = false;
    _touchAsset.reset();
    _touchTarget.reset();
    _stagedPoint.reset();
    _touchFence.reset();
    _confirmation.cancel();
    // Runs after the fence is reset, and even if no edit was active or the session is disposed, so
    // that a reported input lock is released.
    _publishTouchDismissal();
    if (active && !_disposed) {
        _dragPosition(std::nullopt);
        if (_deps.shell->isGameMounted() && !_deps.shell->isDisposed()) {
            (void)_deps.shell->clearObjectDragPreview();
        }
        _changed();
    }
}

void IslandSceneBuildSession::observePointerDown(int pointer, SceneWorldPointerKind kind)
{
    // Recorded for every kind of pointer, before the touch-only part.
    _lastInputDevice = kind;
    if (kind != SceneWorldPointerKind::touch) {
        return;
    }
    if (_activeTouches.isEmpty()) {
        _multiTouch = false;
    }
    _activeTouches.insert(pointer);
    // A second finger while nothing waits for confirmation is a pinch or a pan, not an edit.
    if (_activeTouches.size() > 1 && !touchEditPending()) {
        // Outside build mode only the flag is set. It makes touchDown refuse new touches.
        _multiTouch = true;
        if (_config().buildMode) {
            cancelUncommittedConstructionInput();
        }
    }
}

void IslandSceneBuildSession::observePointerUp(int pointer)
{
    _activeTouches.remove(pointer);
    // Lifting one of two fingers keeps the flag, so the finger that remains cannot begin an edit
    // halfway through a pinch.
    if (_activeTouches.isEmpty()) {
        _multiTouch = false;
    }
}

void IslandSceneBuildSession::observeTouchCancel()
{
    _activeTouches.clear();
    _multiTouch = false;
}

void IslandSceneBuildSession::presentationChanged()
{
    _refreshMouseProjection();
    _refreshTouchProjection();
}

// A drag under a pointer at rest previews again over the ground that is under it now.
void IslandSceneBuildSession::_refreshMouseProjection()
{
    // The last move, the drag and the active pointer must all be the same pointer, and it must not
    // have been released; otherwise the repeated move would revive a drag that is over.
    if (!_lastMove || !_drag || !_drag->moved() || _drag->pointer() != _lastMove->pointer
        || _activePointer != _lastMove->pointer || _releasedPointer == _lastMove->pointer) {
        return;
    }
    // A copy, so the arguments stay the same if _lastMove is replaced while pointerMove runs.
    const Move move = *_lastMove;
    pointerMove(move.pointer, move.kind, move.position);
}

// The finger stays where it was while the view pans or zooms under it: the same position is
// previewed again over what is now beneath it.
void IslandSceneBuildSession::_refreshTouchProjection()
{
    if (!_lifted || _touchReleased || !_touchLastPreviewed) {
        return;
    }
    // A position already pending is newer than the last one previewed and is kept.
    if (!_touchPending) {
        _touchPending = _touchLastPreviewed;
    }
    _startTouchPump();
}

// Tells the island home whether a touch edit holds construction input, and offers it the edit's
// dismissal while one is pending (its back action runs it).
void IslandSceneBuildSession::_publishTouchDismissal()
{
    const bool held = !_disposed && _touchFence.has_value() && touchEditPending();
    // Told on every change, mounted or not: a hold left standing would keep the departure
    // overlay's gestures off after the scene went.
    if (held != _lockReported) {
        // Stored before the callback runs, so a call that comes back in here does not report the
        // same change twice.
        _lockReported = held;
        if (const auto &lock = _config().onLockConstructionInput) {
            lock(held);
        }
    }
    // After disposal only the release of the lock above still matters; no dismissal is offered any
    // more.
    if (_disposed) {
        return;
    }
    const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
    // User, island and generation joined: user u1 on island i2 at generation 5 gives "u1|i2|5".
    // Each reset raises the generation, so a later touch has a different owner.
    const QString owner = _config().currentUserId.value_or(QString()) + u'|' + (model ? model->islandId : QString())
                          + u'|' + QString::number(_touchGeneration);
    const std::weak_ptr<bool> alive = _alive;
    _dismissal->update([this, alive] { return !alive.expired() && _mounted() && touchEditPending(); },
                       _config().touchDismissalNotifier,
                       [this, alive] {
                           if (!alive.expired()) {
                               cancelUncommittedConstructionInput();
                           }
                       },
                       owner);
}
