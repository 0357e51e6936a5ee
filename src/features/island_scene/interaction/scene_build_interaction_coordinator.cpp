/*
 * Runs build mode's writes as coroutines and turns their results into state the view can read. A
 * placement takes a generation number, awaits the write that fits the asset's kind, and applies
 * the result only if that generation and island still hold. Arming another asset or moving to
 * another island raises the generation, so the older result is dropped, though placing() stays
 * true until that write has ended. Object updates use no generation; they refuse a second update
 * while one runs.
 */
#include "features/island_scene/interaction/scene_build_interaction_coordinator.h"

#include "base/async/outcome.h"
#include "features/island_scene/interaction/island_scene_build_commands.h"

namespace {

// Takes the callable by value so that it lives in this coroutine's frame: a lambda coroutine's
// captures belong to the closure, which must outlast the suspension. An unset write counts as not
// placed.
QCoro::Task<bool> kindWrite(std::function<QCoro::Task<bool>()> write)
{
    if (!write) {
        co_return false;
    }
    auto awaited = write();
    auto result = co_await std::move(awaited);
    co_return result;
}

// Keeps three results apart: true for placed, false for not placed, empty for dismissed. An unset
// write gives false, so it ends in a message and not as a silent dismissal.
QCoro::Task<std::optional<bool>> voiceRoomWrite(std::function<QCoro::Task<std::optional<bool>>()> write)
{
    if (!write) {
        co_return false;
    }
    auto awaited = write();
    auto result = co_await std::move(awaited);
    co_return result;
}

template <typename O>
QString failureText(const O &outcome)
{
    if (const ScenePlacementFailure *known = outcome.failure()) {
        return known->message();
    }
    return QString::fromUtf8(SceneBuildInteractionCoordinator::failedText);
}

QCoro::Task<bool> objectWrite(SceneObjectMutationCoordinator::Write write, IslandSceneObjectUpdate update)
{
    auto awaited = write(std::move(update));
    const bool written = co_await std::move(awaited);
    co_return written;
}

} // namespace

SceneBuildInteractionCoordinator::SceneBuildInteractionCoordinator(QString islandId,
                                                                   std::optional<IslandScenePlaceableAsset> asset,
                                                                   std::function<void()> onChanged)
    : _onChanged(std::move(onChanged)), _islandId(std::move(islandId)), _asset(std::move(asset))
{
}

void SceneBuildInteractionCoordinator::_notify() const
{
    if (!_disposed && _onChanged) {
        _onChanged();
    }
}

void SceneBuildInteractionCoordinator::setPlacementAsset(std::optional<IslandScenePlaceableAsset> asset)
{
    // Makes a running placement stale, so its late result cannot clear the asset armed here.
    beginGeneration();
    _asset = std::move(asset);
    _point.reset();
    _error.reset();
    _dismissed = false;
    _notify();
}

void SceneBuildInteractionCoordinator::updatePlacementPoint(std::optional<IslandSceneGridPoint> point)
{
    if (point == _point) {
        return;
    }
    _point = point;
    _notify();
}

// Leaves the generation alone, so a placement still running stays current and may set an error
// afterwards.
void SceneBuildInteractionCoordinator::clearPlacement()
{
    _asset.reset();
    _point.reset();
    _error.reset();
    _dismissed = false;
    _notify();
}

void SceneBuildInteractionCoordinator::showPlacementError(QString message)
{
    _error = std::move(message);
    _notify();
}

void SceneBuildInteractionCoordinator::clearPlacementError()
{
    if (_error) {
        _error.reset();
        _notify();
    }
}

void SceneBuildInteractionCoordinator::clearForTransition(QString islandId)
{
    beginGeneration();
    _islandId = std::move(islandId);
    _asset.reset();
    _point.reset();
    _error.reset();
    // A write begun before the transition still blocks a new placement; the stale branch of
    // placeAtPoint lowers the flag when that write ends.
    _placing = _inFlight > 0;
    _dismissed = false;
    _notify();
}

QCoro::Task<void> SceneBuildInteractionCoordinator::placeAtPoint(IslandScenePlaceableAsset asset, Writes writes,
                                                                 std::function<void()> placed)
{
    if (_placing) {
        co_return;
    }
    const std::weak_ptr<bool> alive = _alive;
    const int generation = beginGeneration();
    const QString islandId = _islandId;
    ++_inFlight;
    _placing = true;
    _error.reset();
    _dismissed = false;
    _notify();

    std::optional<QString> failure;
    bool dismissed = false;
    bool ok = false;
    if (asset.kind == IslandScenePlaceableKind::voiceRoom) {
        QCoro::Task<std::optional<bool>> task = voiceRoomWrite(writes.voiceRoom);
        auto outcome = co_await async::attempt<ScenePlacementFailure>(std::move(task));
        if (outcome.succeeded()) {
            dismissed = !outcome.value().has_value();
            ok = outcome.value().value_or(false);
        } else {
            failure = failureText(outcome);
        }
    } else {
        const auto &write = asset.kind == IslandScenePlaceableKind::building ? writes.building : writes.decoration;
        QCoro::Task<bool> task = kindWrite(write);
        auto outcome = co_await async::attempt<ScenePlacementFailure>(std::move(task));
        if (outcome.succeeded()) {
            ok = outcome.value();
        } else {
            failure = failureText(outcome);
        }
    }
    // No member may be touched before this check, because the coordinator may have been destroyed
    // during the await.
    if (alive.expired()) {
        co_return;
    }
    --_inFlight;
    // A stale result changes neither asset, point nor error. It only releases the placing flag
    // that was left raised when the generation moved on.
    if (!isCurrent(generation, islandId)) {
        if (_inFlight == 0 && _placing) {
            _placing = false;
            _notify();
        }
        co_return;
    }
    _placing = false;
    _dismissed = dismissed;
    if (failure) {
        _error = failure;
    }
    if (ok) {
        _asset.reset();
        _point.reset();
        _error.reset();
    } else if (!_dismissed && !_error) {
        // A write that returns false without a failure gets the general message, unless
        // showPlacementError set one during the await. A dismissed dialog gets none.
        _error = QString::fromUtf8(notPlacedText);
    }
    _notify();
    // Runs last, after the placing flag is released, so the callback may start another placement.
    if (ok && placed) {
        placed();
    }
}

QCoro::Task<bool> SceneObjectMutationCoordinator::update(Write write, IslandSceneObjectUpdate update)
{
    // Refusals return before the counter changes, so they send no notification.
    if (_inFlight > 0 || !write) {
        co_return false;
    }
    const std::weak_ptr<bool> alive = _alive;
    ++_inFlight;
    if (!_disposed && _onChanged) {
        _onChanged();
    }
    QCoro::Task<bool> task = objectWrite(std::move(write), std::move(update));
    auto outcome = co_await async::attempt(std::move(task));
    const bool written = outcome.succeeded() && outcome.value();
    // The write's result is still returned when the coordinator is gone; only the counter and the
    // listener are left alone.
    if (alive.expired()) {
        co_return written;
    }
    --_inFlight;
    if (!_disposed && _onChanged) {
        _onChanged();
    }
    co_return written;
}
