#pragma once

#include "features/developer_status/domain/developer_status_repository.h"

#include <memory>

class DeveloperStatusRemoteDataSource;

// The repository over the remote data source: maps the wire form to the domain value.
class ApiDeveloperStatusRepository final : public DeveloperStatusRepository {
public:
    explicit ApiDeveloperStatusRepository(std::shared_ptr<DeveloperStatusRemoteDataSource> remote);
    [[nodiscard]] QCoro::Task<DeveloperStatus> fetchStatus() override;

private:
    std::shared_ptr<DeveloperStatusRemoteDataSource> _remote;
};
