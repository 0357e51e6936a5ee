/*
 * Grants, updates and revokes system admins. Each operation first passes validate(), which reports
 * a blank target or reason through the runner, and then gives the runner an action that makes the
 * repository call. All three actions end in upsert(), which merges the returned record into the
 * list and sets the message.
 */
#include "features/ops/controllers/ops_system_admin_mutation_coordinator.h"

#include "features/ops/domain/repositories/ops_repository.h"
#include "features/ops/controllers/ops_console_action_runner.h"
#include "features/ops/controllers/ops_console_state.h"

namespace {

// Awaits the write before copying the state, so that concurrent changes are kept and a throwing
// write alters nothing here. The parameters are by value because they must outlive the lambda call
// that creates this coroutine.
QCoro::Task<void> upsert(std::shared_ptr<OpsConsoleStore> store, QCoro::Task<OpsSystemAdmin> write, QString verb)
{
    const OpsSystemAdmin admin = co_await std::move(write);
    OpsConsoleState next = store->state();
    QList<OpsSystemAdmin> admins = next.systemAdmins;
    bool replaced = false;
    for (OpsSystemAdmin &entry : admins) {
        if (entry.id == admin.id) {
            entry = admin;
            replaced = true;
        }
    }
    // A record not in the loaded list goes to the front. This covers a new grant, and also an
    // update or revocation of an admin the list does not hold, for instance after that section
    // failed to load.
    if (!replaced)
        admins.prepend(admin);
    next.systemAdmins = std::move(admins);
    // Names the user, not the admin record: for user "u1" a grant reads "System admin u1 granted."
    next.actionMessage = QStringLiteral("System admin ") + admin.userId + QLatin1Char(' ') + verb;
    // The list now holds a record fresh from the repository, so an earlier load failure of this
    // section is withdrawn.
    next.systemAdminsFailure = std::nullopt;
    store->setState(std::move(next));
}

} // namespace

OpsSystemAdminMutationCoordinator::OpsSystemAdminMutationCoordinator(std::shared_ptr<OpsRepository> repository,
                                                                     std::shared_ptr<OpsConsoleStore> store,
                                                                     std::shared_ptr<OpsConsoleActionRunner> runner)
    : _repository(std::move(repository)), _store(std::move(store)), _runner(std::move(runner))
{
}

// Returns false after reporting the failure, so callers just stop. The target is checked first:
// when both are blank, only SYSTEM_ADMIN_TARGET_REQUIRED is reported. Trimming here serves the
// test alone and does not change the caller's strings.
bool OpsSystemAdminMutationCoordinator::validate(const QString &target, const QString &reason)
{
    if (target.trimmed().isEmpty()) {
        _runner->validationFailure(ApiFailure(ApiFailureKind::validation, QStringLiteral("SYSTEM_ADMIN_TARGET_REQUIRED"),
                                              QStringLiteral("请输入用户或系统管理员记录 ID。")));
        return false;
    }
    if (reason.trimmed().isEmpty()) {
        _runner->validationFailure(ApiFailure(ApiFailureKind::validation, QStringLiteral("SYSTEM_ADMIN_REASON_REQUIRED"),
                                              QStringLiteral("请输入操作原因。")));
        return false;
    }
    return true;
}

QCoro::Task<void> OpsSystemAdminMutationCoordinator::create(QString userId, QString role, QString reason)
{
    if (!validate(userId, reason))
        co_return;
    const auto runner = _runner;
    // The user id and reason are trimmed again for sending, since validate() left them as typed;
    // the role goes out unchanged. The local keeps the action alive in this frame while the runner
    // works.
    const std::function<QCoro::Task<void>()> action = [repository = _repository, store = _store,
                                                       userId = userId.trimmed(), role, reason = reason.trimmed()] {
        return upsert(store, repository->createSystemAdmin(userId, role, reason), QStringLiteral("granted."));
    };
    co_await runner->run(action);
}

QCoro::Task<void> OpsSystemAdminMutationCoordinator::update(QString systemAdminId, QString reason,
                                                            std::optional<QString> role, std::optional<QString> status)
{
    if (!validate(systemAdminId, reason))
        co_return;
    const auto runner = _runner;
    // Role and status are passed on as optionals, so one left out reaches the repository as
    // nullopt and not as an empty string.
    const std::function<QCoro::Task<void>()> action = [repository = _repository, store = _store, systemAdminId, role,
                                                       status, reason = reason.trimmed()] {
        return upsert(store, repository->updateSystemAdmin(systemAdminId, role, status, reason),
                      QStringLiteral("updated."));
    };
    co_await runner->run(action);
}

QCoro::Task<void> OpsSystemAdminMutationCoordinator::revoke(QString systemAdminId, QString reason)
{
    if (!validate(systemAdminId, reason))
        co_return;
    const auto runner = _runner;
    const std::function<QCoro::Task<void>()> action = [repository = _repository, store = _store, systemAdminId,
                                                       reason = reason.trimmed()] {
        // Revoking does not remove the entry: the returned record replaces it, so the admin stays
        // listed as the repository now describes it.
        return upsert(store, repository->revokeSystemAdmin(systemAdminId, reason), QStringLiteral("revoked."));
    };
    co_await runner->run(action);
}
