#include "features/default_island/controllers/default_island_onboarding_controller.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "features/islands/domain/island_create_intent.h"
#include "features/islands/domain/islands_repository.h"

#include <QPointer>
#include <QUuid>

namespace {

ApiFailure validationFailure(const char *code, const char *message)
{
    return ApiFailure(ApiFailureKind::validation, QString::fromLatin1(code), QString::fromUtf8(message));
}

} // namespace

DefaultIslandOnboardingState onboardingStateForFailure(ApiFailure failure)
{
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
                                                                     NewKey newKey)
    : _repository(std::move(repository)), _newKey(std::move(newKey))
{
    if (!_newKey) {
        _newKey = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    }
}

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
    if (_disposed || _state.status == DefaultIslandOnboardingStatus::submitting) {
        co_return false;
    }
    const QString trimmedName = name.trimmed();
    const QString trimmedDescription = description.trimmed();
    if (trimmedName.isEmpty()) {
        setState(onboardingStateForFailure(validationFailure("ISLAND_NAME_REQUIRED", "请输入岛名。")));
        co_return false;
    }
    const QString request = trimmedName + QChar(0) + trimmedDescription;
    if (!_pendingKey || _pendingRequest != request) {
        _pendingKey = _newKey();
        _pendingRequest = request;
    }
    const IslandCreateRequest create{
        .description = trimmedDescription.isEmpty() ? std::nullopt : std::optional<QString>(trimmedDescription),
        .joinPolicy = QStringLiteral("INVITE_ONLY"),
        .name = trimmedName,
        .idempotencyKey = _pendingKey};
    setState({DefaultIslandOnboardingStatus::submitting, std::nullopt, std::nullopt});
    QPointer<DefaultIslandOnboardingController> self(this);
    const auto repository = _repository;
    const auto write = [repository, create] { return repository->createIsland(create); };
    auto outcome = co_await async::attempt(async::invokeTask(write));
    if (!self) {
        co_return false;
    }
    if (outcome.succeeded()) {
        _pendingKey.reset();
        setState({DefaultIslandOnboardingStatus::success, std::move(outcome).value(), std::nullopt});
        co_return !_disposed;
    }
    bool uncertain = true; // an error that is no answer of the service may have been applied
    try {
        std::rethrow_exception(outcome.error());
    } catch (const ApiFailure &failure) {
        uncertain = IslandCreateIntent::outcomeUncertain(failure);
    } catch (...) {
    }
    if (!uncertain) {
        _pendingKey.reset(); // the service answered: the next attempt is a new create
    }
    settleFailure(outcome.error(), "default-island:create");
    co_return false;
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
