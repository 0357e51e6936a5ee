/*
 * Wraps an operator action in store updates: the running flag and cleared outcome before it, the
 * result after it.
 */
#include "features/ops/controllers/ops_console_action_runner.h"

#include "base/async/outcome.h"
#include "features/ops/controllers/ops_console_state.h"

OpsConsoleActionRunner::OpsConsoleActionRunner(std::shared_ptr<OpsConsoleStore> store) : _store(std::move(store)) {}

QCoro::Task<void> OpsConsoleActionRunner::run(std::function<QCoro::Task<void>()> action)
{
    const auto store = _store;
    OpsConsoleState started = store->state();
    started.isActionRunning = true;
    started.actionFailure = std::nullopt;
    started.actionMessage = std::nullopt;
    store->setState(std::move(started));

    const auto outcome = co_await async::attempt<ApiFailure>(async::invokeTask(action));
    // The state is read afresh because the action may have merged its result and message into the
    // store; writing back the earlier copy would undo that.
    OpsConsoleState ended = store->state();
    ended.isActionRunning = false;
    if (const ApiFailure *failure = outcome.failure()) {
        ended.actionFailure = *failure;
        ended.actionMessage = std::nullopt;
    }
    store->setState(std::move(ended));
    // Other errors leave only after the store shows the action as ended.
    if (outcome.failedOtherwise())
        outcome.rethrowIfFailed();
}

void OpsConsoleActionRunner::validationFailure(const ApiFailure &failure)
{
    OpsConsoleState next = _store->state();
    next.actionFailure = failure;
    next.actionMessage = std::nullopt;
    _store->setState(std::move(next));
}
