/*
 * Runs the console operations against the data source and turns the transfer objects it answers
 * with into domain records. A public method builds a lambda that takes a token supplier and passes
 * it to one() for a single record or to page() for a cursor-paged list. These helpers await
 * storedPrincipalCall and map only after it has succeeded, so an exception from the call skips the
 * mapping and reaches the awaiting caller. listSystemAdmins does the same steps by itself, since
 * its answer is a plain list.
 */
#include "features/ops/data/repositories/api_ops_repository.h"

#include "core/network/stored_principal_call.h"
#include "features/ops/data/data_sources/ops_remote_data_source.h"

#include <functional>

using Supplier = OpsRemoteDataSource::Supplier;

ApiOpsRepository::ApiOpsRepository(std::shared_ptr<OpsRemoteDataSource> remote,
                                   std::shared_ptr<AuthTokenStorage> tokens)
    : _remote(std::move(remote)), _tokens(std::move(tokens))
{
}

// The call travels as a named std::function: GCC 12 destroys a lambda passed by value inside a
// co_await expression twice.
template <typename Dto, typename Call>
auto ApiOpsRepository::one(Call call) -> QCoro::Task<decltype(std::declval<Dto>().toDomain())>
{
    // The function is a local of the coroutine, so it lives in the frame until the awaited call
    // has ended. Its declared type also fixes what the lambda must return: a task of exactly this
    // Dto.
    const std::function<QCoro::Task<Dto>(Supplier)> named = std::move(call);
    const Dto dto = co_await storedPrincipalCall(_tokens, named);
    co_return dto.toDomain();
}

// As in one(), callers name only Dto and the lambda's type is deduced. The call must yield a whole
// OpsPageDto of it, not a bare list.
template <typename Dto, typename Call>
auto ApiOpsRepository::page(Call call) -> QCoro::Task<OpsPage<decltype(std::declval<Dto>().toDomain())>>
{
    const std::function<QCoro::Task<OpsPageDto<Dto>>(Supplier)> named = std::move(call);
    const OpsPageDto<Dto> dto = co_await storedPrincipalCall(_tokens, named);
    OpsPage<decltype(std::declval<Dto>().toDomain())> result;
    // Reserving first means one allocation for the whole page. Three transfer objects become three
    // records in the same order, and an empty page gives an empty list.
    result.items.reserve(dto.items.size());
    for (const Dto &item : dto.items) {
        result.items.append(item.toDomain());
    }
    // The cursor is copied unchanged even when the page has no items, so the caller must go by the
    // cursor and not by the item count to see whether more follows.
    result.nextCursor = dto.nextCursor;
    co_return result;
}

QCoro::Task<OpsOverview> ApiOpsRepository::getOverview()
{
    // The lambda is handed over in an ordinary return, outside any co_await expression. Turning
    // this method, or the others like it, into a coroutine that awaits one() would bring back the
    // double destruction described above.
    return one<OpsOverviewDto>([remote = _remote](Supplier supplier) { return remote->getOverview(supplier); });
}

QCoro::Task<OpsScenePipelineOverview> ApiOpsRepository::getScenePipelineOverview()
{
    return one<OpsScenePipelineOverviewDto>(
        [remote = _remote](Supplier supplier) { return remote->getScenePipelineOverview(supplier); });
}

QCoro::Task<OpsHealth> ApiOpsRepository::getHealth()
{
    return one<OpsHealthDto>([remote = _remote](Supplier supplier) { return remote->getHealth(supplier); });
}

QCoro::Task<OpsPage<OpsReport>> ApiOpsRepository::listReports(std::optional<QString> cursor)
{
    // The cursor is captured by value because the method returns before the task need have
    // finished. None is passed on as none.
    return page<OpsReportDto>(
        [remote = _remote, cursor](Supplier supplier) { return remote->listReports(supplier, cursor); });
}

QCoro::Task<OpsPage<OpsUser>> ApiOpsRepository::listUsers(std::optional<QString> cursor)
{
    return page<OpsUserDto>([remote = _remote, cursor](Supplier supplier) { return remote->listUsers(supplier, cursor); });
}

QCoro::Task<OpsPage<OpsIsland>> ApiOpsRepository::listIslands(std::optional<QString> cursor)
{
    return page<OpsIslandDto>(
        [remote = _remote, cursor](Supplier supplier) { return remote->listIslands(supplier, cursor); });
}

