/*
 * Fetches the wire form from the remote source and returns its domain value.
 */
#include "features/developer_status/data/api_developer_status_repository.h"

#include "features/developer_status/data/developer_status_remote_data_source.h"

ApiDeveloperStatusRepository::ApiDeveloperStatusRepository(std::shared_ptr<DeveloperStatusRemoteDataSource> remote)
    : _remote(std::move(remote))
{
}

QCoro::Task<DeveloperStatus> ApiDeveloperStatusRepository::fetchStatus()
{
    // Held by the coroutine, so the source outlives a repository destroyed during the wait.
    const auto remote = _remote;
    const DeveloperStatusDto dto = co_await remote->fetchStatus();
    co_return dto.toDomain();
}
