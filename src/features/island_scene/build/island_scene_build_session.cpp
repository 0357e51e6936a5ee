// IslandSceneBuildSession: its lifetime, the gate of every build input, the selected object and
// what a change of the shell's configuration ends. Its previews, picking, placement, mouse drags,
// touch edits and moves each have a file of their own beside this one.

#include "features/island_scene/build/island_scene_build_session.h"

#include "features/island_scene/build/scene_object_drag_origin.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene_model/game/vantrel_island_game.h"
#include "features/island_scene/shell/island_scene_shell_session.h"
#include "features/island_scene/shell/scene_authoring_entry_publisher.h"

#include <cmath>

namespace {

// A drop's footprint is shrunk by this share of its shortest side (within 2 ... 12 px) before
// overlaps count, so objects may stand close without touching.
constexpr double collisionShare = 0.16;
// The least margin taken off each side. It applies when 16 percent of the shortest side is
// smaller, as for a 10 px object, where the share gives 1.6.
constexpr double collisionMin = 2.0;
// The most taken off each side. It is reached at a shortest side of 75 px, so large objects do not
// gain ever more room to overlap.
constexpr double collisionMax = 12.0;

// The margin comes off all four sides. A 100 by 50 rectangle loses 50 * 0.16 = 8 on each, leaving
// a core of 84 by 34. Since both objects are shrunk, two 50 px squares may share up to 16 px along
// an axis before their cores meet.
QRectF collisionCore(const QRectF &rect)
{
    const double margin = std::clamp(std::min(rect.width(), rect.height()) * collisionShare, collisionMin, collisionMax);
    return rect.adjusted(margin, margin, -margin, -margin);
}

// The shared extent must be positive on both axes, so cores that merely share an edge do not
// overlap: 0 to 10 against 10 to 20 gives 10 - 10 = 0.
bool overlaps(const QRectF &a, const QRectF &b)
{
    return std::min(a.right(), b.right()) - std::max(a.left(), b.left()) > 0
           && std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top()) > 0;
}

} // namespace

using scene_build::samePoint;

// The shell must be set in the dependencies, as its model and configuration are read here. A shell
// without a model yet gives the placement coordinator an empty island id.
IslandSceneBuildSession::IslandSceneBuildSession(Dependencies dependencies) : _deps(std::move(dependencies))
{
    const auto changed = [this] { _changed(); };
    const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
    _build = std::make_unique<SceneBuildInteractionCoordinator>(model ? model->islandId : QString(),
                                                                _config().placementAsset, changed);
    _objects = std::make_unique<SceneObjectMutationCoordinator>(changed);
    // Once disposed the dismissal is taken back at once: no frame of this shell comes any more.
    _dismissal = std::make_unique<SceneAuthoringEntryPublisher>(
        [this, alive = std::weak_ptr<bool>(_alive)](std::function<void()> callback) {
            // The weak token is tested before _disposed because that member can only be read while
            // the session still exists. Without an afterFrame hook the callback also runs at once.
            if (alive.expired() || _disposed || !_deps.afterFrame) {
                callback();
                return;
            }
            _deps.afterFrame(std::move(callback));
        });
    _bindSceneMutations();
}

// The flag turns false for holders that keep the pointer itself. The weak copies made in this file
// test expiry instead, and _alive, declared last, is the first member to be destroyed.
IslandSceneBuildSession::~IslandSceneBuildSession()
{
    dispose();
    *_alive = false;
}

void IslandSceneBuildSession::dispose()
{
    if (_disposed) {
        return;
    }
    // Disposed first: the shell is going, so nothing is reported to the island home any more
    // (its listeners may be torn down with the shell).
    _disposed = true;
    // Unregisters whatever the configuration still names, so the coordinator no longer calls into
    // this session.
    _bindSceneMutations(true);
    _cancelTouchInput();
    _cancelObjectDrag();
    _dismissal->dispose();
    _activeTouches.clear();
    _multiTouch = false;
    _build->dispose();
    _objects->dispose();
}

const IslandSceneShellConfig &IslandSceneBuildSession::_config() const
{
    return _deps.shell->config();
}

// Either renderer is enough, the game or the scene world. Disposal of this session or of the shell
// overrides both.
bool IslandSceneBuildSession::_mounted() const
{
    const IslandSceneShellSession &s = *_deps.shell;
    return !_disposed && !s.isDisposed() && (s.isGameMounted() || s.isSceneWorldMounted());
}

