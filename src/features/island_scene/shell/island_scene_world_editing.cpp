/*
 * Runs hands-on editing of the mounted scene world: it switches the page into editing, turns taps
 * and drags into terrain strokes or object moves, and saves or drops the result. Page commands go
 * mainly through one serial queue, move previews included, so they reach the page in order. Each
 * step carries the generation, page and fence it was made under and does nothing once one of them
 * has changed. Raising the generation is therefore how a new tool, gesture or teardown drops work
 * still waiting. A save first drains moves and queue, then exports the preview, commits it and has
 * the page acknowledge the new plan revision. Teardown stays recorded as pending until the page
 * has confirmed it.
 */
#include "features/island_scene/shell/island_scene_world_editing.h"

#include "base/async/outcome.h"
#include "core/network/api_failure.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene/shell/island_scene_shell_host.h"
#include "features/island_scene/shell/island_scene_shell_session.h"
#include "features/island_scene/shell/island_scene_world_publication.h"
#include "features/island_scene/shell/scene_world_move_preview_input.h"
#include "features/island_scene_model/world_edit/scene_world_edit_bindings.h"
#include "features/island_scene_model/world_edit/scene_world_edit_commit_coordinator.h"
#include "features/island_scene/scene_world/host/scene_world_edit_commands.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "features/island_scene/scene_world/host/scene_world_page_events.h"
#include "shared/errors/format_error.h"

#include <QSet>

namespace {

// The closed list of tool names that selectTool accepts; any other name leaves the current tool in
// place.
const QSet<QString> &toolSet()
{
    static const QSet<QString> tools{QStringLiteral("raise"), QStringLiteral("lower"), QStringLiteral("flatten"),
                                     QStringLiteral("grass"), QStringLiteral("sand"),  QStringLiteral("move")};
    return tools;
}

bool isMoveTool(const QString &tool)
{
    return tool == QLatin1String("move");
}

// The pointer reaches into the event and is null for a missing or object target. Queued steps
// outlive the event, so callers copy the target before queueing.
const SceneWorldGroundTarget *groundOf(const SceneWorldSemanticEvent &event)
{
    return event.target ? std::get_if<SceneWorldGroundTarget>(&*event.target) : nullptr;
}

bool usable(const std::shared_ptr<const SceneWorldEditBindings> &bindings)
{
    return bindings && bindings->usable();
}

// Flattens a fence into text for comparing entry owners: actor u1, island i1, scene version 7,
// surface generation 2, owner revision 3 and hash h give "u1|i1|7|2|3|h". Plan revision and
// surface hash are left out, so a change in those alone keeps the key.
QString fenceKey(const std::optional<SceneWorldEditExportFence> &fence)
{
    if (!fence) {
        return QStringLiteral("none");
    }
    return QStringList{fence->actorId, fence->islandId, QString::number(fence->sceneVersion),
                       QString::number(fence->surfaceGeneration), QString::number(fence->ownerRevision),
                       fence->contentHash}
        .join(u'|');
}

} // namespace

IslandSceneWorldEditing::IslandSceneWorldEditing(IslandSceneShellSession &shell)
    : _shell(shell), _entry([this, alive = std::weak_ptr<bool>(_alive)](std::function<void()> callback) {
          // The scheduled frame may be asked for after this object is gone; the weak token then
          // drops the callback before the shell reference is touched.
          if (!alive.expired()) {
              IslandSceneWorldPublication::afterShellFrame(_shell, std::move(callback));
          }
      })
{
}

IslandSceneWorldEditing::~IslandSceneWorldEditing()
{
    *_alive = false;
}

// The teardown has to come before the flag is set, because clear returns at once on a disposed
// object and the page would then not be told to leave editing. A second call does nothing.
void IslandSceneWorldEditing::dispose()
{
    if (_disposed) {
        return;
    }
    clear(true);
    _disposed = true;
    _entry.dispose();
}

// Fences and currency -------------------------------------------------------------------------

std::optional<SceneWorldEditExportFence> IslandSceneWorldEditing::currentFence() const
{
    // The fence is rebuilt from live shell state on each call, so comparing a stored one with it
    // shows whether anything moved on. Without a model or a scene world there is no fence, and
    // callers treat that as not editable.
    const IslandSceneViewModelPtr model = _shell.sceneModel();
    if (!model || !model->sceneWorld) {
        return std::nullopt;
    }
    const SceneWorldProjection &projection = *model->sceneWorld;
    SceneWorldEditExportFence fence;
    fence.islandId = model->islandId;
    // A world identity takes precedence even when it names no actor: the id is then empty and does
    // not fall back to the configured user.
    fence.actorId = _shell._worldIdentity ? _shell._worldIdentity->actorId.value_or(QString())
                                          : _shell._config.currentUserId.value_or(QString());
    fence.sceneVersion = model->sceneVersion;
    fence.expectedPlanRevision = projection.planRevision();
    fence.contentHash = projection.contentHash();
    if (projection.visualSurface()) {
        fence.surfaceContentHash = projection.visualSurface()->contentHash;
    }
    fence.ownerRevision = _shell._worldOwnerRevision;
    fence.surfaceGeneration = _shell._worldGeneration;
    return fence;
}

