#include "features/island_scene/build/island_scene_build_session.h"

#include "base/async/outcome.h"
#include "features/island_scene/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/island_scene/domain/scene_world/scene_world_projection.h"
#include "features/island_scene/game/vantrel_island_game.h"
#include "features/island_scene/interaction/scene_game_picking.h"
#include "features/island_scene/interaction/scene_world_binding_kind.h"
#include "features/island_scene/interaction/scene_world_preview_requests.h"
#include "features/island_scene/shell/island_scene_shell_session.h"
#include "features/island_scene/shell/scene_authoring_entry_publisher.h"
#include "features/scene_world/host/scene_world_native_session.h"
#include "features/scene_world/host/scene_world_pointer_input.h"

#include <QLineF>

#include <cmath>

namespace {

// How often one pick is asked at once when each answer came back stale under a view that had
// already settled again.
constexpr int maxImmediatePicks = 3;

// A drop's footprint is shrunk by this share of its shortest side (within 2 ... 12 px) before
// overlaps count, so objects may stand close without touching.
constexpr double collisionShare = 0.16;
constexpr double collisionMin = 2.0;
constexpr double collisionMax = 12.0;
// Another client moved the object when its stored position left the drag's origin by more.
constexpr double movedEpsilon = 1e-6;

QRectF collisionCore(const QRectF &rect)
{
    const double margin = std::clamp(std::min(rect.width(), rect.height()) * collisionShare, collisionMin, collisionMax);
    return rect.adjusted(margin, margin, -margin, -margin);
}

bool overlaps(const QRectF &a, const QRectF &b)
{
    return std::min(a.right(), b.right()) - std::max(a.left(), b.left()) > 0
           && std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top()) > 0;
}

bool samePoint(IslandSceneGridPoint a, IslandSceneGridPoint b)
{
    return std::abs(a.x - b.x) <= movedEpsilon && std::abs(a.y - b.y) <= movedEpsilon;
}

std::optional<SceneHitTarget> hitTargetOfWorld(const IslandSceneViewModel *model,
                                               const std::optional<SceneWorldSemanticTarget> &target)
{
    const auto *object = target ? std::get_if<SceneWorldObjectTarget>(&*target) : nullptr;
    if (!object || !model || !model->sceneWorld) {
        return std::nullopt;
    }
    for (const SceneWorldPlacement &placement : model->sceneWorld->placements()) {
        if (placement.binding && placement.businessIdentity() == object->objectId) {
            if (const auto kind = sceneObjectKindOfBinding(placement.binding->targetType)) {
                return SceneHitTarget{*kind, placement.binding->targetId};
            }
        }
    }
    return std::nullopt;
}

bool flagsOnly(const IslandSceneObjectUpdate &update)
{
    return !update.position && !update.rotation && !update.scale && !update.layer && !update.assetKey && !update.size;
}

} // namespace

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
            if (alive.expired() || _disposed || !_deps.afterFrame) {
                callback();
                return;
            }
            _deps.afterFrame(std::move(callback));
        });
    _bindSceneMutations();
}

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

bool IslandSceneBuildSession::_mounted() const
{
    const IslandSceneShellSession &s = *_deps.shell;
    return !_disposed && !s.isDisposed() && (s.isGameMounted() || s.isSceneWorldMounted());
}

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

void IslandSceneBuildSession::_bindSceneMutations(bool none)
{
    const std::shared_ptr<SceneMutationCoordinator> next = none ? nullptr : _config().mutationCoordinator;
    const std::shared_ptr<SceneMutationCoordinator> bound = _mutations.lock();
    if (next == bound && (_clearer != 0 || !next)) {
        return;
    }
    if (bound && _clearer != 0) {
        bound->removeTransientStateClearer(_clearer);
    }
    _clearer = 0;
    _mutations = next;
    if (next && !next->isDisposed()) {
        _clearer = next->addTransientStateClearer([this, alive = std::weak_ptr<bool>(_alive)] {
            if (!alive.expired()) {
                clearSceneMutationTransientState();
            }
        });
    }
}

int IslandSceneBuildSession::_conflictCount() const
{
    const std::shared_ptr<SceneMutationCoordinator> &mutations = _config().mutationCoordinator;
    return mutations ? mutations->conflictGeneration() : 0;
}

bool IslandSceneBuildSession::hasNewSceneMutationConflict(int before) const
{
    return _conflictCount() != before;
}

void IslandSceneBuildSession::clearBuildInteractionState()
{
    cancelUncommittedConstructionInput();
    const IslandSceneViewModelPtr &model = _config().viewModel;
    _build->clearForTransition(model ? model->islandId : QString());
    _selected.reset();
    _clearManualMoveState();
    if (_deps.clearVoiceRoomMove) {
        _deps.clearVoiceRoomMove();
    }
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
    if (!model || !shown || model->sceneVersion != shown->sceneVersion) {
        return false;
    }
    if (!s.isRouteVisible() || !s.isApplicationResumed() || _config().framesSuspended || !_config().buildMode) {
        return false;
    }
    if (!model->sceneTransformEditingAvailable()) {
        return false;
    }
    return !(s.isSceneWorldMounted() && (s.isSceneWorldContextLost() || s.sceneWorldFailureCode()));
}

