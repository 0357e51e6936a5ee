/*
 * Keeps the current session state and replaces it as token reads, profile loads and direct calls
 * come in. A full resolve checks the configuration, reads the token and then loads the user, while
 * a profile resolve goes straight to the load. Each asynchronous path carries a number drawn at
 * its start, and setStateIfCurrent() drops its state once the counter has moved on. The returned
 * result is separate from the state: it still reports a failure to its caller when the state
 * change was dropped.
 */
#include "features/session/controllers/session_controller.h"

#include "base/async/outcome.h"
#include "features/session/domain/repositories/session_repository.h"

#include <QPointer>

namespace {

ApiFailure unknownFailure(const char *code, const char *message)
{
    return ApiFailure(ApiFailureKind::unknown, QString::fromLatin1(code), QString::fromUtf8(message));
}

} // namespace

SessionController::SessionController(std::shared_ptr<SessionRepository> repository, std::optional<AppConfig> config)
    : _repository(std::move(repository)), _config(std::move(config))
{
}

SessionController::~SessionController() = default;

void SessionController::setStateIfCurrent(quint64 number, SessionState state)
{
    // Example: resolve() draws 1 and waits for the token, then markNoSession() raises the counter
    // to 2; when the token arrives, 1 no longer equals 2 and the signed-out state stays.
    if (number == _resolution) {
        setState(std::move(state));
    }
}

void SessionController::setState(SessionState state)
{
    // After dispose() the state is frozen and no signal is sent, even for the direct setters,
    // which do not go through the number check.
    if (_disposed) {
        return;
    }
    // Stored before the signal, so a slot that calls state() sees the new value.
    _state = std::move(state);
    emit changed();
}

QCoro::Task<SessionResolutionResult> SessionController::resolve()
{
    // The controller may be destroyed while a coroutine is suspended. This guarded pointer turns
    // null then, and it is tested after each wait before a member is touched.
    QPointer<SessionController> self(this);
    const quint64 number = beginResolution();
    setStateIfCurrent(number, SessionState::resolving());
    // A local copy in the coroutine frame keeps the repository alive through the waits, even if
    // the controller goes away.
    auto repository = _repository;
    // The result when the resolution ends here; nothing when the current user is to be loaded.
    const auto readSession = [this, self, number, repository]() -> QCoro::Task<std::optional<SessionResolutionResult>> {
        // Checked before the token is read, so a bad endpoint ends the resolution without touching
        // the repository. Without a configuration the check is skipped.
        if (_config) {
            if (const auto issue = _config->endpointConfigurationIssue()) {
                ApiFailure failure(ApiFailureKind::invalidResponse, issue->code, issue->message);
                setStateIfCurrent(number, SessionState{SessionStatus::error, {}, failure});
                co_return SessionResolutionResult{failure};
            }
        }
        const std::optional<QString> token = co_await repository->readAccessToken();
        if (!self) {
            co_return SessionResolutionResult{};
        }
        // An empty token counts as no token. Having no session is a normal outcome, so the result
        // carries no failure.
        if (!token || token->isEmpty()) {
            setStateIfCurrent(number, SessionState::noSession());
            co_return SessionResolutionResult{};
        }
        co_return std::nullopt;
    };
    // Sorts the outcome three ways: an ApiFailure, another exception, or a value. The lambda is a
    // local of this coroutine, so its captures outlive the wait.
    const auto read = co_await async::attempt<ApiFailure>(async::invokeTask(readSession));
    if (const ApiFailure *failure = read.failure()) {
        if (self) {
            setStateIfCurrent(number, SessionState::forFailure(*failure));
        }
        co_return SessionResolutionResult{*failure};
    }
    if (read.failedOtherwise()) {
        const ApiFailure failure = unknownFailure("AUTH_SESSION_RESOLVE_FAILED", "登录状态解析失败，请重新登录。");
        if (self) {
            setStateIfCurrent(number, SessionState{SessionStatus::error, {}, failure});
        }
        co_return SessionResolutionResult{failure};
    }
    // A filled optional means the resolution already ended, for instance without a token; an empty
    // one means a token exists and the user is still to be loaded.
    if (read.value()) {
        co_return *read.value();
    }
    co_return co_await loadCurrentUser(number);
}