bool IslandSceneWorldEditing::mounted() const
{
    return !_disposed && !_shell._disposed && _shell._sceneWorldMounted;
}

// Compares the whole fence, plan revision and surface hash included, and also needs a visible
// route in a resumed application. It does not ask for active editing, so switching editing on and
// cleaning up afterwards can use it; edit steps use fenceCurrent, which does.
bool IslandSceneWorldEditing::scopeCurrent(const SceneWorldEditExportFence &fence) const
{
    if (!mounted() || !_shell._routeVisible || !_shell._applicationResumed || !_shell._isCurrentIslandRoute()) {
        return false;
    }
    const std::optional<SceneWorldEditExportFence> current = currentFence();
    return current && *current == fence;
}

bool IslandSceneWorldEditing::fenceCurrent(const SceneWorldEditExportFence &fence) const
{
    return _active && scopeCurrent(fence);
}

// Null while the world is not mounted, even if the shell still holds a live session. Steps compare
// this pointer with the one they captured to notice a replaced page.
IslandSceneWorldEditing::Controller IslandSceneWorldEditing::controller() const
{
    return _shell._sceneWorldMounted ? _shell._liveWorld : nullptr;
}

bool IslandSceneWorldEditing::bindingsUsable() const
{
    return usable(_shell._config.worldEditBindings);
}

// The gate for starting, event handling, the entry and the panel. It is evaluated anew each time,
// so an activation that was allowed when queued can still be refused when it runs.
bool IslandSceneWorldEditing::canUse() const
{
    if (!mounted() || !controller()) {
        return false;
    }
    const IslandSceneWorldPublication &publication = *_shell._worldPublication;
    if (publication.inputSuspended() || publication.notice()) {
        return false;
    }
    const IslandSceneViewModelPtr model = _shell.sceneModel();
    const IslandSceneViewModelPtr &given = _shell._config.viewModel;
    // The session's model and the configured one must agree on the scene version. With 7 in one
    // and 8 in the other, editing stays unavailable until they meet again.
    if (!model || !given || model->sceneVersion != given->sceneVersion) {
        return false;
    }
    if (!bindingsUsable() || _shell._config.buildMode || _shell._config.voicePriorityMode) {
        return false;
    }
    return model->sceneTransformEditingAvailable();
}

// Queue and feedback ----------------------------------------------------------------------------

void IslandSceneWorldEditing::enqueue(std::function<QCoro::Task<void>()> step)
{
    (void)_queue.enqueue<void>(std::move(step));
}

// Queues a step bound to the page, fence and generation of this moment. A step queued at
// generation 4 is skipped if a gesture end has raised it to 5 before its turn. Without a page or
// fence the work is dropped silently.
void IslandSceneWorldEditing::queue(Work work)
{
    const Controller page = controller();
    const std::optional<SceneWorldEditExportFence> fence = currentFence();
    if (!page || !fence) {
        return;
    }
    const std::int64_t generation = _generation;
    const std::weak_ptr<bool> alive = _alive;
    // The liveness test has to stay first, since the remaining tests read members of this object.
    Current current = [this, alive, generation, page, fence = *fence] {
        return !alive.expired() && _generation == generation && fenceCurrent(fence) && controller() == page;
    };
    enqueue([this, work = std::move(work), page, fence = *fence, current]() -> QCoro::Task<void> {
        if (!current()) {
            co_return;
        }
        // An exception from the step ends here as an outcome and becomes the general error text,
        // but only while the step is still current; a stale failure must not overwrite newer
        // feedback.
        auto outcome = co_await async::attempt(async::invokeTask(work, page, fence, current));
        if (outcome.failed() && current()) {
            showError(QString::fromUtf8(unavailableText));
        }
    });
}

void IslandSceneWorldEditing::showError(const QString &text)
{
    if (!mounted()) {
        return;
    }
    _error = text;
    changed();
}

// The entry is brought up to date before the listener runs, so a rebuild triggered by it finds the
// entry matching the new state.
void IslandSceneWorldEditing::changed()
{
    syncEntry();
    if (_onChanged) {
        _onChanged();
    }
}

// Sent directly and not awaited, outside the queue, so ending the page's input does not wait
// behind steps that are still queued.
void IslandSceneWorldEditing::sendCancelInput()
{
    if (const Controller page = controller()) {
        auto cancelling = page->cancelInput();
        (void)cancelling;
    }
}