// ---- Objects -------------------------------------------------------------------------------

std::optional<IslandSceneBuildSession::ManualObject>
IslandSceneBuildSession::_manualObject(const IslandSceneViewModel *model, const std::optional<SceneHitTarget> &target)
{
    if (!model || !target) {
        return std::nullopt;
    }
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
    case SceneObjectKind::voiceRoom: return std::nullopt;
    }
    return std::nullopt;
}

bool IslandSceneBuildSession::_draggable(const std::optional<SceneHitTarget> &target) const
{
    const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
    const auto object = _manualObject(model.get(), target);
    return object && !object->locked && object->transform;
}

bool IslandSceneBuildSession::_isWorldBuildPointValid(IslandSceneGridPoint point) const
{
    const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
    if (!model || !model->sceneWorld || !std::isfinite(point.x) || !std::isfinite(point.y) || point.x < 0
        || point.x >= 1 || point.y < 0 || point.y >= 1) {
        return false;
    }
    const int x = int(std::floor(point.x * SceneWorldProjection::gridSize));
    const int z = int(std::floor(point.y * SceneWorldProjection::gridSize));
    return model->sceneWorld->cellAt(x, z).isWalkable();
}

bool IslandSceneBuildSession::_validDragPoint(const SceneHitTarget &target, IslandSceneGridPoint point) const
{
    const IslandSceneShellSession &s = *_deps.shell;
    if (s.isSceneWorldMounted()) {
        return _isWorldBuildPointValid(point);
    }
    const VantrelIslandGamePtr &game = s.game();
    const IslandSceneViewModelPtr model = s.sceneModel();
    if (!s.isGameMounted() || !game || !model) {
        return false;
    }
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
        if (other.kind == target.kind && other.id == target.id) {
            continue;
        }
        const std::optional<QRectF> rect = game->boundsForTarget(other);
        if (rect && overlaps(core, collisionCore(*rect))) {
            return false;
        }
    }
    return true;
}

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

// ---- Construction previews ----------------------------------------------------------------

const std::shared_ptr<SceneWorldConstructionPreviewCoordinator> &IslandSceneBuildSession::previews()
{
    if (!_previews) {
        const std::weak_ptr<bool> alive = _alive;
        _previews = SceneWorldConstructionPreviewCoordinator::create(
            [this, alive]() -> std::optional<SceneWorldEditExportFence> {
                return alive.expired() ? std::nullopt : constructionFence();
            },
            [this, alive]() -> std::shared_ptr<SceneWorldNativeSession> {
                if (alive.expired() || !_deps.shell->isSceneWorldMounted()) {
                    return nullptr;
                }
                return _deps.shell->liveSceneWorld();
            },
            [this, alive] { return !alive.expired() && constructionInputActive(); });
    }
    return _previews;
}

std::optional<SceneWorldEditExportFence> IslandSceneBuildSession::constructionFence() const
{
    const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
    if (!constructionInputActive() || !model || !model->sceneWorld) {
        return std::nullopt;
    }
    const SceneWorldProjection &projection = *model->sceneWorld;
    SceneWorldEditExportFence fence;
    fence.islandId = model->islandId;
    fence.actorId = _config().currentUserId.value_or(QString());
    fence.sceneVersion = model->sceneVersion;
    fence.expectedPlanRevision = projection.planRevision();
    fence.contentHash = projection.contentHash();
    if (projection.visualSurface()) {
        fence.surfaceContentHash = projection.visualSurface()->contentHash;
    }
    fence.ownerRevision = _deps.shell->sceneWorldOwnerRevision();
    fence.surfaceGeneration = _deps.shell->sceneWorldGeneration();
    return fence;
}

QCoro::Task<std::optional<SceneWorldBusinessPreviewReceipt>>
IslandSceneBuildSession::previewPlacement(IslandScenePlaceableAsset asset, IslandSceneGridPoint point)
{
    const std::weak_ptr<bool> alive = _alive;
    const auto coordinator = previews();
    SceneWorldConstructionPreviewCoordinator::Build build = [asset, point](const SceneWorldEditExportFence &fence,
                                                                           std::int64_t n) {
        return sceneWorldPreviewForNew(asset, point, fence, n);
    };
    auto awaited = coordinator->preview(std::move(build));
    auto receipt = co_await std::move(awaited);
    if (!alive.expired() && receipt && receipt->state != SceneWorldBusinessPreviewState::stale) {
        _previewState = receipt->state;
        _changed();
    }
    co_return receipt;
}

QCoro::Task<std::optional<SceneWorldBusinessPreviewReceipt>>
IslandSceneBuildSession::previewUpdate(IslandSceneObjectUpdate update)
{
    const std::weak_ptr<bool> alive = _alive;
    const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
    const auto coordinator = previews();
    if (!model) {
        co_return std::nullopt;
    }
    SceneWorldConstructionPreviewCoordinator::Build build = [model, update](const SceneWorldEditExportFence &fence,
                                                                            std::int64_t n) {
        return sceneWorldPreviewForUpdate(*model, update, fence, n);
    };
    auto awaited = coordinator->preview(std::move(build));
    auto receipt = co_await std::move(awaited);
    if (!alive.expired() && receipt && receipt->state != SceneWorldBusinessPreviewState::stale) {
        _previewState = receipt->state;
        _changed();
    }
    co_return receipt;
}

