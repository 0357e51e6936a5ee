// IslandSceneBuildSession: picking: what lies under a point, on the scene world or the game.

#include "features/island_scene/build/island_scene_build_session.h"

#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene/interaction/scene_game_picking.h"
#include "features/island_scene/interaction/scene_world_binding_kind.h"
#include "features/island_scene/shell/island_scene_shell_session.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"

namespace {

// How often one pick is asked at once when each answer came back stale under a view that had
// already settled again.
constexpr int maxImmediatePicks = 3;

// Finds the object or build point under a canvas position, by an asynchronous raycast on the scene
// world or by local geometry on the game. World picks go through _pickWorldOnce, which separates a
// hit, a miss and a view that is still changing; _pickWorldOrWait repeats the last case a few
// times, and _pickPoint can arrange a later retry. An answer is dropped as a miss if the session,
// user, scene or a newer pick has overtaken it, so callers must tell a miss from waiting.
std::optional<SceneHitTarget> hitTargetOfWorld(const IslandSceneViewModel *model,
                                               const std::optional<SceneWorldSemanticTarget> &target)
{
    const auto *object = target ? std::get_if<SceneWorldObjectTarget>(&*target) : nullptr;
    if (!object || !model || !model->sceneWorld) {
        return std::nullopt;
    }
    for (const SceneWorldPlacement &placement : model->sceneWorld->placements()) {
        // The raycast names a placement by its business identity, while the build code works with
        // the kind and id of its binding. A match whose binding type has no object kind is passed
        // over and the search goes on.
        if (placement.binding && placement.businessIdentity() == object->objectId) {
            if (const auto kind = sceneObjectKindOfBinding(placement.binding->targetType)) {
                return SceneHitTarget{*kind, placement.binding->targetId};
            }
        }
    }
    return std::nullopt;
}

} // namespace

// Drops the waiting flag, so for _hitObject a page between views looks the same as a point with
// nothing under it.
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
        // Read before asking, to show afterwards whether the view changed meanwhile. Asked at
        // revision 7 and stale at 8 with anchors available, the pick is repeated at once; still at
        // 7, the loop ends and the caller is told to wait for the change.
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
    // These cases are plain misses and not waiting, so no retry is set up for them.
    if (!_deps.shell->isSceneWorldMounted() || !constructionInputActive() || !size || !session) {
        co_return WorldPick{};
    }
    const std::optional<QPointF> ndc = sceneWorldNdc(position, *size);
    if (!ndc) {
        co_return WorldPick{};
    }
    // Without anchors the page is between views; the raycast is skipped and the caller is told to
    // wait.
    if (!session->anchorsAvailable()) {
        co_return WorldPick{std::nullopt, true};
    }
    // The newest pick wins. If pick 6 starts while pick 5 is out, the answer to 5 is returned as a
    // miss. _cancelObjectDrag raises the same counter to discard a pick.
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
    // The hit was made against the scene as it was when asked. A changed version, island or
    // content hash means the target might name something that has since moved or gone.
    if (!now || !model || now->sceneVersion != model->sceneVersion || now->islandId != model->islandId
        || (now->sceneWorld ? now->sceneWorld->contentHash() : QString())
               != (model->sceneWorld ? model->sceneWorld->contentHash() : QString())) {
        co_return WorldPick{};
    }
    if (receipt.status == SceneWorldCommandStatus::stale) {
        co_return WorldPick{std::nullopt, true}; // the view moved meanwhile: ask again once settled
    }
    // Any other status is a miss, because waiting for a new view would not help a command that
    // failed for a different reason.
    if (receipt.status != SceneWorldCommandStatus::completed) {
        co_return WorldPick{};
    }
    co_return WorldPick{receipt.value, false};
}

// Taken before a pick is awaited and compared by _pickFenceHolds afterwards, so that a point
// picked for one user or scene version is not applied to another.
IslandSceneBuildSession::PickFence IslandSceneBuildSession::_pickFence() const
{
    return PickFence{_epoch, _config().currentUserId, _sceneVersion()};
}

bool IslandSceneBuildSession::_pickFenceHolds(const PickFence &fence) const
{
    return constructionInputActive() && fence.epoch == _epoch && fence.user == _config().currentUserId
           && fence.sceneVersion == _sceneVersion();
}

// Returns a point, an empty pick where nothing can be built, or a waiting pick when the page could
// not answer yet. The retry is used just for the last case, and callers that pass an empty
// function must ask again themselves.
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
                // Shared because the lambda must disconnect itself, yet the connection exists only
                // after the lambda has been handed to connect.
                auto connection = std::make_shared<QMetaObject::Connection>();
                *connection = QObject::connect(
                    session.get(), &SceneWorldNativeSession::revisionChanged, session.get(),
                    [connection, retry, revision, weak = std::weak_ptr(session), alive](int now) {
                        // Held weakly: a strong pointer inside a connection owned by the session
                        // would keep the session alive through itself.
                        const auto live = weak.lock();
                        // Signals are ignored until the view is usable and really new. From
                        // revision 7, a change to 8 without anchors is skipped, and a change to 9
                        // with anchors triggers the retry.
                        if (!live || !live->anchorsAvailable() || now == revision) {
                            return;
                        }
                        // Disconnected before the retry, which runs once; the retry may lead to
                        // another pick that sets up its own connection.
                        QObject::disconnect(*connection);
                        // The world session can outlive the build session, whose state the retry
                        // uses.
                        if (!alive.expired()) {
                            retry();
                        }
                    });
            }
            co_return Pick{std::nullopt, true};
        }
        const std::optional<QPointF> cell = sceneWorldBuildPoint(world.target);
        // A hit that gives no build point, or one outside the valid area, becomes an empty pick,
        // which the drag treats as an invalid position.
        if (!cell || !_isWorldBuildPointValid({cell->x(), cell->y()})) {
            co_return Pick{};
        }
        co_return Pick{IslandSceneGridPoint{cell->x(), cell->y()}, false};
    }
    const std::optional<QSizeF> size = _deps.canvasSize ? _deps.canvasSize() : std::nullopt;
    // The game is picked by geometry alone, so this branch answers without suspending, is never
    // waiting and does not use the retry.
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
        // Read after the await, so the hit is resolved against the current model and not one
        // replaced during the raycast.
        const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
        co_return hitTargetOfWorld(model.get(), target);
    }
    const std::optional<QSizeF> size = _deps.canvasSize ? _deps.canvasSize() : std::nullopt;
    const std::optional<QPointF> local = sceneUnprojectLocal(position, size, _config().presentation);
    const IslandSceneViewModelPtr model = _deps.shell->sceneModel();
    if (!local || !model) {
        co_return std::nullopt;
    }
    // Takes the unprojected local position, not the canvas position, as the game's objects are
    // tested in local space.
    co_return buildSceneHitTargetAt(*local, size, *model);
}