// Both coordinators get this as their change callback, so the disposed test here also silences
// changes they report while dispose() tears them down.
void IslandSceneBuildSession::_changed()
{
    if (!_disposed && _deps.onChanged) {
        _deps.onChanged();
    }
}

void IslandSceneBuildSession::_dragPosition(std::optional<QPointF> position)
{
    if (_disposed) {
        return;
    }
    if (const auto &report = _config().onBuildDragPositionChanged) {
        report(position);
    }
}

// Keeps at most one registered clearer. Its number in _clearer belongs to the coordinator in
// _mutations, and 0 means none is registered.
void IslandSceneBuildSession::_bindSceneMutations(bool none)
{
    const std::shared_ptr<SceneMutationCoordinator> next = none ? nullptr : _config().mutationCoordinator;
    const std::shared_ptr<SceneMutationCoordinator> bound = _mutations.lock();
    // The same coordinator needs no work once its clearer is registered. With _clearer at 0, as
    // after meeting it already disposed, registration is tried again.
    if (next == bound && (_clearer != 0 || !next)) {
        return;
    }
    // A coordinator that has since been destroyed locks to null, so its leftover number is simply
    // reset below without a removal call.
    if (bound && _clearer != 0) {
        bound->removeTransientStateClearer(_clearer);
    }
    _clearer = 0;
    _mutations = next;
    if (next && !next->isDisposed()) {
        // The coordinator is held only weakly here and may outlive this session, so the callback
        // checks the token before it touches any member.
        _clearer = next->addTransientStateClearer([this, alive = std::weak_ptr<bool>(_alive)] {
            if (!alive.expired()) {
                clearSceneMutationTransientState();
            }
        });
    }
}

int IslandSceneBuildSession::_conflictCount() const
{
    // Without a coordinator the count reads 0, so the value taken before a write and the one
    // compared after it stay comparable.
    const std::shared_ptr<SceneMutationCoordinator> &mutations = _config().mutationCoordinator;
    return mutations ? mutations->conflictGeneration() : 0;
}

bool IslandSceneBuildSession::hasNewSceneMutationConflict(int before) const
{
    // Any difference counts, not just a rise. If the coordinator was removed in between, an
    // earlier 3 now reads 0 and is reported as a conflict too.
    return _conflictCount() != before;
}

void IslandSceneBuildSession::clearBuildInteractionState()
{
    // Runs first, so that picks still awaiting an answer are already outdated when the placement
    // and the selection go.
    cancelUncommittedConstructionInput();
    const IslandSceneViewModelPtr &model = _config().viewModel;
    _build->clearForTransition(model ? model->islandId : QString());
    _selected.reset();
    _clearManualMoveState();
    if (_deps.clearVoiceRoomMove) {
        _deps.clearVoiceRoomMove();
    }
    // Only the shell is told here. The onSelected callback is left to callers that need it, as
    // clearSceneMutationTransientState() does.
    _deps.shell->setSelectedObject(std::nullopt);
}

// Runs inside the write that met the conflict, before its caller learns of it: the caller's own
// message (the placement's snack bar, the move's notice) still follows.
void IslandSceneBuildSession::clearSceneMutationTransientState()
{
    if (!_mounted()) {
        return;
    }
    clearBuildInteractionState();
    // The chosen asset comes in through the configuration, so clearing the local placement is not
    // enough: its owner has to drop it as well.
    if (const auto &clear = _config().onClearPlacementAsset) {
        clear();
    }
    if (_deps.onSelected && !_disposed) {
        _deps.onSelected(std::nullopt);
    }
    _changed();
}

std::int64_t IslandSceneBuildSession::_sceneVersion() const
{
    // No model gives -1 in place of a version.
    const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
    return model ? model->sceneVersion : -1;
}

// The gate of every build input: mounted, shown, in front, in build mode, on the current scene
// with editing available, and no publication or lost context in the way.
bool IslandSceneBuildSession::constructionInputActive() const
{
    const IslandSceneShellSession &s = *_deps.shell;
    if (!_mounted() || s.sceneWorldPublicationInputSuspended() || s.sceneWorldPublicationNotice()) {
        return false;
    }
    const IslandSceneViewModelPtr model = s.sceneModel();
    const IslandSceneViewModelPtr &shown = _config().viewModel;
    // The shell's live model and the configured one can differ during an update. With version 7 in
    // the shell and 8 in the configuration, input waits until both agree, so that a press is not
    // resolved against a scene about to be replaced.
    if (!model || !shown || model->sceneVersion != shown->sceneVersion) {
        return false;
    }
    if (!s.isRouteVisible() || !s.isApplicationResumed() || _config().framesSuspended || !_config().buildMode) {
        return false;
    }
    if (!model->sceneTransformEditingAvailable()) {
        return false;
    }
    // A lost context or a failure code blocks input only while the scene world is mounted. With
    // the game renderer neither is considered.
    return !(s.isSceneWorldMounted() && (s.isSceneWorldContextLost() || s.sceneWorldFailureCode()));
}