void IslandSceneBuildSession::cancelPreview()
{
    if (_previewState) {
        _previewState.reset();
        _changed();
    }
    if (_previews) {
        auto cancelling = _previews->cancel();
        (void)cancelling;
    }
}

QCoro::Task<bool> IslandSceneBuildSession::commitPlacement(IslandScenePlaceableAsset asset, IslandSceneGridPoint point,
                                                           std::function<QCoro::Task<bool>(IslandScenePlacementRequest)> write)
{
    const std::weak_ptr<bool> alive = _alive;
    const std::int64_t version = _sceneVersion();
    const double rotation = asset.kind == IslandScenePlaceableKind::decoration ? 0.0 : 180.0;
    const auto coordinator = previews();
    SceneWorldConstructionPreviewCoordinator::Build build = [asset, point, rotation](const SceneWorldEditExportFence &fence,
                                                                                     std::int64_t n) {
        return sceneWorldPreviewForNew(asset, point, fence, n, rotation);
    };
    SceneWorldConstructionPreviewCoordinator::Write writer =
        [this, alive, asset, point, rotation, version, write](SceneWorldBusinessPreviewReceipt receipt) -> QCoro::Task<bool> {
        // The scene the preview was made against is the one the write claims.
        if (alive.expired() || _sceneVersion() != version || !write) {
            co_return false;
        }
        IslandScenePlacementRequest request{asset, point,
                                            ScenePublicationSource{version, receipt.fence.expectedPlanRevision}, rotation};
        auto awaited = write(std::move(request));
        const bool written = co_await std::move(awaited);
        co_return written;
    };
    auto awaited = coordinator->commit(std::move(build), std::move(writer));
    const bool written = co_await std::move(awaited);
    if (!alive.expired()) {
        _previewState.reset();
        _changed();
    }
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
    if (update.expectedSceneVersion
        && (*update.expectedSceneVersion != model->sceneVersion || update.expectedPlanRevision != fence->expectedPlanRevision
            || update.expectedContentHash != fence->contentHash)) {
        co_return false;
    }
    IslandSceneObjectUpdate fenced = update;
    fenced.expectedSceneVersion = model->sceneVersion;
    fenced.expectedPlanRevision = fence->expectedPlanRevision;
    fenced.expectedContentHash = fence->contentHash;
    fenced.sourceSceneVersion = model->sceneVersion;
    fenced.sourcePlanRevision = fence->expectedPlanRevision;
    const SceneObjectMutationCoordinator::Write onUpdate = _config().onUpdateObject;
    if (flagsOnly(fenced)) {
        auto awaited = _objects->update(onUpdate, std::move(fenced));
        const bool written = co_await std::move(awaited);
        co_return written;
    }
    const std::int64_t version = model->sceneVersion;
    const auto coordinator = previews();
    SceneWorldConstructionPreviewCoordinator::Build build = [model, fenced](const SceneWorldEditExportFence &f,
                                                                            std::int64_t n) {
        return sceneWorldPreviewForUpdate(*model, fenced, f, n);
    };
    SceneWorldConstructionPreviewCoordinator::Write writer = [this, alive, version, fenced,
                                                              onUpdate](SceneWorldBusinessPreviewReceipt) -> QCoro::Task<bool> {
        if (alive.expired() || _sceneVersion() != version) {
            co_return false;
        }
        auto awaited = _objects->update(onUpdate, fenced);
        const bool written = co_await std::move(awaited);
        co_return written;
    };
    auto awaited = coordinator->commit(std::move(build), std::move(writer));
    const bool written = co_await std::move(awaited);
    if (!alive.expired()) {
        _previewState.reset();
        _changed();
    }
    co_return written;
}

// ---- Picking -------------------------------------------------------------------------------

QCoro::Task<std::optional<SceneWorldSemanticTarget>> IslandSceneBuildSession::_pickWorld(QPointF position)
{
    auto awaited = _pickWorldOrWait(position);
    const WorldPick pick = co_await std::move(awaited);
    co_return pick.target;
}

QCoro::Task<IslandSceneBuildSession::WorldPick> IslandSceneBuildSession::_pickWorldOrWait(QPointF position)
{
    const std::weak_ptr<bool> alive = _alive;
    const std::shared_ptr<SceneWorldNativeSession> session = _deps.shell->liveSceneWorld();
    WorldPick pick;
    // A pick that came back stale because the view changed while it was out (the page draws
    // every preview's ghost as a new view) is asked again at once when that view has settled:
    // no further change may come to wait for.
    for (int asked = 0; asked < maxImmediatePicks; ++asked) {
        const int revision = session ? session->revision() : 0;
        auto awaited = _pickWorldOnce(position);
        pick = co_await std::move(awaited);
        if (alive.expired() || !pick.waiting || !session || session != _deps.shell->liveSceneWorld()
            || !session->anchorsAvailable() || session->revision() == revision) {
            break;
        }
    }
    co_return pick;
}

