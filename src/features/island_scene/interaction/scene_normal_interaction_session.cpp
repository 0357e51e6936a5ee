/*
 * Keeps one selection and carries it out through the callbacks in _deps. handleIntent either
 * selects or, on a repeated activate, calls execute, which checks the intent against the current
 * scene, awaits the action and clears the selection once it is done. _executing spans that wait
 * and blocks select and a second execute. Changes made by select and clear are announced through
 * onChanged, while reconcile replaces the selection silently.
 */
#include "features/island_scene/interaction/scene_normal_interaction_session.h"

#include "base/async/outcome.h"
#include "features/island_scene/interaction/scene_normal_interaction_coordinator.h"

void SceneNormalInteractionSession::changed()
{
    if (_deps.onChanged) {
        _deps.onChanged();
    }
}

void SceneNormalInteractionSession::handleIntent(const SceneInteractionIntent &intent)
{
    // Only an activate that matches the selection runs it; a first tap, or one on something else,
    // just selects. The returned task is dropped because a QCoro task starts at once and goes on
    // without being awaited.
    if (intent.trigger == SceneInteractionTrigger::activate && _selectedIntent
        && SceneNormalInteractionCoordinator::sameAction(*_selectedIntent, intent)) {
        (void)execute(intent);
        return;
    }
    select(intent);
}

void SceneNormalInteractionSession::select(const SceneInteractionIntent &intent)
{
    if (_executing) {
        return;
    }
    _selectedIntent = intent;
    // Only a voice room fills _selectedTarget; selecting anything else empties it, so no earlier
    // room stays marked.
    _selectedTarget = intent.action() == SceneInteractionAction::voiceRoom ? std::optional(intent.target) : std::nullopt;
    changed();
}

QCoro::Task<void> SceneNormalInteractionSession::activateSelected()
{
    if (!_selectedIntent) {
        co_return;
    }
    const SceneInteractionIntent intent = *_selectedIntent;
    co_await execute(intent);
}

// The intent is taken by value because the coroutine may outlive the caller's reference, and
// clear() resets the stored selection.
QCoro::Task<void> SceneNormalInteractionSession::execute(SceneInteractionIntent intent)
{
    // A missing runtimeMounted callback counts as not mounted, while a missing buildMode callback
    // counts as normal mode.
    if (_executing || !_deps.runtimeMounted || !_deps.runtimeMounted() || (_deps.buildMode && _deps.buildMode())) {
        co_return;
    }
    const IslandSceneViewModelPtr scene = _deps.scene ? _deps.scene() : nullptr;
    const auto current = scene ? SceneNormalInteractionCoordinator::matchingCurrentIntent(intent, *scene) : std::nullopt;
    // The object or its action changed since the selection was made, so the selection is dropped
    // and nothing runs.
    if (!current) {
        clear();
        co_return;
    }
    // The session can be destroyed during the wait below. The weak pointer expires with _alive, so
    // later code can tell before it touches a member.
    const std::weak_ptr<bool> alive = _alive;
    _executing = true;
    bool done = false;
    const auto steps = [&]() -> QCoro::Task<void> {
        switch (current->action()) {
        case SceneInteractionAction::voiceRoom: {
            const IslandSceneVoiceRoom *found = SceneNormalInteractionCoordinator::voiceRoomForId(*scene, current->target.id);
            if (!found) {
                break; // the room left: the selection stays
            }
            const IslandSceneVoiceRoom room = *found;
            const bool inRoom = _deps.isCurrentRoom && _deps.isCurrentRoom(room);
            // The callback is copied into the coroutine, as showInfo is below, so its captures
            // stay alive during the wait even if _deps is destroyed with the session.
            const auto action = inRoom ? _deps.leaveRoom : _deps.enterRoom;
            if (action) {
                auto task = action(room);
                co_await std::move(task);
            }
            done = true;
            break;
        }
        case SceneInteractionAction::openPanel:
            if (_deps.openPanel && current->interaction.panel) {
                _deps.openPanel(*current->interaction.panel, current->target.id);
            }
            done = true;
            break;
        case SceneInteractionAction::showInfo:
            if (_deps.showInfo) {
                const auto showInfo = _deps.showInfo;
                auto task = showInfo(SceneNormalInteractionCoordinator::kindWord(current->target.kind), current->label());
                co_await std::move(task);
            }
            done = true;
            break;
        }
    };
    // The result is captured first so that _executing is reset on failure as well; otherwise one
    // failed action would block every later one.
    const auto outcome = co_await async::attempt(async::invokeTask(steps));
    if (outcome.failed()) {
        // The action ended in a failure: the selection stays, the failure was shown by its owner.
        if (!alive.expired()) {
            _executing = false;
        }
        outcome.rethrowIfFailed();
    }
    if (alive.expired()) {
        co_return;
    }
    _executing = false;
    if (done) {
        clear();
    }
}

void SceneNormalInteractionSession::handleMiss()
{
    if (_deps.runtimeMounted && _deps.runtimeMounted() && !(_deps.buildMode && _deps.buildMode())
        && (_selectedIntent || _selectedTarget)) {
        clear();
    }
}

void SceneNormalInteractionSession::clear()
{
    if (_deps.cancelPendingTaps) {
        _deps.cancelPendingTaps();
    }
    // A running action is not stopped by this, since execute works on its own copy of the intent.
    _selectedIntent.reset();
    _selectedTarget.reset();
    changed();
}

void SceneNormalInteractionSession::reconcile()
{
    if (!_deps.runtimeMounted || !_deps.runtimeMounted() || !_deps.scene) {
        return;
    }
    const IslandSceneViewModelPtr scene = _deps.scene();
    if (!scene) {
        return;
    }
    auto [intent, target] = SceneNormalInteractionCoordinator::reconcile(_selectedIntent, _selectedTarget, *scene);
    _selectedIntent = std::move(intent);
    _selectedTarget = std::move(target);
}

bool SceneNormalInteractionSession::handleEscape()
{
    if (!_deps.runtimeMounted || !_deps.runtimeMounted() || (_deps.buildMode && _deps.buildMode()) || !_selectedIntent) {
        return false;
    }
    clear();
    return true;
}