// Built on first use. Its steps go into the same queue as strokes and undo, which is why waiting
// for that queue to become idle covers move previews too.
SceneWorldMovePreviewInput &IslandSceneWorldEditing::moveInput()
{
    if (!_moveInput) {
        _moveInput = std::make_unique<SceneWorldMovePreviewInput>(
            [this](SceneWorldMovePreviewInput::Step step) { return _queue.enqueue<void>(std::move(step)); });
    }
    return *_moveInput;
}

// Starting and tools ----------------------------------------------------------------------------

void IslandSceneWorldEditing::toggle()
{
    // Asks the page to switch editing on; there is no path here that switches it off, which clear
    // does.
    if (!canUse() || _committing) {
        return;
    }
    const Controller page = controller();
    const std::optional<SceneWorldEditExportFence> fence = currentFence();
    // Invalidates steps queued earlier, an earlier activation among them, so the latest request
    // decides the outcome.
    const std::int64_t generation = ++_generation;
    if (!page || !fence) {
        return;
    }
    _activating = true;
    const std::weak_ptr<bool> alive = _alive;
    enqueue([this, alive, generation, page, fence = *fence]() -> QCoro::Task<void> {
        // Tests scopeCurrent and not fenceCurrent, because editing is not active until the page
        // has accepted this very command.
        const auto current = [this, alive, generation, page, fence] {
            return !alive.expired() && _generation == generation && scopeCurrent(fence) && controller() == page && canUse();
        };
        if (current()) {
            auto outcome = co_await async::attempt(page->setEditingActive(true, fence));
            if (alive.expired()) {
                co_return;
            }
            if (current()) {
                if (outcome.succeeded() && outcome.value().accepted()) {
                    _active = true;
                    _previewValid = true;
                    _error.reset();
                    changed();
                } else {
                    showError(QString::fromUtf8(unavailableText));
                }
            }
        }
        // Only the step that still owns the generation lowers the flag. If a newer activation has
        // begun, the flag belongs to that one; clear lowers it on its own.
        if (!alive.expired() && _generation == generation) {
            _activating = false;
            changed();
        }
    });
    // Announces the activating state right away, so the entry is withdrawn before the page has
    // answered.
    changed();
}

void IslandSceneWorldEditing::selectTool(const QString &tool)
{
    if (!_active || _committing || !toolSet().contains(tool)) {
        return;
    }
    // Work queued under the old tool must not land after the change: pending moves are dropped,
    // queued steps go stale and the page's gesture is ended, all before the new tool is set.
    moveInput().invalidate();
    ++_generation;
    sendCancelInput();
    _strokeActive = false;
    _tool = tool;
    _error.reset();
    // Choosing the move tool again keeps the picked object; any other tool forgets it, so a later
    // move has to start with a new pick.
    if (!isMoveTool(tool)) {
        _moveObjectId.reset();
        _moveFacing.reset();
    }
    changed();
}

// Page events -----------------------------------------------------------------------------------

bool IslandSceneWorldEditing::handleSemantic(const SceneWorldSemanticEvent &event)
{
    // Returns true when editing took the event. Outside active, usable editing every event is
    // declined untouched.
    if (!_active || !canUse()) {
        return false;
    }
    switch (event.kind) {
    case SceneWorldEventKind::preview:
        // The count is the one the page reports, not a local tally. It decides whether there is
        // something to save and whether a teardown still has to clean up the page.
        _operationCount = event.operationCount;
        _previewValid = event.valid;
        if (event.valid) {
            _error.reset();
        } else {
            _error = QString::fromUtf8(invalidPreviewText);
        }
        changed();
        return true;
    case SceneWorldEventKind::editPointer: handlePointer(event); return true;
    case SceneWorldEventKind::tap:
        // Taps during a save are reported as handled but change nothing, so the preview being
        // exported stays as it was.
        if (_committing) {
            return true;
        }
        if (isMoveTool(_tool)) {
            handleMoveTarget(event);
        } else if (const SceneWorldGroundTarget *ground = groundOf(event)) {
            applyTerrainTap(*ground);
        }
        return true;
    default: return false;
    }
}

namespace {

// The stroke depends on the elevation of the touched cell in the shell's model. Bounds are checked
// before the lookup: x equal to gridSize is already outside, as the last cell is gridSize - 1.
// Empty means there is no stroke to begin.
std::optional<SceneWorldTerrainStroke> strokeAt(const IslandSceneViewModelPtr &model, const QString &tool,
                                                const SceneWorldGroundTarget &target)
{
    if (!model || !model->sceneWorld) {
        return std::nullopt;
    }
    constexpr int size = SceneWorldProjection::gridSize;
    if (target.x < 0 || target.x >= size || target.z < 0 || target.z >= size) {
        return std::nullopt;
    }
    return sceneWorldTerrainStrokeForTool(tool, model->sceneWorld->cellAt(target.x, target.z).elevation());
}

} // namespace