QCoro::Task<IslandSceneBuildSession::WorldPick> IslandSceneBuildSession::_pickWorldOnce(QPointF position)
{
    const std::weak_ptr<bool> alive = _alive;
    const std::optional<QSizeF> size = _deps.canvasSize ? _deps.canvasSize() : std::nullopt;
    const std::shared_ptr<SceneWorldNativeSession> session = _deps.shell->liveSceneWorld();
    if (!_deps.shell->isSceneWorldMounted() || !constructionInputActive() || !size || !session) {
        co_return WorldPick{};
    }
    const std::optional<QPointF> ndc = sceneWorldNdc(position, *size);
    if (!ndc) {
        co_return WorldPick{};
    }
    if (!session->anchorsAvailable()) {
        co_return WorldPick{std::nullopt, true};
    }
    const std::int64_t sequence = ++_worldPickSequence;
    const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
    const std::optional<QString> user = _config().currentUserId;
    auto awaited = session->raycastAtNdc(ndc->x(), ndc->y());
    const SceneWorldPickReceipt receipt = co_await std::move(awaited);
    if (alive.expired() || !constructionInputActive() || sequence != _worldPickSequence
        || session != _deps.shell->liveSceneWorld() || user != _config().currentUserId) {
        co_return WorldPick{};
    }
    const IslandSceneViewModelPtr now = _deps.shell->sceneModel();
    if (!now || !model || now->sceneVersion != model->sceneVersion || now->islandId != model->islandId
        || (now->sceneWorld ? now->sceneWorld->contentHash() : QString())
               != (model->sceneWorld ? model->sceneWorld->contentHash() : QString())) {
        co_return WorldPick{};
    }
    if (receipt.status == SceneWorldCommandStatus::stale) {
        co_return WorldPick{std::nullopt, true}; // the view moved meanwhile: ask again once settled
    }
    if (receipt.status != SceneWorldCommandStatus::completed) {
        co_return WorldPick{};
    }
    co_return WorldPick{receipt.value, false};
}

QCoro::Task<IslandSceneBuildSession::Pick> IslandSceneBuildSession::_pickPoint(QPointF position,
                                                                                std::function<void()> retry)
{
    const std::weak_ptr<bool> alive = _alive;
    const IslandSceneShellSession &s = *_deps.shell;
    if (s.isSceneWorldMounted()) {
        const std::shared_ptr<SceneWorldNativeSession> session = s.liveSceneWorld();
        auto awaited = _pickWorldOrWait(position);
        const WorldPick world = co_await std::move(awaited);
        if (alive.expired()) {
            co_return Pick{};
        }
        if (world.waiting) {
            // The page is between views: try again once it has settled on a new one.
            if (retry && session) {
                const int revision = session->revision();
                auto connection = std::make_shared<QMetaObject::Connection>();
                *connection = QObject::connect(
                    session.get(), &SceneWorldNativeSession::revisionChanged, session.get(),
                    [connection, retry, revision, weak = std::weak_ptr(session), alive](int now) {
                        const auto live = weak.lock();
                        if (!live || !live->anchorsAvailable() || now == revision) {
                            return;
                        }
                        QObject::disconnect(*connection);
                        if (!alive.expired()) {
                            retry();
                        }
                    });
            }
            co_return Pick{std::nullopt, true};
        }
        const std::optional<QPointF> cell = sceneWorldBuildPoint(world.target);
        if (!cell || !_isWorldBuildPointValid({cell->x(), cell->y()})) {
            co_return Pick{};
        }
        co_return Pick{IslandSceneGridPoint{cell->x(), cell->y()}, false};
    }
    const std::optional<QSizeF> size = _deps.canvasSize ? _deps.canvasSize() : std::nullopt;
    const std::optional<QPointF> local = sceneUnprojectLocal(position, size, _config().presentation);
    if (!local) {
        co_return Pick{};
    }
    co_return Pick{sceneGridPointFromLocal(size, *local), false};
}

QCoro::Task<std::optional<SceneHitTarget>> IslandSceneBuildSession::_hitObject(QPointF position)
{
    const std::weak_ptr<bool> alive = _alive;
    if (_deps.shell->isSceneWorldMounted()) {
        auto awaited = _pickWorld(position);
        const std::optional<SceneWorldSemanticTarget> target = co_await std::move(awaited);
        if (alive.expired()) {
            co_return std::nullopt;
        }
        const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
        co_return hitTargetOfWorld(model.get(), target);
    }
    const std::optional<QSizeF> size = _deps.canvasSize ? _deps.canvasSize() : std::nullopt;
    const std::optional<QPointF> local = sceneUnprojectLocal(position, size, _config().presentation);
    const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
    if (!local || !model) {
        co_return std::nullopt;
    }
    co_return buildSceneHitTargetAt(*local, size, *model);
}

// ---- Placement -----------------------------------------------------------------------------

