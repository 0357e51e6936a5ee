/*
 * Reads the developer status in two layers: the data source fetches and decodes the wire form, and
 * the repository turns it into the domain value.
 */
#include "design/developer_status/developer_status_repository.h"

#include "core/network/api_failure.h"
#include "core/network/vantrel_api_client.h"
#include "shared/errors/format_error.h"

HttpDeveloperStatusRemoteDataSource::HttpDeveloperStatusRemoteDataSource(std::shared_ptr<VantrelApiClient> client)
    : _client(std::move(client))
{
}

DeveloperStatusDto HttpDeveloperStatusRemoteDataSource::decode(const Json &data)
{
    try {
        return DeveloperStatusDto::fromJson(data);
    } catch (const FormatError &) {
        // Broken data leaves as the same failure type as a failed request, so callers handle one
        // kind of exception.
        throw ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("INVALID_DEVELOPER_STATUS_DATA"),
                         QStringLiteral("暂时无法读取服务返回的内容，请稍后重试。"));
    }
}

QCoro::Task<DeveloperStatusDto> HttpDeveloperStatusRemoteDataSource::fetchStatus()
{
    // No token supplier: the health read carries no bearer token.
    const std::shared_ptr<VantrelApiClient> client = _client;
    co_return co_await client->getData<DeveloperStatusDto>(QString::fromLatin1(path), nullptr, &decode);
}

ApiDeveloperStatusRepository::ApiDeveloperStatusRepository(std::shared_ptr<DeveloperStatusRemoteDataSource> remote)
    : _remote(std::move(remote))
{
}

QCoro::Task<DeveloperStatus> ApiDeveloperStatusRepository::fetchStatus()
{
    // This copy lives in the coroutine's frame, so the data source survives even if the repository
    // is destroyed while the read is suspended.
    const auto remote = _remote;
    const DeveloperStatusDto dto = co_await remote->fetchStatus();
    co_return dto.toDomain();
}
