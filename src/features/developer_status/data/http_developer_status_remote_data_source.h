#pragma once

// GET /health/developer-status over the API client, without a bearer token.

#include "features/developer_status/data/developer_status_remote_data_source.h"

#include <memory>

class VantrelApiClient;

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
