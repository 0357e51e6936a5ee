#pragma once

// The developer status read: the remote data source over the API client (GET
// /health/developer-status without a bearer token) and the repository that maps it.

#include "design/developer_status/developer_status.h"

#include <qcoro/qcorotask.h>

#include <memory>

class VantrelApiClient;

class DeveloperStatusRemoteDataSource {
public:
    virtual ~DeveloperStatusRemoteDataSource() = default;
    [[nodiscard]] virtual QCoro::Task<DeveloperStatusDto> fetchStatus() = 0;
};

class DeveloperStatusRepository {
public:
    virtual ~DeveloperStatusRepository() = default;
    [[nodiscard]] virtual QCoro::Task<DeveloperStatus> fetchStatus() = 0;
};

class HttpDeveloperStatusRemoteDataSource final : public DeveloperStatusRemoteDataSource {
public:
    static constexpr char path[] = "/health/developer-status";

    explicit HttpDeveloperStatusRemoteDataSource(std::shared_ptr<VantrelApiClient> client);

    // ApiFailure passes unchanged; a FormatError of the decode becomes ApiFailure
    // invalidResponse INVALID_DEVELOPER_STATUS_DATA.
    [[nodiscard]] QCoro::Task<DeveloperStatusDto> fetchStatus() override;
    // The decode of the envelope's data with that guard.
    [[nodiscard]] static DeveloperStatusDto decode(const Json &data);

private:
    std::shared_ptr<VantrelApiClient> _client;
};

class ApiDeveloperStatusRepository final : public DeveloperStatusRepository {
public:
    explicit ApiDeveloperStatusRepository(std::shared_ptr<DeveloperStatusRemoteDataSource> remote);
    [[nodiscard]] QCoro::Task<DeveloperStatus> fetchStatus() override;

private:
    std::shared_ptr<DeveloperStatusRemoteDataSource> _remote;
};
