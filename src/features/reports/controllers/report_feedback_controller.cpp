/*
 * Checks a report's text locally, sends it through the repository and publishes each step as a
 * state with a change signal. Both submit methods trim their input and stop with a validation
 * failure when something is blank; otherwise they share send(), which moves the state from
 * submitting to submitted or failure. The returned bool tells the caller whether the report went
 * through.
 */
#include "features/reports/controllers/report_feedback_controller.h"

#include "base/async/outcome.h"

#include <QPointer>

namespace {

ReportFeedbackState failed(ApiFailure failure)
{
    return {ReportFeedbackStatus::failure, std::move(failure), std::nullopt};
}

ApiFailure validation(const char *code, const char *message)
{
    return ApiFailure(ApiFailureKind::validation, QString::fromLatin1(code), QString::fromUtf8(message));
}

} // namespace

ReportFeedbackController::ReportFeedbackController(std::shared_ptr<ReportsRepository> repository)
    : _repository(std::move(repository))
{
}

// Stores the state before emitting, so slots that call state() see the new value. After dispose()
// the state is frozen and nothing is emitted, though a pending submit still returns its result.
void ReportFeedbackController::setState(ReportFeedbackState state)
{
    if (_disposed)
        return;
    _state = std::move(state);
    emit changed();
}

void ReportFeedbackController::reset()
{
    setState({});
}

QCoro::Task<bool> ReportFeedbackController::submitIslandFeedback(QString islandId, QString text)
{
    // Trimming comes first, so a text of only spaces or line breaks counts as empty and no request
    // is sent.
    const QString reason = text.trimmed();
    if (reason.isEmpty()) {
        setState(failed(validation("REPORT_REASON_REQUIRED", "请输入反馈内容。")));
        co_return false;
    }
    const bool ok = co_await send(ReportCategory::other, islandId, reason, ReportTargetType::feedback, std::nullopt);
    co_return ok;
}

QCoro::Task<bool> ReportFeedbackController::submitTargetReport(ReportCategory category, QString islandId, QString reason,
                                                               QString targetId, ReportTargetType targetType)
{
    const QString target = targetId.trimmed();
    const QString text = reason.trimmed();
    // The target is checked before the reason, so when both are blank the target message is the
    // one reported.
    if (target.isEmpty()) {
        setState(failed(validation("REPORT_TARGET_REQUIRED", "暂时无法识别要举报的内容。")));
        co_return false;
    }
    if (text.isEmpty()) {
        setState(failed(validation("REPORT_REASON_REQUIRED", "请简要说明问题。")));
        co_return false;
    }
    const bool ok = co_await send(category, islandId, text, targetType, target);
    co_return ok;
}

QCoro::Task<bool> ReportFeedbackController::send(ReportCategory category, QString islandId, QString reason,
                                                 ReportTargetType targetType, std::optional<QString> targetId)
{
    // The controller may be destroyed while the request is pending; the guard is tested after the
    // await, before members are touched again.
    QPointer<ReportFeedbackController> guard(this);
    setState({ReportFeedbackStatus::submitting, std::nullopt, std::nullopt});
    // A local copy keeps the repository alive across the suspension even if the controller goes
    // away.
    const auto repository = _repository;
    auto outcome = co_await async::attempt<ApiFailure>(
        repository->createReport(category, islandId, reason, targetType, targetId));
    if (!guard)
        co_return false;
    if (const ApiFailure *failure = outcome.failure()) {
        setState(failed(*failure));
        co_return false;
    }
    // An error other than ApiFailure goes on to the caller as an exception, and the state stays at
    // submitting.
    if (outcome.failed())
        std::rethrow_exception(outcome.error());
    setState({ReportFeedbackStatus::submitted, std::nullopt, std::move(outcome).value()});
    co_return true;
}
