/*
 * Runs the create and join writes of the onboarding forms and turns each result into one state,
 * announced by changed(). Both writes share the submitting status as their lock, set before the
 * first suspension. A create goes through sendCreate, which may replay earlier requests under the
 * same idempotency key. The pending key, its user and the requests sent under it are cleared
 * together, as they only make sense as a set.
 */
#include "features/default_island/controllers/default_island_onboarding_controller.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "features/islands/domain/island_create_intent.h"
#include "features/islands/domain/islands_repository.h"

#include <QPointer>

#include <algorithm>
#include <QUuid>

namespace {

// The code is plain ASCII, while the message holds Chinese text and so has to be decoded as UTF-8.
ApiFailure validationFailure(const char *code, const char *message)
{
    return ApiFailure(ApiFailureKind::validation, QString::fromLatin1(code), QString::fromUtf8(message));
}

} // namespace

DefaultIslandOnboardingState onboardingStateForFailure(ApiFailure failure)
{
    // Kinds without a case of their own, such as unknown, keep this general error status. The
    // failure itself travels along, so its code and message are not lost.
    DefaultIslandOnboardingStatus status = DefaultIslandOnboardingStatus::error;
    switch (failure.kind()) {
    case ApiFailureKind::offline:
        status = DefaultIslandOnboardingStatus::offline;
        break;
    case ApiFailureKind::unauthenticated:
        status = DefaultIslandOnboardingStatus::unauthenticated;
        break;
    case ApiFailureKind::forbidden:
        status = DefaultIslandOnboardingStatus::forbidden;
        break;
    case ApiFailureKind::validation:
        status = DefaultIslandOnboardingStatus::validation;
        break;
    default:
        break;
    }
    return {status, std::nullopt, std::move(failure)};
}

DefaultIslandOnboardingController::DefaultIslandOnboardingController(std::shared_ptr<IslandsRepository> repository,
                                                                     NewKey newKey, CurrentUser currentUser)
    : _repository(std::move(repository)), _newKey(std::move(newKey)), _currentUser(std::move(currentUser))
{
    if (!_newKey) {
        _newKey = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    }
}

// Does not cancel a write in flight. It only freezes the state, so the write still finishes but
// changes nothing visible and reports false.
void DefaultIslandOnboardingController::dispose()
{
    _disposed = true;
}

void DefaultIslandOnboardingController::setState(DefaultIslandOnboardingState state)
{
    if (_disposed) {
        return;
    }
    _state = std::move(state);
    emit changed();
}

void DefaultIslandOnboardingController::settleFailure(std::exception_ptr error, const char *operation)
{
    // Rethrowing is how the stored exception gets its type back. An ApiFailure is shown as it is;
    // anything else is logged under the operation's name and replaced by a general message.
    try {
        std::rethrow_exception(error);
    } catch (const ApiFailure &failure) {
        setState(onboardingStateForFailure(failure));
        return;
    } catch (...) {
        safeDebugLogCurrentException(operation);
    }
    setState(onboardingStateForFailure(
        ApiFailure(ApiFailureKind::unknown, QStringLiteral("UNKNOWN_ERROR"), QStringLiteral("操作未完成，请稍后重试。"))));
}

QCoro::Task<bool> DefaultIslandOnboardingController::createIsland(QString description, QString name)
{
    // Refusing here leaves the state untouched, so the running write still owns it.
    if (_disposed || _state.status == DefaultIslandOnboardingStatus::submitting) {
        co_return false;
    }
    const QString trimmedName = name.trimmed();
    const QString trimmedDescription = description.trimmed();
    if (trimmedName.isEmpty()) {
        setState(onboardingStateForFailure(validationFailure("ISLAND_NAME_REQUIRED", "请输入岛名。")));
        co_return false;
    }
    const std::optional<QString> user = signedInUser();
    // Example: a create by user A times out and user B signs in. B's create must not carry A's
    // key, so the key and its requests go together.
    if (_pendingKey && _pendingUser != user) {
        _pendingKey.reset(); // another account's uncertain create is none of this one's
        _pendingRequests.clear();
    }
    // A key that survived an uncertain attempt is reused, even if the name was edited since.
    if (!_pendingKey) {
        _pendingKey = _newKey();
        _pendingUser = user;
    }
    // A description of spaces only is sent as none. sendCreate compares these trimmed texts, so a
    // change in outer spaces does not make a new request.
    const IslandCreateRequest create{
        .description = trimmedDescription.isEmpty() ? std::nullopt : std::optional<QString>(trimmedDescription),
        .joinPolicy = QStringLiteral("INVITE_ONLY"),
        .name = trimmedName,
        .idempotencyKey = _pendingKey};
    setState({DefaultIslandOnboardingStatus::submitting, std::nullopt, std::nullopt});
    QPointer<DefaultIslandOnboardingController> self(this);
    auto outcome = co_await async::attempt<ApiFailure>(sendCreate(create));
    // The controller may be destroyed while the request is under way; after that no member may be
    // read or written.
    if (!self) {
        co_return false;
    }
    if (outcome.succeeded()) {
        _pendingKey.reset();
        _pendingRequests.clear();
        setState({DefaultIslandOnboardingStatus::success, std::move(outcome).value(), std::nullopt});
        // A disposed controller ignored the new state, so the caller is told false although the
        // island was created.
        co_return !_disposed;
    }
    // An error that is no answer of the service may have been applied.
    const ApiFailure *failure = outcome.failure();
    // A null failure means the error was no ApiFailure. The key is kept then too, so that a retry
    // cannot create a second island.
    if (failure && !IslandCreateIntent::outcomeUncertain(*failure)) {
        _pendingKey.reset(); // the service answered: the next attempt is a new create
        _pendingRequests.clear();
    }
    settleFailure(outcome.error(), "default-island:create");
    co_return false;
}

