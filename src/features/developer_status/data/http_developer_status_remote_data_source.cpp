/*
 * Requests the developer status through the API client and hands it decode() as the step that
 * turns the data into the wire struct.
 */
#include "features/developer_status/data/http_developer_status_remote_data_source.h"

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
        // Replaces the parser's error with a failure that callers already handle; other exceptions
        // pass through.
        throw ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("INVALID_DEVELOPER_STATUS_DATA"),
                         QStringLiteral("暂时无法读取服务返回的内容，请稍后重试。"));
    }
}

QCoro::Task<DeveloperStatusDto> HttpDeveloperStatusRemoteDataSource::fetchStatus()
{
    // No token supplier: the health read carries no bearer token.
    const std::shared_ptr<VantrelApiClient> client = _client;
    // The local client pointer keeps the client alive until the request is finished.
    co_return co_await client->getData<DeveloperStatusDto>(QString::fromLatin1(path), nullptr, &decode);
}