void IslandSceneBuildSession::pointerHover(QPointF position)
{
    const bool movingRoom = _deps.movingVoiceRoomId && _deps.movingVoiceRoomId();
    if (touchEditPending() || !constructionInputActive() || (!_build->placementAsset() && !movingRoom)) {
        return;
    }
    _pendingHover = position;
    _startHoverPump();
}

void IslandSceneBuildSession::_startHoverPump()
{
    if (_hoverPumpRunning) {
        return;
    }
    _hoverPumpRunning = true;
    auto pump = _hoverPump();
    (void)pump;
}

QCoro::Task<void> IslandSceneBuildSession::_hoverPump()
{
    const std::weak_ptr<bool> alive = _alive;
    while (!alive.expired() && _pendingHover) {
        const QPointF position = *std::exchange(_pendingHover, std::nullopt);
        QCoro::Task<void> resolving = _resolvePlacementPoint(position);
        auto outcome = co_await async::attempt(std::move(resolving));
        if (alive.expired() || outcome.failed()) {
            break;
        }
    }
    if (!alive.expired()) {
        _hoverPumpRunning = false;
    }
}

QCoro::Task<void> IslandSceneBuildSession::_resolvePlacementPoint(QPointF position)
{
    const std::weak_ptr<bool> alive = _alive;
    const std::int64_t sequence = ++_hoverSequence;
    const std::optional<IslandScenePlaceableAsset> asset = _build->placementAsset();
    const bool movingRoom = _deps.movingVoiceRoomId && _deps.movingVoiceRoomId();
    if (!constructionInputActive() || (!asset && !movingRoom)) {
        co_return;
    }
    const std::int64_t epoch = _epoch;
    const std::optional<QString> user = _config().currentUserId;
    const std::int64_t version = _sceneVersion();
    std::function<void()> retry = [this, alive, position] {
        if (!alive.expired()) {
            pointerHover(position);
        }
    };
    QCoro::Task<Pick> picking = _pickPoint(position, std::move(retry));
    const Pick pick = co_await std::move(picking);
    if (alive.expired() || !constructionInputActive() || epoch != _epoch || user != _config().currentUserId
        || version != _sceneVersion() || sequence != _hoverSequence || pick.waiting) {
        co_return;
    }
    _build->updatePlacementPoint(pick.point);
    if (!pick.point) {
        cancelPreview();
        co_return;
    }
    if (const std::optional<IslandScenePlaceableAsset> chosen = _build->placementAsset()) {
        auto previewing = previewPlacement(*chosen, *pick.point);
        (void)co_await std::move(previewing);
    } else if (const std::optional<QString> room = _deps.movingVoiceRoomId ? _deps.movingVoiceRoomId() : std::nullopt) {
        // The room's ghost follows the pointer; the next hover need not wait for this answer.
        IslandSceneObjectUpdate update;
        update.kind = SceneObjectKind::voiceRoom;
        update.id = *room;
        update.position = *pick.point;
        auto previewing = previewUpdate(std::move(update));
        (void)previewing;
    }
}

QCoro::Task<void> IslandSceneBuildSession::_placeSelectedAsset(IslandScenePlaceableAsset asset, QPointF position)
{
    const std::weak_ptr<bool> alive = _alive;
    if (!constructionInputActive() || _build->placing()) {
        co_return;
    }
    const std::int64_t epoch = _epoch;
    const std::optional<QString> user = _config().currentUserId;
    const std::int64_t version = _sceneVersion();
    QCoro::Task<Pick> picking = _pickPoint(position, std::function<void()>());
    const Pick pick = co_await std::move(picking);
    if (alive.expired() || !constructionInputActive() || epoch != _epoch || user != _config().currentUserId
        || version != _sceneVersion()) {
        co_return;
    }
    if (!pick.point) {
        _build->showPlacementError(QString::fromUtf8(SceneBuildInteractionCoordinator::outsideIslandText));
        co_return;
    }
    auto placing = placeAssetAtPoint(std::move(asset), *pick.point);
    co_await std::move(placing);
}