// A tap is a complete stroke of one cell: begin, update, end in a single queued step. The stroke
// is worked out when the tap arrives, not when the step runs.
void IslandSceneWorldEditing::applyTerrainTap(const SceneWorldGroundTarget &target)
{
    const std::optional<SceneWorldTerrainStroke> stroke = strokeAt(_shell.sceneModel(), _tool, target);
    queue([this, stroke, target](Controller page, SceneWorldEditExportFence fence, Current current) -> QCoro::Task<void> {
        if (!stroke) {
            co_return;
        }
        const SceneWorldCommandReceipt begun = co_await page->beginTerrainStroke(*stroke, fence);
        // With no stroke accepted there is nothing to update or end, so the step stops here
        // without a message.
        if (!current() || !begun.accepted()) {
            co_return;
        }
        const SceneWorldCommandReceipt updated = co_await page->updateTerrainStroke(fence, target.x, target.z);
        if (!current()) {
            co_return;
        }
        // The stroke is ended even when the cell was refused, so the page is not left with an open
        // one; the refusal is reported afterwards.
        co_await page->endTerrainStroke(fence);
        if (current() && !updated.accepted()) {
            showError(QString::fromUtf8(cellRefusedText));
        }
    });
}

void IslandSceneWorldEditing::handlePointer(const SceneWorldSemanticEvent &event)
{
    const QString &phase = event.phase;
    const bool up = phase == QLatin1String("up");
    const bool cancel = phase == QLatin1String("cancel");
    const bool down = phase == QLatin1String("down");
    // During a save new input is ignored, but the end of a gesture still passes so that it can be
    // remembered for later.
    if (_committing && !up && !cancel) {
        return;
    }
    const bool moving = isMoveTool(_tool);
    // A press with the move tool, or while move input is paused, starts afresh: leftovers of the
    // previous gesture go stale before the new target is looked at.
    if (down && (moving || moveInput().paused())) {
        moveInput().invalidate();
        ++_generation;
        sendCancelInput();
    }
    const SceneWorldGroundTarget *ground = groundOf(event);
    // The release offers its last ground target and then drains it. It returns before the general
    // gesture end below, which would discard that final move.
    if (up && moving) {
        if (ground && !_committing) {
            handleMoveTarget(event);
        }
        auto finishing = finishMoveInput();
        (void)finishing;
        return;
    }
    if (down || phase == QLatin1String("move")) {
        if (moving) {
            // A press may pick an object and so needs no ground under it; dragging matters only
            // over ground.
            if (down || ground) {
                handleMoveTarget(event);
            }
            return;
        }
        if (!ground) {
            return;
        }
        const SceneWorldGroundTarget target = *ground;
        const std::optional<SceneWorldTerrainStroke> stroke = strokeAt(_shell.sceneModel(), _tool, target);
        queue([this, down, stroke, target](Controller page, SceneWorldEditExportFence fence,
                                           Current current) -> QCoro::Task<void> {
            if (down) {
                if (!stroke) {
                    co_return;
                }
                const SceneWorldCommandReceipt begun = co_await page->beginTerrainStroke(*stroke, fence);
                if (!current()) {
                    co_return;
                }
                // Set when the page has answered, inside the queue. A drag step queued behind the
                // press reads it at its own turn: press at (3,4), drag to (3,5), and the second
                // update is sent only if the begin was accepted.
                _strokeActive = begun.accepted();
            }
            if (_strokeActive && current()) {
                co_await page->updateTerrainStroke(fence, target.x, target.z);
            }
        });
        return;
    }
    // The gesture ended: whatever of it is still queued is stale, and the page's input ends. A
    // gesture whose end reaches the shell after the save began (a busy page) was flushed into the
    // save, which ends the page's input itself: the end must not make the save stale.
    _strokeActive = false;
    // Raising the generation here would make the running save stale, so the end is only noted;
    // commit carries it out once the save is over.
    if (_committing) {
        _gestureEndedWhileCommitting = true;
        return;
    }
    moveInput().invalidate();
    ++_generation;
    sendCancelInput();
}

// Moves ------------------------------------------------------------------------------------------