// ---- Objects -------------------------------------------------------------------------------

std::optional<IslandSceneBuildSession::ManualObject>
IslandSceneBuildSession::_manualObject(const IslandSceneViewModel *model, const std::optional<SceneHitTarget> &target)
{
    if (!model || !target) {
        return std::nullopt;
    }
    // An id is looked up only in the list of its own kind, so equal ids of different kinds are not
    // confused. An id that is gone gives none, which callers treat as not movable.
    switch (target->kind) {
    case SceneObjectKind::building:
        for (const IslandSceneBuilding &b : model->buildings) {
            if (b.id == target->id) {
                return ManualObject{{b.x, b.y}, b.isLocked, b.editCapabilities.transform};
            }
        }
        return std::nullopt;
    case SceneObjectKind::decoration:
        for (const IslandSceneDecoration &d : model->decorations) {
            if (d.id == target->id) {
                return ManualObject{{d.x, d.y}, d.isLocked, d.editCapabilities.transform};
            }
        }
        return std::nullopt;
    case SceneObjectKind::furniture:
        for (const IslandSceneFurniture &f : model->furniture) {
            if (f.id == target->id) {
                return ManualObject{{f.x, f.y}, f.isLocked, f.editCapabilities.transform};
            }
        }
        return std::nullopt;
    // Voice rooms are moved through their own callbacks, so here they are neither draggable nor
    // movable by the inspector's object move.
    case SceneObjectKind::voiceRoom: return std::nullopt;
    }
    return std::nullopt;
}

// Reads the live model on each call, so a lock or a lost transform capability takes effect with
// the next check.
bool IslandSceneBuildSession::_draggable(const std::optional<SceneHitTarget> &target) const
{
    const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
    const auto object = _manualObject(model.get(), target);
    return object && !object->locked && object->transform;
}

bool IslandSceneBuildSession::_isWorldBuildPointValid(IslandSceneGridPoint point) const
{
    const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
    // The range is half open, because a coordinate of exactly 1 would floor to gridSize, one past
    // the last index. NaN has to be tested for by itself, since it would pass all four range
    // comparisons.
    if (!model || !model->sceneWorld || !std::isfinite(point.x) || !std::isfinite(point.y) || point.x < 0
        || point.x >= 1 || point.y < 0 || point.y >= 1) {
        return false;
    }
    // Scales the 0 to 1 position to a cell index: 0.5 gives the cell at half of gridSize. The grid
    // point's y becomes the world's z.
    const int x = int(std::floor(point.x * SceneWorldProjection::gridSize));
    const int z = int(std::floor(point.y * SceneWorldProjection::gridSize));
    return model->sceneWorld->cellAt(x, z).isWalkable();
}

bool IslandSceneBuildSession::_validDragPoint(const SceneHitTarget &target, IslandSceneGridPoint point) const
{
    const IslandSceneShellSession &s = *_deps.shell;
    // The scene world is asked only whether the cell is walkable. The overlap test below belongs
    // to the game renderer, which knows each object's bounds in pixels.
    if (s.isSceneWorldMounted()) {
        return _isWorldBuildPointValid(point);
    }
    const VantrelIslandGamePtr &game = s.game();
    const IslandSceneViewModelPtr model = s.sceneModel();
    if (!s.isGameMounted() || !game || !model) {
        return false;
    }
    // The bounds the object would have at the new point. If the game cannot tell them, the point
    // is refused.
    const std::optional<QRectF> moved = game->boundsForTargetAt(target, point);
    if (!moved) {
        return false;
    }
    const QRectF core = collisionCore(*moved);
    QList<SceneHitTarget> others;
    for (const IslandSceneBuilding &b : model->buildings) {
        others.append({SceneObjectKind::building, b.id});
    }
    for (const IslandSceneDecoration &d : model->decorations) {
        others.append({SceneObjectKind::decoration, d.id});
    }
    for (const IslandSceneFurniture &f : model->furniture) {
        others.append({SceneObjectKind::furniture, f.id});
    }
    for (const IslandSceneVoiceRoom &r : model->voiceRooms) {
        others.append({SceneObjectKind::voiceRoom, r.id});
    }
    for (const SceneHitTarget &other : others) {
        // The object's own present place must not block it, or a short move would collide with
        // itself. Kind and id are compared together.
        if (other.kind == target.kind && other.id == target.id) {
            continue;
        }
        // An object for which the game has no bounds blocks nothing.
        const std::optional<QRectF> rect = game->boundsForTarget(other);
        if (rect && overlaps(core, collisionCore(*rect))) {
            return false;
        }
    }
    return true;
}

