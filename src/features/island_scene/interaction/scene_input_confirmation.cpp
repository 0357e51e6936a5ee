/*
 * Runs a staged edit at most once, by moving it out of the object before its check and action run.
 */
#include "features/island_scene/interaction/scene_input_confirmation.h"

#include "base/async/outcome.h"

#include <utility>

bool SceneInputConfirmation::stage(Action action, Check check)
{
    if (_confirming) {
        return false;
    }
    _action = std::move(action);
    _check = std::move(check);
    return true;
}

QCoro::Task<void> SceneInputConfirmation::confirm()
{
    if (_confirming) {
        co_return;
    }
    Action action = std::exchange(_action, {});
    Check check = std::exchange(_check, {});
    if (!action || !check) {
        co_return;
    }
    const bool stillValid = check();
    if (!stillValid) {
        co_return;
    }
    _confirming = true;
    const std::weak_ptr<bool> alive = _alive;
    // The action stays in this coroutine's frame until the task ends, since a lambda coroutine
    // reads its captures from the closure.
    QCoro::Task<void> task = async::invokeTask(action);
    auto outcome = co_await async::attempt(std::move(task));
    // The object may have been destroyed during the await; the outcome is local and can still be
    // rethrown.
    if (!alive.expired()) {
        _confirming = false;
    }
    outcome.rethrowIfFailed();
}