QCoro::Task<void> IslandSceneBuildSession::placeAssetAtPoint(IslandScenePlaceableAsset asset, IslandSceneGridPoint point)
{
    const std::weak_ptr<bool> alive = _alive;
    if (!constructionInputActive()) {
        co_return;
    }
    if (asset.kind == IslandScenePlaceableKind::voiceRoom) {
        _cancelObjectDrag();
    }
    const std::shared_ptr<SceneMutationCoordinator> mutations = _config().mutationCoordinator;
    const int conflicts = mutations ? mutations->conflictGeneration() : 0;
    const std::int64_t epoch = _epoch;
    const auto commitWith = [this, alive, asset, point](std::function<QCoro::Task<bool>(IslandScenePlacementRequest)> write)
        -> std::function<QCoro::Task<bool>()> {
        return [this, alive, asset, point, write]() -> QCoro::Task<bool> {
            if (alive.expired()) {
                co_return false;
            }
            auto awaited = commitPlacement(asset, point, write);
            const bool written = co_await std::move(awaited);
            co_return written;
        };
    };
    SceneBuildInteractionCoordinator::Writes writes;
    writes.building = commitWith(_config().onPlaceBuilding);
    writes.decoration = commitWith(_config().onPlaceDecoration);
    writes.voiceRoom = [this, alive, asset, point, epoch]() -> QCoro::Task<std::optional<bool>> {
        if (alive.expired() || !_deps.askVoiceRoom) {
            co_return std::nullopt;
        }
        const std::optional<IslandSceneVoiceRoomConfig> config =
            _deps.askVoiceRoom(asset.assetKey == QLatin1String("voice-room-screening"));
        if (!config) {
            co_return std::nullopt;
        }
        if (alive.expired() || !constructionInputActive() || epoch != _epoch) {
            co_return false;
        }
        const auto place = _config().onPlaceVoiceRoom;
        std::function<QCoro::Task<bool>(IslandScenePlacementRequest)> write =
            [place, config](IslandScenePlacementRequest request) -> QCoro::Task<bool> {
            if (!place) {
                co_return false;
            }
            auto awaited = place(std::move(request), *config);
            const bool placed = co_await std::move(awaited);
            co_return placed;
        };
        auto awaited = commitPlacement(asset, point, write);
        const bool written = co_await std::move(awaited);
        co_return written;
    };
    const std::function<void()> placed = [this, alive] {
        if (!alive.expired()) {
            if (const auto &clear = _config().onClearPlacementAsset) {
                clear();
            }
        }
    };
    auto placing = _build->placeAtPoint(asset, std::move(writes), placed);
    co_await std::move(placing);
    if (alive.expired()) {
        co_return;
    }
    const std::shared_ptr<SceneMutationCoordinator> now = _config().mutationCoordinator;
    if (now && now == mutations && now->conflictGeneration() != conflicts && _deps.reportFailure) {
        _deps.reportFailure(QString::fromUtf8(placementConflictText));
    }
}

void IslandSceneBuildSession::clearPlacement()
{
    cancelUncommittedConstructionInput();
    cancelPreview();
    _build->clearPlacement();
    if (const auto &clear = _config().onClearPlacementAsset) {
        clear();
    }
}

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
    if (_drag || _selected) {
        selectSceneObject(std::nullopt);
        return true;
    }
    return false;
}

void IslandSceneBuildSession::cancelUncommittedConstructionInput()
{
    ++_epoch;
    _cancelTouchInput();
    _pendingHover.reset();
    cancelPreview();
    _cancelObjectDrag();
}

void IslandSceneBuildSession::configUpdated(const IslandSceneShellConfig &previous)
{
    const IslandSceneShellConfig &config = _config();
    const QString island = config.viewModel ? config.viewModel->islandId : QString();
    const QString before = previous.viewModel ? previous.viewModel->islandId : QString();
    if (config.currentUserId != previous.currentUserId) {
        cancelUncommittedConstructionInput();
    }
    if (config.mutationCoordinator != previous.mutationCoordinator) {
        _bindSceneMutations();
    }
    if (island != before || config.buildMode != previous.buildMode) {
        clearBuildInteractionState();
        return;
    }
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
        if (!constructionInputActive() || !object || object->locked || !object->transform
            || !samePoint(object->position, _drag->originPoint())) {
            _cancelObjectDrag();
        }
    }
    _publishTouchDismissal();
    if (_touchFence && !_touchFencePasses()) {
        cancelUncommittedConstructionInput();
    }
}

// ---- Mouse press and drag ------------------------------------------------------------------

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
    if (!_mounted() || (_deps.shell->isSceneWorldMounted() && !constructionInputActive())) {
        return;
    }
    if (_activeKind && *_activeKind != kind) {
        cancelUncommittedConstructionInput();
    }
    if (_activePointer && *_activePointer != pointer) {
        return;
    }
    auto pressing = _press(pointer, kind, position);
    (void)pressing;
}

