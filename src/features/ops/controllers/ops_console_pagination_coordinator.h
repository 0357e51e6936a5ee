#pragma once

// Appends the next page of the console's five paged lists, one page per list at a time. A
// forbidden or unauthenticated failure turns the whole console; any other stays with its list,
// whose cursor is kept so that the next call retries it. A page read before the latest full
// load began is dropped rather than appended to the list that load brought.

#include <qcoro/qcorotask.h>

#include <memory>

class OpsConsoleStore;
class OpsRepository;

class OpsConsolePaginationCoordinator final {
public:
    OpsConsolePaginationCoordinator(std::shared_ptr<OpsRepository> repository, std::shared_ptr<OpsConsoleStore> store);

    QCoro::Task<void> loadMoreReports();
    QCoro::Task<void> loadMoreUsers();
    QCoro::Task<void> loadMoreIslands();
    QCoro::Task<void> loadMoreMonitoringEvents();
    QCoro::Task<void> loadMoreAuditLogs();

private:
    std::shared_ptr<OpsRepository> _repository;
    std::shared_ptr<OpsConsoleStore> _store;
};