void IslandSceneWorldEditing::handleMoveTarget(const SceneWorldSemanticEvent &event)
{
    // Moving takes two targets: an object picks what to move, a ground cell then says where to.
    // While the input is paused or a save runs, neither is taken.
    if (_committing || moveInput().paused() || !event.target) {
        return;
    }
    if (const auto *object = std::get_if<SceneWorldObjectTarget>(&*event.target)) {
        const IslandSceneViewModelPtr model = _shell.sceneModel();
        const SceneWorldProjection *projection = model ? model->sceneWorld.get() : nullptr;
        const SceneWorldPlacement *placement =
            projection ? projection->placementForSemanticTarget(object->kind, object->objectId) : nullptr;
        // Locked or unknown objects are refused before the selection changes, so an earlier pick
        // survives a miss.
        if (!placement || !projection->canEditPlacement(*placement)) {
            showError(QString::fromUtf8(lockedObjectText));
            return;
        }
        // Picking a different object drops moves still pending for the former one; picking the
        // same object again leaves them running.
        if (_moveObjectId != placement->objectId) {
            moveInput().invalidate();
            ++_generation;
            sendCancelInput();
        }
        _moveObjectId = placement->objectId;
        _moveFacing = placement->facing;
        _error.reset();
        changed();
        return;
    }
    const SceneWorldGroundTarget *ground = groundOf(event);
    if (!ground) {
        return;
    }
    // The facing was taken from the placement at the pick and goes along with every move of it, so
    // both must be present.
    if (!_moveObjectId || !_moveFacing) {
        showError(QString::fromUtf8(pickObjectFirstText));
        return;
    }
    const Controller page = controller();
    const std::optional<SceneWorldEditExportFence> fence = currentFence();
    if (!page || !fence) {
        return;
    }
    const std::int64_t generation = _generation;
    const std::weak_ptr<bool> alive = _alive;
    const QString objectId = *_moveObjectId;
    const QString facing = *_moveFacing;
    // Adds the picked object and its facing to the usual tests: a move of object A is stale as
    // soon as B is picked, even if nothing else changed.
    const auto current = [this, alive, generation, page, fence = *fence, objectId, facing] {
        return !alive.expired() && _generation == generation && fenceCurrent(fence) && controller() == page
               && _moveObjectId == objectId && _moveFacing == facing;
    };
    // Offering does not raise the generation, so successive targets of one drag remain current
    // together. A refusal is shown only if the same pick still stands.
    moveInput().offer(
        [this, current](bool accepted) {
            if (current() && !accepted) {
                showError(QString::fromUtf8(moveRefusedText));
            }
        },
        page, current, facing, *fence, objectId, ground->x, ground->z);
}

QCoro::Task<void> IslandSceneWorldEditing::finishMoveInput()
{
    // Input that is already paused has another holder, such as a save, an undo or a retry, which
    // drains or resumes it under its own token.
    if (moveInput().paused()) {
        co_return;
    }
    // Holds the shell session across the awaits; this object can still go, which the weak token
    // detects.
    auto session = _shell.shared_from_this();
    const std::weak_ptr<bool> alive = _alive;
    const std::int64_t generation = _generation;
    const Controller page = controller();
    const std::optional<SceneWorldEditExportFence> fence = currentFence();
    const int token = moveInput().pause();
    const auto flush = [this, token]() -> QCoro::Task<void> { co_await moveInput().flush(token); };
    auto flushed = co_await async::attempt(async::invokeTask(flush));
    if (alive.expired()) {
        co_return;
    }
    if (flushed.failed() && _generation == generation && fence && fenceCurrent(*fence)) {
        showError(QString::fromUtf8(unavailableText));
    }
    // Closes the gesture only if nothing happened during the flush. A new press has raised the
    // generation and owns the input now, and a save that began meanwhile must not be made stale.
    if (flushed.succeeded() && _generation == generation && fence && fenceCurrent(*fence) && controller() == page
        && !_committing) {
        ++_generation;
        sendCancelInput();
    }
    moveInput().resume(token);
}

// Undo, commit, retry, discard ------------------------------------------------------------------

void IslandSceneWorldEditing::undo()
{
    if (_committing || !controller() || !currentFence()) {
        return;
    }
    // No new move may slip in behind the undo. The undo itself is queued, so it runs after the
    // strokes and moves already waiting and takes effect on their result.
    const int token = moveInput().pause();
    const std::weak_ptr<bool> alive = _alive;
    queue([this](Controller page, SceneWorldEditExportFence fence, Current current) -> QCoro::Task<void> {
        const SceneWorldCommandReceipt undone = co_await page->undoEdit(fence);
        if (current() && !undone.accepted()) {
            showError(QString::fromUtf8(nothingToUndoText));
        }
    });
    // Resumed once the step has run or was dropped, also on error.
    _queue.idle().onSettled([this, alive, token] {
        if (!alive.expired()) {
            moveInput().resume(token);
        }
    });
}