QCoro::Task<void> IslandSceneBuildSession::_press(int pointer, SceneWorldPointerKind kind, QPointF position)
{
    const std::weak_ptr<bool> alive = _alive;
    _activePointer = pointer;
    _activeKind = kind;
    _releasedPointer.reset();
    const std::int64_t press = ++_pressGeneration;
    if (const auto &activity = _config().onDirectActivity) {
        activity();
    }
    if (!_config().buildMode || (_drag && _drag->pointer() != pointer)) {
        co_return;
    }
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
    _hitTestPending = true;
    auto awaited = _hitObject(position);
    const std::optional<SceneHitTarget> target = co_await std::move(awaited);
    if (alive.expired() || !_mounted() || (_deps.shell->isSceneWorldMounted() && !constructionInputActive())
        || press != _pressGeneration || !(_activePointer == pointer || _releasedPointer == pointer)
        || _activeKind != kind) {
        co_return;
    }
    _hitTestPending = false;
    const bool released = _releasedPointer == pointer;
    const std::optional<QPointF> buffered = std::exchange(_bufferedMove, std::nullopt);
    selectSceneObject(target);
    if (released) {
        _activePointer.reset();
        _activeKind.reset();
        _releasedPointer.reset();
        co_return;
    }
    _activePointer = pointer;
    _activeKind = kind;
    if (target) {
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
    if (target.kind == SceneObjectKind::voiceRoom || _objects->inFlight() > 0 || !object || object->locked
        || !object->transform) {
        _drag.reset();
        return;
    }
    ++_dragGeneration;
    _drag.emplace(pointer, target, position, object->position, kind == SceneWorldPointerKind::mouse);
}

void IslandSceneBuildSession::pointerMove(int pointer, SceneWorldPointerKind kind, QPointF position)
{
    _lastMove = Move{pointer, kind, position};
    _pendingMove = Move{pointer, kind, position};
    _startMovePump();
}

void IslandSceneBuildSession::_startMovePump()
{
    if (_movePumpRunning) {
        return;
    }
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
        auto outcome = co_await async::attempt(std::move(processing));
        if (alive.expired() || outcome.failed()) {
            break;
        }
    }
    if (alive.expired()) {
        co_return;
    }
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
    const std::int64_t generation = _dragGeneration;
    const std::int64_t sequence = ++_moveSequence;
    const SceneHitTarget target = _drag->target();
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
    const bool valid = pick.point && _validDragPoint(target, *pick.point);
    if (!_drag->update(position, pick.point, valid)) {
        co_return;
    }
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
            auto previewing = previewUpdate(std::move(update));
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
        pointerMove(pointer, kind, position);
        _lastMove.reset();
    }
    if (_movePumpRunning) {
        _deferredRelease = Move{pointer, kind, position};
        co_return;
    }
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
    const SceneObjectDragSession drag = *std::exchange(_drag, std::nullopt);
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
    ++_pressGeneration;
    ++_worldPickSequence;
    _dragPosition(std::nullopt);
    _activePointer.reset();
    _activeKind.reset();
    const std::shared_ptr<SceneWorldNativeSession> world = _deps.shell->liveSceneWorld();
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
    if (_deps.shell->isGameMounted() && !_deps.shell->isDisposed()) {
        (void)_deps.shell->clearObjectDragPreview();
    }
    _changed();
}

// ---- Touch ---------------------------------------------------------------------------------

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
    const std::optional<std::int64_t> plan =
        model->sceneWorld ? std::optional<std::int64_t>(model->sceneWorld->planRevision()) : std::nullopt;
    const std::optional<QString> hash =
        model->sceneWorld ? std::optional<QString>(model->sceneWorld->contentHash()) : std::nullopt;
    return plan == f.planRevision && hash == f.contentHash;
}

void IslandSceneBuildSession::touchDown(int pointer, QPointF position)
{
    if (!constructionInputActive() || _confirmation.confirming()) {
        return;
    }
    if (touchEditPending() && _touchPointer != pointer) {
        return; // a staged edit waits for its confirmation row
    }
    if (_touchPointer && *_touchPointer != pointer) {
        cancelUncommittedConstructionInput();
        return;
    }
    if (_multiTouch || _activeTouches.size() >= 2) {
        return; // no new touch until every finger is up
    }
    _cancelTouchInput();
    _cancelObjectDrag();
    const std::int64_t generation = _touchGeneration;
    _touchPointer = pointer;
    _touchOrigin = position;
    _touchPending = position;
    const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
    _touchFence = TouchFence{_config().currentUserId, _epoch, _deps.shell->sceneWorldGeneration(),
                             _deps.shell->sceneWorldOwnerRevision(), model ? model->islandId : QString(), model ? model->sceneVersion : -1,
                             model && model->sceneWorld ? std::optional(model->sceneWorld->planRevision()) : std::nullopt,
                             model && model->sceneWorld ? std::optional(model->sceneWorld->contentHash()) : std::nullopt};
    _touchAsset = _build->placementAsset();
    if (const auto &activity = _config().onDirectActivity) {
        activity();
    }
    _touchHitPending = !_touchAsset;
    _touchLiftDue = false;
    if (!_touchAsset) {
        // What the finger holds; it is selected unless the lift came first.
        const std::weak_ptr<bool> alive = _alive;
        auto hitting = [](IslandSceneBuildSession *self, std::weak_ptr<bool> alive, std::int64_t generation,
                          QPointF position) -> QCoro::Task<void> {
            auto awaited = self->_hitObject(position);
            const std::optional<SceneHitTarget> target = co_await std::move(awaited);
            if (alive.expired() || generation != self->_touchGeneration) {
                co_return;
            }
            self->_touchHitPending = false;
            self->_touchTarget = target;
            if (target && !self->_lifted) {
                self->selectSceneObject(target); // ends a mouse drag only; the touch goes on
            }
            if (self->_touchLiftDue && self->_touchPointer) {
                self->_liftTouch(generation, *self->_touchPointer);
            }
        }(this, alive, generation, position);
        (void)hitting;
    }
    _liftTimer = _deps.scheduler->after(touchLift, [this, generation, pointer] { _liftTouch(generation, pointer); });
}

