// IslandSceneBuildSession: placing the palette's selected asset: the hover preview and the drop.

#include "features/island_scene/build/island_scene_build_session.h"

#include "base/async/outcome.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/island_scene/shell/island_scene_shell_session.h"

// Turns pointer positions over the scene into a preview of what is being placed, and a drop into a
// write. Hovers go through a pump that resolves one position at a time: a pick finds the grid
// point, then a preview is asked for the chosen asset or, without one, for the voice room being
// moved. A drop is picked once, and placeAssetAtPoint hands _build the writes, which come back
// through commitPlacement. The member coroutines hold a weak _alive and test it after each wait
// before they touch the session again.
void IslandSceneBuildSession::pointerHover(QPointF position)
{
    const bool movingRoom = _deps.movingVoiceRoomId && _deps.movingVoiceRoomId();
    if (touchEditPending() || !constructionInputActive() || (!_build->placementAsset() && !movingRoom)) {
        return;
    }
    // Only the newest position is kept. If A is being resolved while B and then C arrive, B is
    // overwritten and C is resolved next.
    _pendingHover = position;
    _startHoverPump();
}

void IslandSceneBuildSession::_startHoverPump()
{
    // A running pump finds the new _pendingHover when its loop comes round, so a second one would
    // only resolve positions in parallel.
    if (_hoverPumpRunning) {
        return;
    }
    // Set before the call, because a QCoro task runs at once up to its first suspension. Dropping
    // the task object afterwards does not stop the coroutine.
    _hoverPumpRunning = true;
    auto pump = _hoverPump();
    (void)pump;
}

QCoro::Task<void> IslandSceneBuildSession::_hoverPump()
{
    const std::weak_ptr<bool> alive = _alive;
    while (!alive.expired() && _pendingHover) {
        // Emptying the slot before the wait lets the loop tell a position that arrived meanwhile
        // from the one it has already taken.
        const QPointF position = *std::exchange(_pendingHover, std::nullopt);
        QCoro::Task<void> resolving = _resolvePlacementPoint(position);
        auto outcome = co_await async::attempt(std::move(resolving));
        // A failure ends this run without being rethrown. The flag is cleared below, so the next
        // hover starts a new pump.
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
    // Each call takes a new number. An answer whose number is no longer the latest is dropped
    // after the pick.
    const std::int64_t sequence = ++_hoverSequence;
    const std::optional<IslandScenePlaceableAsset> asset = _build->placementAsset();
    const bool movingRoom = _deps.movingVoiceRoomId && _deps.movingVoiceRoomId();
    // Checked again although pointerHover did so, since the position may have waited in the pump
    // while the asset was cleared or input ended.
    if (!constructionInputActive() || (!asset && !movingRoom)) {
        co_return;
    }
    // Taken before the pick and compared after it, so a point found for an earlier state is not
    // used.
    const PickFence fence = _pickFence();
    // Goes back through pointerHover rather than resolving directly, so its conditions are tested
    // again and the position takes its turn in the pump.
    std::function<void()> retry = [this, alive, position] {
        if (!alive.expired()) {
            pointerHover(position);
        }
    };
    QCoro::Task<Pick> picking = _pickPoint(position, std::move(retry));
    const Pick pick = co_await std::move(picking);
    // A waiting pick leaves the current preview standing; it is no miss, and the retry asks again.
    if (alive.expired() || !_pickFenceHolds(fence) || sequence != _hoverSequence || pick.waiting) {
        co_return;
    }
    _build->updatePlacementPoint(pick.point);
    if (!pick.point) {
        cancelPreview();
        co_return;
    }
    // Read again, because the selection may have changed during the pick. An asset takes
    // precedence over a room being moved. Waiting for its preview also holds the pump, so hovers
    // in the meantime collapse into the newest one.
    if (const std::optional<IslandScenePlaceableAsset> chosen = _build->placementAsset()) {
        auto previewing = previewPlacement(*chosen, *pick.point, position);
        (void)co_await std::move(previewing);
    } else if (const std::optional<QString> room = _deps.movingVoiceRoomId ? _deps.movingVoiceRoomId() : std::nullopt) {
        // The room's ghost follows the pointer; the next hover need not wait for this answer.
        IslandSceneObjectUpdate update;
        update.kind = SceneObjectKind::voiceRoom;
        update.id = *room;
        update.position = *pick.point;
        auto previewing = previewUpdate(std::move(update), position);
        (void)previewing;
    }
}

QCoro::Task<void> IslandSceneBuildSession::_placeSelectedAsset(IslandScenePlaceableAsset asset, QPointF position)
{
    const std::weak_ptr<bool> alive = _alive;
    if (!constructionInputActive() || _build->placing()) {
        co_return;
    }
    const PickFence fence = _pickFence();
    // The empty retry means a drop is picked this once and is not repeated later by itself.
    QCoro::Task<Pick> picking = _pickPoint(position, std::function<void()>());
    const Pick pick = co_await std::move(picking);
    if (alive.expired() || !_pickFenceHolds(fence)) {
        co_return;
    }
    if (!pick.point) {
        _build->showPlacementError(QString::fromUtf8(SceneBuildInteractionCoordinator::outsideIslandText));
        co_return;
    }
    auto placing = placeAssetAtPoint(std::move(asset), *pick.point);
    co_await std::move(placing);
}

// Shared by the drop and by a confirmed touch edit. It prepares one write for each kind of asset,
// lets _build run the placement, and afterwards reports a conflict that arose on the way.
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
    // Compared after the placement: 3 before and 4 after means a conflict was recorded in between
    // and is reported. Without a coordinator the 0 is never compared.
    const int conflicts = mutations ? mutations->conflictGeneration() : 0;
    const std::int64_t epoch = _epoch;
    // Binds a configured callback to this asset and point, giving a write without arguments that
    // still goes through commitPlacement. The inner lambda is a coroutine whose captures live in
    // the closure, so the closure must outlive its run.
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
    // Three answers: no value when nothing could be asked or the question was dismissed, false
    // when the state changed or the write failed, true when the room was written.
    writes.voiceRoom = [this, alive, asset, point, epoch]() -> QCoro::Task<std::optional<bool>> {
        if (alive.expired() || !_deps.askVoiceRoom) {
            co_return std::nullopt;
        }
        const std::optional<IslandSceneVoiceRoomConfig> config =
            _deps.askVoiceRoom(asset.assetKey == QLatin1String("voice-room-screening"));
        if (!config) {
            co_return std::nullopt;
        }
        // The session, construction input or epoch may have changed while the question was open.
        // The answer then belongs to an earlier state and nothing is written.
        if (alive.expired() || !constructionInputActive() || epoch != _epoch) {
            co_return false;
        }
        // A copy, so the write below does not depend on the configuration staying as it is.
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
    // Generations are only comparable within one coordinator; if it was replaced during the
    // placement, nothing is reported.
    if (now && now == mutations && now->conflictGeneration() != conflicts && _deps.reportFailure) {
        _deps.reportFailure(QString::fromUtf8(placementConflictText));
    }
}

void IslandSceneBuildSession::clearPlacement()
{
    // Input and preview are ended first, then the selection is dropped in _build, and the owner is
    // told last, when the session holds no placement any more.
    cancelUncommittedConstructionInput();
    cancelPreview();
    _build->clearPlacement();
    if (const auto &clear = _config().onClearPlacementAsset) {
        clear();
    }
}
