#include "features/default_island/controllers/default_island_onboarding_controller.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"

#include <QPointer>
#include <QUuid>

namespace {

bool isUncertain(const ApiFailure &failure)
{
    return failure.kind() == ApiFailureKind::offline || failure.kind() == ApiFailureKind::server ||
           failure.kind() == ApiFailureKind::unknown || failure.isTimeout();
}

} // namespace

DefaultIslandOnboardingController::DefaultIslandOnboardingController(CreateIsland create, NewKey newKey)
    : _create(std::move(create)), _newKey(std::move(newKey))
{
    if (!_newKey) {
        _newKey = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    }
}

void DefaultIslandOnboardingController::setState(DefaultIslandOnboardingState state)
{
    _state = std::move(state);
    emit changed();
}

QCoro::Task<bool> DefaultIslandOnboardingController::createIsland(QString description, QString name)
{
    if (_state.status == DefaultIslandOnboardingStatus::submitting) {
        co_return false;
    }
    const QString trimmedName = name.trimmed();
    const QString trimmedDescription = description.trimmed();
    if (trimmedName.isEmpty() || trimmedName.size() > maxNameLength) {
        setState({DefaultIslandOnboardingStatus::failure, std::nullopt,
                  ApiFailure(ApiFailureKind::validation, QStringLiteral("ISLAND_NAME_INVALID"),
                             QStringLiteral("岛屿名称需要 1 到 80 个字。"))});
        co_return false;
    }
    const std::optional<QString> shownDescription =
        trimmedDescription.isEmpty() ? std::nullopt : std::optional<QString>(trimmedDescription);
    const QString request = trimmedName + QChar(0) + trimmedDescription;
    if (!_pendingKey || _pendingRequest != request) {
        _pendingKey = _newKey();
        _pendingRequest = request;
    }
    const QString key = *_pendingKey;
    setState({DefaultIslandOnboardingStatus::submitting, std::nullopt, std::nullopt});
    QPointer<DefaultIslandOnboardingController> self(this);
    const auto create = _create;
    auto outcome = co_await async::attempt(async::invokeTask(create, trimmedName, shownDescription, key));
    if (!self) {
        co_return false;
    }
    if (outcome.succeeded()) {
        _pendingKey.reset();
        setState({DefaultIslandOnboardingStatus::succeeded, std::move(outcome).value(), std::nullopt});
        co_return true;
    }
    std::optional<ApiFailure> failure;
    try {
        std::rethrow_exception(outcome.error());
    } catch (const ApiFailure &apiFailure) {
        failure = apiFailure;
    } catch (...) {
        safeDebugLogCurrentException("default-island:create");
    }
    if (!failure) {
        failure = ApiFailure(ApiFailureKind::unknown, QStringLiteral("UNKNOWN_ERROR"),
                             QStringLiteral("创建没有完成，请稍后重试。"));
    }
    if (!isUncertain(*failure)) {
        _pendingKey.reset(); // the service answered: a retry is a new create
    }
    setState({DefaultIslandOnboardingStatus::failure, std::nullopt, std::move(failure)});
    co_return false;
}