void IslandSceneBuildSession::_liftTouch(std::int64_t generation, int pointer)
{
    if (generation != _touchGeneration || _touchReleased || _touchPointer != pointer || !_touchFencePasses()) {
        return;
    }
    if (_touchHitPending) {
        _touchLiftDue = true; // the hold is over; what it holds is not known yet
        return;
    }
    if (!_touchAsset && !_draggable(_touchTarget)) {
        return;
    }
    _lifted = true;
    _publishTouchDismissal();
    _changed();
    _startTouchPump();
}

void IslandSceneBuildSession::touchMove(int pointer, QPointF position)
{
    if (_touchPointer != pointer) {
        return;
    }
    if (!_lifted && QLineF(position, _touchOrigin).length() > touchLiftSlop) {
        // Not a hold: the finger pans.
        _cancelTouchInput();
        return;
    }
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
    if (_touchPumpRunning || !_touchPending) {
        return;
    }
    _touchPumpRunning = true;
    auto pump = _touchPump(_touchGeneration);
    (void)pump;
}

QCoro::Task<void> IslandSceneBuildSession::_touchPump(std::int64_t generation)
{
    const std::weak_ptr<bool> alive = _alive;
    while (!alive.expired() && generation == _touchGeneration && _touchPending) {
        const QPointF finger = *std::exchange(_touchPending, std::nullopt);
        const bool differs = !_touchLastPreviewed || *_touchLastPreviewed != finger;
        _touchLastPreviewed = finger;
        if (_touchReleased || differs) {
            _dragPosition(_touchReleased ? std::nullopt : std::optional<QPointF>(finger));
        }
        // Above the finger, so the finger does not hide where the object goes.
        const QPointF at(finger.x(), finger.y() - touchPreviewLift);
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
        _touchPickWaiting = pick.waiting;
        _stagedPoint = pick.point;
        const bool valid =
            pick.point && (!_touchTarget || _touchAsset || _validDragPoint(*_touchTarget, *pick.point))
            && (!_deps.shell->isSceneWorldMounted() || _isWorldBuildPointValid(*pick.point));
        _touchPreviewPosition = at;
        _changed();
        if (!valid) {
            _stagedPoint.reset();
            if (!pick.waiting) {
                cancelPreview();
            }
            continue;
        }
        std::optional<SceneWorldBusinessPreviewReceipt> receipt;
        if (_touchAsset) {
            _build->updatePlacementPoint(*pick.point);
            auto previewing = previewPlacement(*_touchAsset, *pick.point);
            receipt = co_await std::move(previewing);
        } else if (_touchTarget) {
            IslandSceneObjectUpdate update;
            update.kind = _touchTarget->kind;
            update.id = _touchTarget->id;
            update.position = *pick.point;
            if (_deps.shell->isGameMounted()) {
                (void)_deps.shell->setObjectDragPreview({*_touchTarget, pick.point->x, pick.point->y, true});
            }
            auto previewing = previewUpdate(std::move(update));
            receipt = co_await std::move(previewing);
        }
        if (alive.expired() || generation != _touchGeneration) {
            break;
        }
        if (!receipt || receipt->state != SceneWorldBusinessPreviewState::ready) {
            _stagedPoint.reset();
        }
    }
    if (alive.expired()) {
        co_return;
    }
    _touchPumpRunning = false;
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
    if (!_touchFencePasses()) {
        cancelUncommittedConstructionInput();
        return;
    }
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
    const std::optional<ManualObject> object = _manualObject(model.get(), target);
    const std::weak_ptr<bool> alive = _alive;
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
        if (!written && !alive.expired() && _mounted() && _deps.reportFailure) {
            _deps.reportFailure(QString::fromUtf8(touchNotSavedText));
        }
    };
    SceneInputConfirmation::Check check = [this, alive, asset, target, point, object] {
        if (alive.expired() || !_touchFencePasses()) {
            return false;
        }
        if (!target || asset) {
            return asset.has_value();
        }
        const IslandSceneViewModelPtr now = _deps.shell->sceneModel();
        const auto current = _manualObject(now.get(), target);
        return _draggable(target) && _validDragPoint(*target, point) && current && object
               && current->position == object->position;
    };
    _confirmation.stage(std::move(action), std::move(check));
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
    _changed();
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

void IslandSceneBuildSession::_cancelTouchInput()
{
    const bool active = touchEditPending() || _touchPointer;
    const IslandSceneShellSession &s = *_deps.shell;
    if (_disposed || s.isDisposed() || !s.isRouteVisible() || !s.isApplicationResumed()) {
        // Hidden or in the background, the releases of the fingers down may never arrive.
        _activeTouches.clear();
        _multiTouch = false;
    }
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
        _multiTouch = true;
        if (_config().buildMode) {
            cancelUncommittedConstructionInput();
        }
    }
}

void IslandSceneBuildSession::observePointerUp(int pointer)
{
    _activeTouches.remove(pointer);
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
    if (!_lastMove || !_drag || !_drag->moved() || _drag->pointer() != _lastMove->pointer
        || _activePointer != _lastMove->pointer || _releasedPointer == _lastMove->pointer) {
        return;
    }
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
        _lockReported = held;
        if (const auto &lock = _config().onLockConstructionInput) {
            lock(held);
        }
    }
    if (_disposed) {
        return;
    }
    const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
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