// Any change of selection, including to none, ends the running drag, the armed move and its error,
// since they belonged to the earlier selection. The shell is updated before onSelected, so a
// listener that reads the shell finds the new selection.
void IslandSceneBuildSession::selectSceneObject(std::optional<SceneHitTarget> target)
{
    _cancelObjectDrag();
    _selected = std::move(target);
    _moveTarget.reset();
    _moveError.reset();
    _build->clearPlacementError();
    _deps.shell->setSelectedObject(_selected);
    if (_deps.onSelected && !_disposed) {
        _deps.onSelected(_selected);
    }
    _changed();
}

// Each press undoes one layer, and the order of the tests decides which. With a touch edit pending
// and an asset chosen, the first Escape drops the edit and a later one clears the placement. False
// means nothing was there to cancel, so the caller may use the key otherwise.
bool IslandSceneBuildSession::handleEscape()
{
    if (touchEditPending()) {
        cancelUncommittedConstructionInput();
        return true;
    }
    if (_build->placementAsset()) {
        clearPlacement();
        return true;
    }
    if (_deps.voiceRoomMoving && _deps.voiceRoomMoving()) {
        clearVoiceRoomMove();
        return true;
    }
    if (_moveTarget || _moveError) {
        clearManualObjectMove();
        return true;
    }
    // Clearing the selection also cancels the drag, so one call covers both.
    if (_drag || _selected) {
        selectSceneObject(std::nullopt);
        return true;
    }
    return false;
}

void IslandSceneBuildSession::cancelUncommittedConstructionInput()
{
    // Raised before anything is cancelled: a pick remembers the epoch it was asked under, and its
    // answer is dropped once the numbers differ.
    ++_epoch;
    _cancelTouchInput();
    // A hover still waiting for its turn would otherwise bring back a preview after the cancel
    // below.
    _pendingHover.reset();
    cancelPreview();
    _cancelObjectDrag();
}

void IslandSceneBuildSession::configUpdated(const IslandSceneShellConfig &previous)
{
    const IslandSceneShellConfig &config = _config();
    // A missing view model counts as an empty island id, so gaining or losing the model is handled
    // as a change of island.
    const QString island = config.viewModel ? config.viewModel->islandId : QString();
    const QString before = previous.viewModel ? previous.viewModel->islandId : QString();
    // Input begun by one user must not be written under another. The checks below still run.
    if (config.currentUserId != previous.currentUserId) {
        cancelUncommittedConstructionInput();
    }
    if (config.mutationCoordinator != previous.mutationCoordinator) {
        _bindSceneMutations();
    }
    // A new island or mode ends every interaction at once, so the narrower checks below are
    // skipped.
    if (island != before || config.buildMode != previous.buildMode) {
        clearBuildInteractionState();
        return;
    }
    // Choosing or dropping an asset changes what the next press means, so the selection and any
    // armed move, of an object or a voice room, give way to it.
    if (!(config.placementAsset == previous.placementAsset)) {
        cancelUncommittedConstructionInput();
        _build->setPlacementAsset(config.placementAsset);
        _selected.reset();
        _clearManualMoveState();
        if (_deps.clearVoiceRoomMove) {
            _deps.clearVoiceRoomMove();
        }
        _deps.shell->setSelectedObject(std::nullopt);
    }
    // An armed move ends when its object went, was locked or may no longer be moved.
    if (_moveTarget && !_draggable(_moveTarget)) {
        _clearManualMoveState();
    }
    // A drag survives only while its object stays where it was and may still move.
    if (_drag) {
        const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
        const auto object = _manualObject(model.get(), _drag->target());
        // The position is compared with the drag's origin because another write may have moved the
        // object meanwhile, and the drag would then continue from a place it no longer holds.
        if (!constructionInputActive() || !object || object->locked || !object->transform
            || !samePoint(object->position, _drag->originPoint())) {
            _cancelObjectDrag();
        }
    }
    _publishTouchDismissal();
    // A touch edit is tied to the user, scene and surface it began under. When these no longer
    // match, it is dropped before it can be confirmed against a different scene.
    if (_touchFence && !_touchFencePasses()) {
        cancelUncommittedConstructionInput();
    }
}
