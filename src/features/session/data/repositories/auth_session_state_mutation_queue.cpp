/*
 * Runs each change to the stored tokens as a job on one serial queue, so a clear and a write
 * cannot interleave. The public calls only enqueue; the static run functions do the work on a
 * shared block that each job holds, so a queued job needs no pointer to this object. The caller's
 * check runs before storage is touched and again afterwards, and throws when the epoch is stale. A
 * write that fails or turns stale is followed by a clear within the same job.
 */
#include "features/session/data/repositories/auth_session_state_mutation_queue.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/network/api_failure.h"
#include "core/network/web_session_csrf_store.h"
#include "core/storage/auth_token_storage.h"
#include "core/storage/auth_token_storage_exception.h"

namespace {

ApiFailure storageUnavailable(bool writing)
{
    return ApiFailure(ApiFailureKind::unknown, QStringLiteral("AUTH_TOKEN_STORAGE_UNAVAILABLE"),
                      writing ? QStringLiteral("本机登录状态暂时无法保存，请重新尝试。")
                              : QStringLiteral("本机登录状态暂时无法清理，请重新尝试。"));
}

// The write, with a storage failure told as the user's failure, then the epoch check.
QCoro::Task<void> writeChecked(AuthSessionStateMutationQueue::Write write, AuthSessionStateMutationQueue::Check check)
{
    const auto stored = co_await async::attempt<AuthTokenStorageException>(async::invokeTask(write));
    if (stored.failure()) {
        throw storageUnavailable(true);
    }
    // An error that is not a storage exception goes on unchanged.
    stored.rethrowIfFailed();
    // Throwing here, after the save, is what makes runWrite remove the tokens of an epoch
    // superseded meanwhile.
    check();
}

} // namespace

AuthSessionStateMutationQueue::AuthSessionStateMutationQueue(std::shared_ptr<AuthTokenStorage> storage,
                                                             std::shared_ptr<WebSessionCsrfStore> csrf)
    : _shared(std::make_shared<Shared>(Shared{std::move(storage), std::move(csrf)}))
{
}

async::SharedFuture<void> AuthSessionStateMutationQueue::writeToken(Write write, Check check)
{
    return _queue.enqueue<void>([shared = _shared, write = std::move(write), check = std::move(check)] {
        return runWrite(shared, write, check);
    });
}

async::SharedFuture<void> AuthSessionStateMutationQueue::clearSession(Check check)
{
    return _queue.enqueue<void>([shared = _shared, check = std::move(check)] { return runClear(shared, check); });
}

async::SharedFuture<void> AuthSessionStateMutationQueue::discardSessionBestEffort(Check check)
{
    return _queue.enqueue<void>([shared = _shared, check = std::move(check)] { return runDiscard(shared, check); });
}

QCoro::Task<void> AuthSessionStateMutationQueue::runWrite(std::shared_ptr<Shared> shared, Write write, Check check)
{
    // This check is outside the attempt below, so a write already stale at its turn fails without
    // clearing what storage holds.
    check();
    const auto written = co_await async::attempt(writeChecked(write, check));
    if (written.failed()) {
        // Nothing half-written stays behind.
        co_await clearBestEffortUnchecked(shared);
        // The caller gets the write's own error; a failed token removal is only logged.
        written.rethrowIfFailed();
    }
}

QCoro::Task<void> AuthSessionStateMutationQueue::runClear(std::shared_ptr<Shared> shared, Check check)
{
    check();
    // The CSRF store is emptied first, so it is cleared even if removing the tokens then fails.
    if (shared->csrf) {
        shared->csrf->clear();
    }
    const auto cleared = co_await async::attempt(shared->storage->clearAccessToken());
    if (cleared.failed()) {
        throw storageUnavailable(false);
    }
    check();
}

QCoro::Task<void> AuthSessionStateMutationQueue::runDiscard(std::shared_ptr<Shared> shared, Check check)
{
    check();
    if (shared->csrf) {
        shared->csrf->clear();
    }
    const auto cleared = co_await async::attempt(shared->storage->clearAccessToken());
    // Captured rather than thrown, so a failed clear is still logged when the epoch is stale too.
    const auto current = async::attemptNow(check);
    if (cleared.failed() || current.failed()) {
        safeDebugLog("auth-session-discard", cleared.failed() ? cleared.error() : current.error());
    }
    check(); // a stale epoch fails here; a current one drops the clear's error
}

// Takes no check because runWrite also calls it for a stale epoch, where a check would throw and
// leave the tokens stored.
QCoro::Task<void> AuthSessionStateMutationQueue::clearBestEffortUnchecked(std::shared_ptr<Shared> shared)
{
    if (shared->csrf) {
        shared->csrf->clear();
    }
    const auto cleared = co_await async::attempt(shared->storage->clearAccessToken());
    if (cleared.failed()) {
        safeDebugLog("auth-session-unchecked-clear", cleared.error());
    }
}