// Guards and reports around runCommit: one save at a time, none during a preview retry, and
// failures end here as error text.
QCoro::Task<void> IslandSceneWorldEditing::commit()
{
    const Controller page = controller();
    const std::optional<SceneWorldEditExportFence> fence = currentFence();
    if (!page || !fence || !bindingsUsable() || !_shell._config.mutationCoordinator || _committing || _retryToken) {
        co_return;
    }
    // Moves not yet sent count as something to save. A count of 0 with one move pending goes on,
    // because the flush may still turn it into an operation; a count of 0 with nothing pending
    // returns.
    if (_operationCount == 0 && !moveInput().draining() && !moveInput().hasPending()) {
        co_return;
    }
    auto session = _shell.shared_from_this();
    const std::weak_ptr<bool> alive = _alive;
    const int token = moveInput().pause();
    // Has to be set before the first wait: from here on taps, tools, undo and discard are turned
    // away while the preview is drained and exported.
    _committing = true;
    _error.reset();
    changed();
    auto outcome = co_await async::attempt<ApiFailure>(runCommit());
    if (alive.expired()) {
        co_return;
    }
    // A service failure shows its own message. Other exceptions are rethrown to tell an unusable
    // preview from the rest, since the two get different texts. Nothing is shown if editing ended
    // in the meantime.
    if (outcome.failed()) {
        if (const ApiFailure *failure = outcome.failure()) {
            if (mounted() && _active) {
                showError(failure->message());
            }
        } else {
            bool format = false;
            try {
                std::rethrow_exception(outcome.error());
            } catch (const FormatError &) {
                format = true;
            } catch (...) {
            }
            if (mounted() && _active) {
                showError(QString::fromUtf8(format ? invalidPreviewText : commitFailedText));
            }
        }
    }
    moveInput().resume(token);
    _committing = false;
    // The gesture end held back during the save is carried out now. After a successful save
    // editing is already inactive and clear has ended the input, so only the mark is removed.
    if (std::exchange(_gestureEndedWhileCommitting, false) && _active) {
        moveInput().invalidate();
        ++_generation;
        sendCancelInput();
    }
    if (mounted()) {
        changed();
    }
}

QCoro::Task<void> IslandSceneWorldEditing::runCommit()
{
    const Controller page = controller();
    // Dereferenced without a test: commit has just found a fence and calls this without waiting in
    // between.
    const SceneWorldEditExportFence fence = *currentFence();
    const std::int64_t generation = _generation;
    const std::weak_ptr<bool> alive = _alive;
    const int token = moveInput().generation();
    // The order matters: the flush puts the remaining moves into the queue, then the wait lets
    // everything queued reach the page, so the export holds the last gesture.
    co_await moveInput().flush(token);
    const async::SharedFuture<void> idle = _queue.idle();
    co_await idle;
    // Editing that was torn down or replaced during the wait ends the save quietly; it counts as
    // abandoned, not as failed.
    if (alive.expired() || _generation != generation || !fenceCurrent(fence) || controller() != page) {
        co_return;
    }
    const SceneWorldEditExport exported = co_await page->exportEditPreview(fence);
    if (alive.expired() || _generation != generation || controller() != page) {
        co_return;
    }
    // A lapsed fence is treated like a preview that cannot be committed: the exception becomes the
    // invalid preview text in commit.
    if (!exported.canCommit() || !fenceCurrent(fence)) {
        throw FormatError("Scene World preview is not committable.");
    }
    const std::shared_ptr<const SceneWorldEditBindings> bindings = _shell._config.worldEditBindings;
    // Kept across attempts until clear drops it, so a second save after a failure goes through the
    // same coordinator. It is bound to the island and repository of the first attempt.
    if (!_commits) {
        _commits = std::make_shared<SceneWorldEditCommitCoordinator>(
            fence.islandId, bindings->repository(), _shell._config.mutationCoordinator, bindings->bundleReader(),
            bindings->reconcile(), [this, alive](const SceneWorldEditExportFence &checked) {
                return !alive.expired() && fenceCurrent(checked);
            });
    }
    // The page learns which plan revision its preview became; a refusal leaves the edit committed
    // but not yet in step with the page, which committing the same preview again repairs.
    const auto refused = std::make_shared<bool>(false);
    SceneWorldEditCommitCoordinator::Acknowledge acknowledge =
        [page, fence, refused](SceneWorldEditCommitResult result) -> QCoro::Task<bool> {
        const SceneWorldCommandReceipt receipt =
            co_await page->acknowledgeCommittedPlan(result.contentHash, fence, result.planRevision);
        *refused = !receipt.accepted();
        co_return receipt.accepted();
    };
    const async::SharedFuture<SceneWorldEditCommitResult> committing =
        _commits->commit(exported, fence, std::move(acknowledge));
    const auto committed = co_await async::attempt(committing);
    // The flag tells a page refusal from a service failure, which both arrive as a failed commit.
    // It is shared because the acknowledgement may still run after this coroutine has ended.
    if (committed.failed() && *refused) {
        // The page did not take the committed revision: an invalid preview to retry, not a
        // failure of the service.
        throw FormatError("Scene World acknowledgement failed.");
    }
    committed.rethrowIfFailed();
    if (alive.expired() || !fenceCurrent(fence)) {
        co_return;
    }
    // Leaves editing without asking for a discard, as the preview has become the committed plan.
    clear(false);
}

