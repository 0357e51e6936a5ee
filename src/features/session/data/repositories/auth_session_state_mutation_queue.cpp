#include "features/session/data/repositories/auth_session_state_mutation_queue.h"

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
    check();
    std::exception_ptr failure;
    try {
        try {
            co_await write();
        } catch (const AuthTokenStorageException &) {
            throw storageUnavailable(true);
        }
        check();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await clearBestEffortUnchecked(shared);
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> AuthSessionStateMutationQueue::runClear(std::shared_ptr<Shared> shared, Check check)
{
    check();
    if (shared->csrf) {
        shared->csrf->clear();
    }
    bool cleared = true;
    try {
        co_await shared->storage->clearAccessToken();
    } catch (...) {
        cleared = false;
    }
    if (!cleared) {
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
    bool failed = false;
    try {
        co_await shared->storage->clearAccessToken();
        check();
    } catch (...) {
        safeDebugLogCurrentException("auth-session-discard");
        failed = true;
    }
    if (failed) {
        check(); // a stale epoch fails here; a current one drops the clear's error
    }
}

QCoro::Task<void> AuthSessionStateMutationQueue::clearBestEffortUnchecked(std::shared_ptr<Shared> shared)
{
    if (shared->csrf) {
        shared->csrf->clear();
    }
    try {
        co_await shared->storage->clearAccessToken();
    } catch (...) {
        safeDebugLogCurrentException("auth-session-unchecked-clear");
    }
}
