/*
 * Performs the operator's moderation writes and reflects their results in the shared state. Each
 * write is wrapped in an action and given to the shared runner; the action awaits the repository,
 * then copies the current state, changes it and stores it. User and report writes also swap the
 * returned record into the loaded list, while voice bubble writes change only the action message.
 */
#include "features/ops/controllers/ops_moderation_mutation_coordinator.h"

#include "features/ops/domain/repositories/ops_repository.h"
#include "features/ops/controllers/ops_console_action_runner.h"
#include "features/ops/controllers/ops_console_state.h"

namespace {

// Every entry with the returned record's id swapped for it, order kept; nothing added.
template <typename T>
QList<T> replacedById(const QList<T> &list, const T &record)
{
    // Works on a copy, so the source list is unchanged. If no loaded entry has the id, the result
    // equals the input: a user on a page not yet loaded is not added.
    QList<T> next = list;
    for (T &entry : next) {
        if (entry.id == record.id)
            entry = record;
    }
    return next;
}

// Shared end of ban and unban. The write is awaited before the state is read, so changes made in
// the meantime survive; if it throws, the function ends there with list and message unchanged.
QCoro::Task<void> replaceUser(std::shared_ptr<OpsConsoleStore> store, QCoro::Task<OpsUser> write, QString message)
{
    const OpsUser user = co_await std::move(write);
    OpsConsoleState next = store->state();
    next.users = replacedById(next.users, user);
    next.actionMessage = message;
    store->setState(std::move(next));
}

} // namespace

OpsModerationMutationCoordinator::OpsModerationMutationCoordinator(std::shared_ptr<OpsRepository> repository,
                                                                   std::shared_ptr<OpsConsoleStore> store,
                                                                   std::shared_ptr<OpsConsoleActionRunner> runner)
    : _repository(std::move(repository)), _store(std::move(store)), _runner(std::move(runner))
{
}

QCoro::Task<void> OpsModerationMutationCoordinator::banUser(QString userId)
{
    // The repository call sits inside the lambda, so the request starts only when the runner
    // invokes it. The lambda passes its captures by value to replaceUser(), whose frame then owns
    // what it needs.
    return _runner->run([repository = _repository, store = _store, userId] {
        return replaceUser(store, repository->banUser(userId), QStringLiteral("User ") + userId + QStringLiteral(" banned"));
    });
}

QCoro::Task<void> OpsModerationMutationCoordinator::unbanUser(QString userId)
{
    return _runner->run([repository = _repository, store = _store, userId] {
        return replaceUser(store, repository->unbanUser(userId),
                           QStringLiteral("User ") + userId + QStringLiteral(" unbanned"));
    });
}

QCoro::Task<void> OpsModerationMutationCoordinator::updateReportStatus(QString reportId, QString status)
{
    return _runner->run([repository = _repository, store = _store, reportId, status]() -> QCoro::Task<void> {
        const OpsReport report = co_await repository->updateReportStatus(reportId, status);
        OpsConsoleState next = store->state();
        next.reports = replacedById(next.reports, report);
        // Built from the requested id and status, not from the returned record: "r1" and "closed"
        // give "Report r1 -> closed".
        next.actionMessage = QStringLiteral("Report ") + reportId + QStringLiteral(" -> ") + status;
        store->setState(std::move(next));
    });
}

QCoro::Task<void> OpsModerationMutationCoordinator::archiveVoiceBubble(QString voiceBubbleId, QString reason)
{
    return moderateVoiceBubble(std::move(voiceBubbleId), std::move(reason), true);
}

QCoro::Task<void> OpsModerationMutationCoordinator::restoreVoiceBubble(QString voiceBubbleId, QString reason)
{
    return moderateVoiceBubble(std::move(voiceBubbleId), std::move(reason), false);
}

// Common path of archive and restore; the flag picks the repository call and the wording of the
// message.
QCoro::Task<void> OpsModerationMutationCoordinator::moderateVoiceBubble(QString voiceBubbleId, QString reason,
                                                                        bool archive)
{
    const QString id = voiceBubbleId.trimmed();
    const QString trimmedReason = reason.trimmed();
    // Checked before the runner is asked to run anything, so a blank id causes no request. An id
    // such as " vb1 " passes and is sent as "vb1".
    if (id.isEmpty()) {
        _runner->validationFailure(ApiFailure(ApiFailureKind::validation, QStringLiteral("VOICE_BUBBLE_ID_REQUIRED"),
                                              QStringLiteral("请输入 voiceBubbleId。")));
        co_return;
    }
    // A reason of only spaces becomes nullopt, not an empty string. Unlike the system admin
    // writes, moderation does not require a reason.
    const std::optional<QString> sentReason =
        trimmedReason.isEmpty() ? std::nullopt : std::optional<QString>(trimmedReason);
    const auto runner = _runner;
    // The lambda is itself a coroutine and reads its captures from the closure object after
    // suspending. Keeping it in a named local holds it in this frame until run() has finished; a
    // temporary could be gone by then.
    const std::function<QCoro::Task<void>()> action = [repository = _repository, store = _store, id, sentReason,
                                                       archive]() -> QCoro::Task<void> {
        OpsVoiceBubbleModerationResult result;
        if (archive)
            result = co_await repository->archiveVoiceBubble(id, sentReason);
        else
            result = co_await repository->restoreVoiceBubble(id, sentReason);
        OpsConsoleState next = store->state();
        // Uses the id the repository returned. The state has no list of voice bubbles, so there is
        // no entry to replace.
        next.actionMessage = QStringLiteral("Voice bubble ") + result.id
                             + (archive ? QStringLiteral(" archived.") : QStringLiteral(" restored."));
        store->setState(std::move(next));
    };
    co_await runner->run(action);
}