// Asks the page to build its terrain preview again after all queued work has reached it. Needs
// active editing and a page that supports it, and excludes a save and a second retry.
QCoro::Task<void> IslandSceneWorldEditing::retryPreview()
{
    const Controller page = controller();
    if (!canUse() || !_active || _committing || _retryToken || !page || !page->supportsTerrainPreviewRetry()
        || !currentFence()) {
        co_return;
    }
    auto session = _shell.shared_from_this();
    const std::weak_ptr<bool> alive = _alive;
    const SceneWorldEditExportFence fence = *currentFence();
    const std::int64_t generation = _generation;
    // Only the identity of this object counts, its value is not read. If clear drops the token and
    // another retry starts, the pointers differ and the older retry leaves the newer one's state
    // alone.
    auto retry = std::make_shared<const int>(0);
    _retryToken = retry;
    const int token = moveInput().pause();
    changed();
    // Captures the locals by reference, which holds because the work using it is awaited inside
    // this same coroutine.
    const auto current = [&] {
        return !alive.expired() && _generation == generation && controller() == page && fenceCurrent(fence);
    };
    const auto retryPreview = [this, token, page, fence, current]() -> QCoro::Task<bool> {
        co_await moveInput().flush(token);
        const async::SharedFuture<void> idle = _queue.idle();
        co_await idle;
        // True here means that the retry no longer applies, so no failure text is shown for it.
        if (!current() || !canUse()) {
            co_return true;
        }
        const SceneWorldCommandReceipt receipt = co_await page->retryTerrainPreview(fence);
        co_return receipt.accepted();
    };
    auto outcome = co_await async::attempt(async::invokeTask(retryPreview));
    if (alive.expired()) {
        co_return;
    }
    if (current() && (outcome.failed() || !outcome.value())) {
        showError(QString::fromUtf8(retryFailedText));
    }
    moveInput().resume(token);
    if (_retryToken == retry) {
        _retryToken.reset();
        changed();
    }
}

void IslandSceneWorldEditing::discard()
{
    if (_committing) {
        return;
    }
    clear(true);
}

// The one teardown for discarding, disposal, publication and a finished save. Local state is reset
// at once; the page follows in a queued step, recorded as pending until it has confirmed.
void IslandSceneWorldEditing::clear(bool discard)
{
    if (_disposed) {
        return;
    }
    const std::optional<SceneWorldEditExportFence> fence = currentFence();
    const Controller page = controller();
    std::optional<Cleanup> carried;
    // An unconfirmed cleanup is taken over only if it concerns the same page and the same host
    // identity; otherwise it is forgotten.
    if (_pendingCleanup && fence && _pendingCleanup->controller == page
        && sceneWorldHostIdentityFromFence(_pendingCleanup->fence).matches(sceneWorldHostIdentityFromFence(*fence))) {
        carried = _pendingCleanup;
    } else {
        _pendingCleanup.reset();
    }
    // A discard once asked for is not lost. If clear(true) is followed by clear(false) before the
    // first step ran, the first goes stale and the second computes false || true, so the page is
    // still told to discard.
    const bool discardNeeded = discard || (carried && carried->discard);
    // An activation still under way counts, since the page may already have accepted it, and so do
    // operations left over from an earlier cleanup that was refused.
    const bool cleanupNeeded = carried || _active || _activating || _operationCount > 0;
    moveInput().invalidate();
    const std::int64_t generation = ++_generation;
    // Without anything of editing in the page there is no input of editing to end either.
    if (cleanupNeeded || _committing || _strokeActive || _moveObjectId) {
        sendCancelInput();
    }
    // Lowered before the queued step runs, which is why that step tests scopeCurrent: fenceCurrent
    // would now refuse it.
    _active = false;
    _activating = false;
    _strokeActive = false;
    if (cleanupNeeded && fence && page) {
        _pendingCleanup = Cleanup{page, discardNeeded, *fence};
        const std::weak_ptr<bool> alive = _alive;
        enqueue([this, alive, generation, page, fence = *fence, discardNeeded]() -> QCoro::Task<void> {
            const auto current = [this, alive, generation, page, fence] {
                return !alive.expired() && _generation == generation && scopeCurrent(fence) && controller() == page;
            };
            if (current()) {
                // Editing goes off first and the preview is dropped only after the page accepted
                // that. If either is refused, the pending record and the operation count stay, so
                // the next clear tries again.
                auto off = co_await async::attempt(page->setEditingActive(false, fence));
                if (alive.expired()) {
                    co_return;
                }
                if (current()) {
                    if (off.succeeded() && off.value().accepted()) {
                        bool done = true;
                        if (discardNeeded) {
                            auto dropped = co_await async::attempt(page->discardEdit(fence));
                            if (alive.expired()) {
                                co_return;
                            }
                            done = dropped.succeeded() && dropped.value().accepted();
                            if (!done && current()) {
                                showError(QString::fromUtf8(discardRefusedText));
                            }
                        }
                        if (done && current()) {
                            _pendingCleanup.reset();
                            _operationCount = 0;
                            changed();
                        }
                    } else {
                        showError(QString::fromUtf8(cleanupFailedText));
                    }
                }
            }
            // Runs for a stale step as well: a record for a page that is no longer the live one
            // cannot be completed and is dropped.
            if (!alive.expired() && _pendingCleanup && _pendingCleanup->controller != controller()) {
                _pendingCleanup.reset();
            }
        });
    }
    // The next save builds a new coordinator, with the island and bindings valid then.
    if (_commits) {
        _commits->cancel();
        _commits.reset();
    }
    _committing = false;
    _retryToken.reset();
    _previewValid = true;
    _error.reset();
    _moveObjectId.reset();
    _moveFacing.reset();
    if (mounted()) {
        changed();
    }
}

