/*
 * Forwards the console's operations to coordinators for loading, paging, moderation and system
 * admins, which all work on one shared store. The store holds the state and calls back into the
 * controller, which emits changed. Moderation and admin writes also share one action runner, so
 * they report through the same running flag, failure and message. The methods here check nothing
 * and hand back the coordinator's task as it is, so errors reach the caller unchanged.
 */
#include "features/ops/controllers/ops_console_controller.h"

#include "features/ops/domain/repositories/ops_repository.h"
#include "features/ops/controllers/ops_console_action_runner.h"
#include "features/ops/controllers/ops_console_load_coordinator.h"
#include "features/ops/controllers/ops_console_pagination_coordinator.h"
#include "features/ops/controllers/ops_moderation_mutation_coordinator.h"
#include "features/ops/controllers/ops_system_admin_mutation_coordinator.h"

// The store's callback captures this, which is why the destructor disposes the store. Members are
// initialised in declaration order, so _store has to be declared before _runner, and both before
// the coordinators that receive them. The repository is copied into each coordinator, not moved,
// because the next one needs it too.
OpsConsoleController::OpsConsoleController(std::shared_ptr<OpsRepository> repository)
    : _store(std::make_shared<OpsConsoleStore>([this] { emit changed(); })),
      _runner(std::make_shared<OpsConsoleActionRunner>(_store)),
      _loadCoordinator(std::make_unique<OpsConsoleLoadCoordinator>(repository, _store)),
      _paginationCoordinator(std::make_unique<OpsConsolePaginationCoordinator>(repository, _store)),
      _moderationCoordinator(std::make_unique<OpsModerationMutationCoordinator>(repository, _store, _runner)),
      _systemAdminCoordinator(std::make_unique<OpsSystemAdminMutationCoordinator>(repository, _store, _runner))
{
}

OpsConsoleController::~OpsConsoleController()
{
    _store->dispose(); // work still in flight must not reach a controller that is gone
}

const OpsConsoleState &OpsConsoleController::state() const
{
    return _store->state();
}

QCoro::Task<void> OpsConsoleController::load()
{
    return _loadCoordinator->load();
}

QCoro::Task<void> OpsConsoleController::loadMoreReports()
{
    return _paginationCoordinator->loadMoreReports();
}

QCoro::Task<void> OpsConsoleController::loadMoreUsers()
{
    return _paginationCoordinator->loadMoreUsers();
}

QCoro::Task<void> OpsConsoleController::loadMoreIslands()
{
    return _paginationCoordinator->loadMoreIslands();
}

QCoro::Task<void> OpsConsoleController::loadMoreMonitoringEvents()
{
    return _paginationCoordinator->loadMoreMonitoringEvents();
}

QCoro::Task<void> OpsConsoleController::loadMoreAuditLogs()
{
    return _paginationCoordinator->loadMoreAuditLogs();
}

QCoro::Task<void> OpsConsoleController::banUser(QString userId)
{
    return _moderationCoordinator->banUser(std::move(userId));
}

QCoro::Task<void> OpsConsoleController::unbanUser(QString userId)
{
    return _moderationCoordinator->unbanUser(std::move(userId));
}

QCoro::Task<void> OpsConsoleController::updateReportStatus(QString reportId, QString status)
{
    return _moderationCoordinator->updateReportStatus(std::move(reportId), std::move(status));
}

QCoro::Task<void> OpsConsoleController::archiveVoiceBubble(QString voiceBubbleId, QString reason)
{
    return _moderationCoordinator->archiveVoiceBubble(std::move(voiceBubbleId), std::move(reason));
}

QCoro::Task<void> OpsConsoleController::restoreVoiceBubble(QString voiceBubbleId, QString reason)
{
    return _moderationCoordinator->restoreVoiceBubble(std::move(voiceBubbleId), std::move(reason));
}

QCoro::Task<void> OpsConsoleController::createSystemAdmin(QString userId, QString role, QString reason)
{
    return _systemAdminCoordinator->create(std::move(userId), std::move(role), std::move(reason));
}

// A role or status of none is passed on as none, so the coordinator can tell a value that was not
// given from one that was.
QCoro::Task<void> OpsConsoleController::updateSystemAdmin(QString systemAdminId, QString reason,
                                                          std::optional<QString> role, std::optional<QString> status)
{
    return _systemAdminCoordinator->update(std::move(systemAdminId), std::move(reason), std::move(role),
                                           std::move(status));
}

QCoro::Task<void> OpsConsoleController::revokeSystemAdmin(QString systemAdminId, QString reason)
{
    return _systemAdminCoordinator->revoke(std::move(systemAdminId), std::move(reason));
}

// The destructor disposes the store again after this call, so the store's dispose has to accept
// being called twice.
void OpsConsoleController::dispose()
{
    _store->dispose();
}

bool OpsConsoleController::isDisposed() const
{
    return _store->isDisposed();
}