std::optional<QString> DefaultIslandOnboardingController::signedInUser() const
{
    return _currentUser ? _currentUser() : std::nullopt;
}

QCoro::Task<IslandWriteResult> DefaultIslandOnboardingController::sendCreate(IslandCreateRequest create)
{
    // The repository and the earlier requests are copied before the first suspension, and the code
    // after it uses only these locals, so it does not depend on the controller still existing.
    const auto repository = _repository;
    const auto write = [repository](IslandCreateRequest request) { return repository->createIsland(std::move(request)); };
    const QList<IslandCreateRequest> earlier = _pendingRequests;
    const auto sameTexts = [](const IslandCreateRequest &a, const IslandCreateRequest &b) {
        return a.name == b.name && a.description == b.description;
    };
    // Recorded before sending, so the request is known for replay even if its answer never
    // arrives. Repeating the same texts adds no second entry.
    if (std::none_of(_pendingRequests.cbegin(), _pendingRequests.cend(),
                     [&](const IslandCreateRequest &r) { return sameTexts(r, create); })) {
        _pendingRequests.append(create);
    }
    auto sent = co_await async::attempt<ApiFailure>(async::invokeTask(write, create));
    const ApiFailure *failure = sent.failure();
    // Success and every failure other than the key conflict end here; createIsland's attempt picks
    // up either one.
    if (!failure || failure->code() != u"IDEMPOTENCY_CONFLICT") {
        co_return std::move(sent).value();
    }
    // The key already created an island from one of the earlier texts: that island is the answer.
    for (const IslandCreateRequest &request : earlier) {
        if (sameTexts(request, create)) {
            continue;
        }
        // Example: "Oak" timed out but was applied, then "Elm" is sent under the same key and
        // conflicts. Replaying "Oak" returns its island. A further conflict moves on to the next
        // request, while any other result, even a failure, is final.
        auto replay = co_await async::attempt<ApiFailure>(async::invokeTask(write, request));
        const ApiFailure *replayFailure = replay.failure();
        if (!replayFailure || replayFailure->code() != u"IDEMPOTENCY_CONFLICT") {
            co_return std::move(replay).value();
        }
    }
    // No earlier request matched either, so the first conflict stands as the result.
    co_return std::move(sent).value();
}

QCoro::Task<bool> DefaultIslandOnboardingController::joinIsland(QString inviteCode)
{
    if (_disposed || _state.status == DefaultIslandOnboardingStatus::submitting) {
        co_return false;
    }
    const QString code = inviteCode.trimmed();
    if (code.isEmpty()) {
        setState(onboardingStateForFailure(validationFailure("INVITE_CODE_REQUIRED", "请输入邀请码。")));
        co_return false;
    }
    // No key is kept for a join, so each attempt stands alone.
    setState({DefaultIslandOnboardingStatus::submitting, std::nullopt, std::nullopt});
    QPointer<DefaultIslandOnboardingController> self(this);
    const auto repository = _repository;
    const auto write = [repository, code] { return repository->joinIsland(code); };
    auto outcome = co_await async::attempt(async::invokeTask(write));
    if (!self) {
        co_return false;
    }
    if (outcome.succeeded()) {
        setState({DefaultIslandOnboardingStatus::success, std::move(outcome).value(), std::nullopt});
        co_return !_disposed;
    }
    settleFailure(outcome.error(), "default-island:join");
    co_return false;
}