// Publication must not overtake the teardown: the discard is queued first, then the wait lasts
// until the queue is idle. A refused discard does not fail this task, as the step turns it into
// error text.
QCoro::Task<void> IslandSceneWorldEditing::settleForPublication()
{
    auto session = _shell.shared_from_this();
    clear(true);
    const async::SharedFuture<void> idle = _queue.idle();
    co_await idle;
}

// Resets only the local bookkeeping and sends no edit command to the page. The raised generation
// also makes any queued cleanup stale, so its late answer cannot change the state set here.
void IslandSceneWorldEditing::acceptPublicationReset()
{
    moveInput().invalidate();
    ++_generation;
    _pendingCleanup.reset();
    _operationCount = 0;
    _active = false;
    _activating = false;
    if (mounted()) {
        changed();
    }
}

void IslandSceneWorldEditing::handleConfigurationUpdate(const IslandSceneShellConfig &previous)
{
    // While a publication holds input, a changed version is its own doing and must not trigger a
    // second teardown here.
    if (_shell._worldPublication->inputSuspended()) {
        return;
    }
    if (!_active && !_activating && !_committing && !_pendingCleanup && _operationCount == 0) {
        return;
    }
    const IslandSceneShellConfig &now = _shell._config;
    const IslandSceneViewModelPtr model = _shell.sceneModel();
    // Editing survives an update only if user, modes, usability of the bindings, island and scene
    // version are the same. Going from version 7 to 8 discards, as does a missing model; replacing
    // one usable set of bindings by another does not.
    const bool kept = previous.currentUserId == now.currentUserId && previous.buildMode == now.buildMode
                      && previous.voicePriorityMode == now.voicePriorityMode
                      && usable(previous.worldEditBindings) == usable(now.worldEditBindings) && previous.viewModel && model
                      && previous.viewModel->sceneVersion == model->sceneVersion
                      && previous.viewModel->islandId == model->islandId;
    if (!kept) {
        clear(true);
    }
}

// The home's entry and the panel ----------------------------------------------------------------

QString IslandSceneWorldEditing::entryOwner() const
{
    // Adds the addresses of page and repository to the fence key, so replacing either changes the
    // owner even when the fence reads the same. A missing one counts as 0.
    const std::shared_ptr<const SceneWorldEditBindings> &bindings = _shell._config.worldEditBindings;
    return fenceKey(currentFence()) + u'|'
           + QString::number(reinterpret_cast<quintptr>(controller().get()), 16) + u'|'
           + QString::number(reinterpret_cast<quintptr>(bindings ? bindings->repository().get() : nullptr), 16);
}

void IslandSceneWorldEditing::syncEntry()
{
    if (_disposed || !_shell._config.worldEditingEntry) {
        return;
    }
    const QString owner = entryOwner();
    const std::weak_ptr<bool> alive = _alive;
    // The condition is a callback that works out the owner again when asked, so an entry published
    // for an earlier page, fence or repository no longer holds.
    _entry.update(
        [this, alive, owner] {
            return !alive.expired() && mounted() && entryOwner() == owner && _shell._routeVisible
                   && _shell._applicationResumed && !_shell._config.framesSuspended && canUse() && !_active
                   && !_activating && !_committing;
        },
        _shell._config.worldEditingEntry,
        [this, alive] {
            if (!alive.expired()) {
                openEntry();
            }
        },
        owner);
}

void IslandSceneWorldEditing::openEntry()
{
    // The entry may be pressed after the state has moved on, so the conditions are tested again
    // before editing starts.
    if (!canUse() || _active || _activating || _committing) {
        return;
    }
    toggle();
}

std::optional<SceneWorldEditPanelState> IslandSceneWorldEditing::panelState() const
{
    // An error keeps the panel up without active editing: after a refused activation the state has
    // active false and the error text set. With neither, or when editing cannot be used, there is
    // no panel.
    if (!canUse() || (!_active && !_error)) {
        return std::nullopt;
    }
    const Controller page = controller();
    SceneWorldEditPanelState state;
    state.active = _active;
    state.committing = _committing;
    state.operationCount = _operationCount;
    state.previewValid = _previewValid;
    state.tool = _tool;
    state.errorText = _error;
    state.retrySupported = page && page->supportsTerrainPreviewRetry();
    state.retrying = static_cast<bool>(_retryToken);
    state.generation = _shell._worldGeneration;
    state.fence = currentFence();
    return state;
}