// Works under the caller's number instead of drawing its own, so token read and profile load count
// as one resolution and are superseded together.
QCoro::Task<SessionResolutionResult> SessionController::loadCurrentUser(quint64 number)
{
    QPointer<SessionController> self(this);
    auto repository = _repository;
    const auto load = [this, self, number, repository]() -> QCoro::Task<void> {
        CurrentUser user = co_await repository->fetchCurrentUser();
        if (self) {
            setStateIfCurrent(number, SessionState::forUser(std::move(user)));
        }
    };
    const auto loaded = co_await async::attempt<ApiFailure>(async::invokeTask(load));
    if (const ApiFailure *failure = loaded.failure()) {
        if (self) {
            setStateIfCurrent(number, SessionState::forFailure(*failure));
        }
        co_return SessionResolutionResult{*failure};
    }
    if (loaded.failedOtherwise()) {
        const ApiFailure failure = unknownFailure("AUTH_PROFILE_RESOLVE_FAILED", "账号资料暂时无法读取，请重新尝试。");
        if (self) {
            setStateIfCurrent(number, SessionState{SessionStatus::error, {}, failure});
        }
        co_return SessionResolutionResult{failure};
    }
    co_return SessionResolutionResult{};
}

QCoro::Task<SessionResolutionResult> SessionController::resolveProfile()
{
    const quint64 number = beginResolution();
    setStateIfCurrent(number, SessionState::resolving());
    co_return co_await loadCurrentUser(number);
}

QCoro::Task<SessionResolutionResult> SessionController::refreshProfileInBackground()
{
    // With no user to keep on screen there is nothing to refresh quietly, so this becomes a normal
    // resolve that shows the resolving state.
    if (!_state.currentUser) {
        co_return co_await resolveProfile();
    }
    QPointer<SessionController> self(this);
    const quint64 number = beginResolution();
    auto repository = _repository;
    const auto load = [this, self, number, repository]() -> QCoro::Task<void> {
        CurrentUser user = co_await repository->fetchCurrentUser();
        if (self) {
            setStateIfCurrent(number, SessionState::forUser(std::move(user)));
        }
    };
    const auto loaded = co_await async::attempt<ApiFailure>(async::invokeTask(load));
    if (const ApiFailure *failure = loaded.failure()) {
        // These failures mean the session itself is over. Others, such as being offline, go back
        // in the result while the known user stays in place.
        const bool ends = failure->code() == QLatin1String("ACCOUNT_BANNED")
                          || failure->kind() == ApiFailureKind::unauthenticated
                          || failure->kind() == ApiFailureKind::forbidden;
        if (ends && self) {
            setStateIfCurrent(number, SessionState::forFailure(*failure));
        }
        co_return SessionResolutionResult{*failure};
    }
    if (loaded.failedOtherwise()) {
        co_return SessionResolutionResult{
            unknownFailure("AUTH_PROFILE_REFRESH_FAILED", "账号资料暂时无法同步，请稍后重试。")};
    }
    co_return SessionResolutionResult{};
}

void SessionController::applyCurrentUser(CurrentUser user)
{
    // The counter moves before the state is set, so a load still in flight cannot overwrite this
    // user when it finishes.
    invalidateResolutions();
    setState(SessionState::forUser(std::move(user)));
}

void SessionController::markNoSession()
{
    invalidateResolutions();
    setState(SessionState::noSession());
}

void SessionController::setFailure(ApiFailure failure)
{
    invalidateResolutions();
    setState(SessionState::forFailure(std::move(failure)));
}

void SessionController::invalidateAuthentication(ApiFailure failure)
{
    invalidateResolutions();
    // Sets the status directly, where setFailure() lets SessionState::forFailure() build the state
    // from the failure.
    setState(SessionState{SessionStatus::unauthenticated, {}, std::move(failure)});
}

void SessionController::dispose()
{
    _disposed = true;
    invalidateResolutions();
}