QCoro::Task<OpsPage<OpsOperationalEvent>> ApiOpsRepository::listMonitoringEvents(std::optional<QString> cursor)
{
    return page<OpsOperationalEventDto>(
        [remote = _remote, cursor](Supplier supplier) { return remote->listMonitoringEvents(supplier, cursor); });
}

QCoro::Task<OpsPage<OpsAuditLog>> ApiOpsRepository::listAuditLogs(std::optional<QString> cursor)
{
    return page<OpsAuditLogDto>(
        [remote = _remote, cursor](Supplier supplier) { return remote->listAuditLogs(supplier, cursor); });
}

QCoro::Task<QList<OpsSystemAdmin>> ApiOpsRepository::listSystemAdmins()
{
    // A local copy lets the lambda hold the data source itself and not this object.
    const auto remote = _remote;
    const std::function<QCoro::Task<QList<OpsSystemAdminDto>>(Supplier)> call = [remote](Supplier supplier) {
        return remote->listSystemAdmins(supplier);
    };
    const QList<OpsSystemAdminDto> dtos = co_await storedPrincipalCall(_tokens, call);
    QList<OpsSystemAdmin> admins;
    admins.reserve(dtos.size());
    for (const OpsSystemAdminDto &dto : dtos) {
        admins.append(dto.toDomain());
    }
    co_return admins;
}

QCoro::Task<OpsUser> ApiOpsRepository::banUser(QString userId)
{
    // The returned user is mapped from the answer to this call, so the caller gets the record
    // without a second read.
    return one<OpsUserDto>([remote = _remote, userId](Supplier supplier) { return remote->banUser(supplier, userId); });
}

QCoro::Task<OpsUser> ApiOpsRepository::unbanUser(QString userId)
{
    return one<OpsUserDto>(
        [remote = _remote, userId](Supplier supplier) { return remote->unbanUser(supplier, userId); });
}

QCoro::Task<OpsReport> ApiOpsRepository::updateReportStatus(QString reportId, QString status)
{
    return one<OpsReportDto>([remote = _remote, reportId, status](Supplier supplier) {
        return remote->updateReportStatus(supplier, reportId, status);
    });
}

QCoro::Task<OpsVoiceBubbleModerationResult> ApiOpsRepository::archiveVoiceBubble(QString voiceBubbleId,
                                                                                 std::optional<QString> reason)
{
    // The reason is optional for archive and restore, and none reaches the data source as none.
    // The system administrator changes below require a reason text.
    return one<OpsVoiceBubbleModerationResultDto>([remote = _remote, voiceBubbleId, reason](Supplier supplier) {
        return remote->archiveVoiceBubble(supplier, voiceBubbleId, reason);
    });
}

QCoro::Task<OpsVoiceBubbleModerationResult> ApiOpsRepository::restoreVoiceBubble(QString voiceBubbleId,
                                                                                 std::optional<QString> reason)
{
    return one<OpsVoiceBubbleModerationResultDto>([remote = _remote, voiceBubbleId, reason](Supplier supplier) {
        return remote->restoreVoiceBubble(supplier, voiceBubbleId, reason);
    });
}

QCoro::Task<OpsSystemAdmin> ApiOpsRepository::createSystemAdmin(QString userId, QString role, QString reason)
{
    // Three QString arguments in a row: a swapped role and reason would still compile.
    return one<OpsSystemAdminDto>([remote = _remote, userId, role, reason](Supplier supplier) {
        return remote->createSystemAdmin(supplier, userId, role, reason);
    });
}

QCoro::Task<OpsSystemAdmin> ApiOpsRepository::updateSystemAdmin(QString systemAdminId, std::optional<QString> role,
                                                                std::optional<QString> status, QString reason)
{
    // Role and status are independent options. A none is forwarded as none, so a change of role
    // alone does not carry a status made up here.
    return one<OpsSystemAdminDto>([remote = _remote, systemAdminId, role, status, reason](Supplier supplier) {
        return remote->updateSystemAdmin(supplier, systemAdminId, role, status, reason);
    });
}

QCoro::Task<OpsSystemAdmin> ApiOpsRepository::revokeSystemAdmin(QString systemAdminId, QString reason)
{
    return one<OpsSystemAdminDto>([remote = _remote, systemAdminId, reason](Supplier supplier) {
        return remote->revokeSystemAdmin(supplier, systemAdminId, reason);
    });
}
