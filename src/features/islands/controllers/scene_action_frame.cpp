/*
 * Lets one scene action run at a time and tells late results from current ones by a generation
 * counter. begin() raises the counter and hands out its value; a reset or disposal raises it too,
 * so an action still in flight finds its number outdated. After a successful write,
 * finishSceneAction() runs the hooks in order.
 */
#include "features/islands/controllers/scene_action_frame.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"

SceneActionFrame::SceneActionFrame(std::shared_ptr<SceneMutationCoordinator> coordinator)
    : _coordinator(std::move(coordinator))
{
}

std::optional<quint64> SceneActionFrame::begin()
{
    if (_running)
        return std::nullopt;
    _running = true;
    return ++_generation;
}

void SceneActionFrame::end(quint64 generation)
{
    // Example: action 1 runs, a reset makes the counter 2, and the next action gets 3; a late
    // end(1) then leaves action 3 running.
    if (generation == _generation)
        _running = false;
}

void SceneActionFrame::resetForSession()
{
    ++_generation;
    _running = false;
    _retryState.resetForSession();
}

void SceneActionFrame::dispose(const QStringList &prefixes)
{
    ++_generation;
    _retryState.cancel(_coordinator.get());
    if (_coordinator && !_coordinator->isDisposed()) {
        _coordinator->cancelWhere([prefixes](const QString &key) {
            for (const QString &prefix : prefixes) {
                if (key.startsWith(prefix))
                    return true;
            }
            return false;
        });
    }
}

QCoro::Task<void> runSceneActionHook(SceneActionFrame::Hook hook, const char *tag)
{
    if (!hook)
        co_return;
    auto outcome = co_await async::attempt(async::invokeTask(hook));
    if (outcome.failed())
        safeDebugLog(tag, outcome.error());
}

QCoro::Task<bool> finishSceneAction(SceneActionHooks hooks, std::function<bool()> isCurrent)
{
    if (hooks.sceneRefresh) {
        co_await runSceneActionHook(hooks.sceneRefresh, hooks.sceneRefreshTag);
        if (!isCurrent())
            co_return false;
    }
    co_await runSceneActionHook(hooks.changed, hooks.changedTag);
    co_return isCurrent();
}
