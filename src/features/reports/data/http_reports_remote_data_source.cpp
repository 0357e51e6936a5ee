/*
 * Turns a report into a JSON body, posts it to /reports and decodes the reply into a DTO. Decoding
 * runs inside a callback given to the API client, where a malformed reply is translated into the
 * ApiFailure that callers of the repository expect.
 */
#include "features/reports/data/http_reports_remote_data_source.h"

#include "core/network/api_failure.h"
#include "core/network/vantrel_api_client.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

// Both fields come from the nested object: {"report": {"id": "r1", "status": "OPEN"}} gives id
// "r1" and status "OPEN". They are read as required strings, so neither is optional in the reply.
ReportSubmissionDto ReportSubmissionDto::fromJson(const Json &json)
{
    const Json &report = wire::asMap(wire::field(wire::asMap(json), "report"));
    return {wire::requiredString(report, {"id"}), wire::requiredString(report, {"status"})};
}

HttpReportsRemoteDataSource::HttpReportsRemoteDataSource(std::shared_ptr<VantrelApiClient> api) : _api(std::move(api)) {}

Json HttpReportsRemoteDataSource::reportBody(ReportCategory category, const QString &islandId, const QString &reason,
                                             const std::optional<QString> &targetId, ReportTargetType targetType)
{
    Json body = Json::object();
    body["islandId"] = islandId.toStdString();
    body["targetType"] = toWire(targetType).toStdString();
    body["category"] = toWire(category).toStdString();
    body["reason"] = reason.toStdString();
    // An absent and an empty target are treated alike: the key is left out, not sent as null or
    // "". Island feedback takes this path, since it passes no target.
    if (targetId && !targetId->isEmpty())
        body["targetId"] = targetId->toStdString();
    return body;
}

QCoro::Task<ReportSubmissionDto> HttpReportsRemoteDataSource::createReport(std::shared_ptr<ApiAccessTokenSupplier> supplier,
                                                                           ReportCategory category, QString islandId,
                                                                           QString reason, std::optional<QString> targetId,
                                                                           ReportTargetType targetType)
{
    // The local copy keeps the client alive during the request if this data source is destroyed
    // meanwhile.
    const auto api = _api;
    VantrelApiClient::PostOptions options;
    options.body = reportBody(category, islandId, reason, targetId, targetType);
    // The callback captures nothing, so it doesn't depend on this object's lifetime.
    const std::function<ReportSubmissionDto(const Json &)> decode = [](const Json &data) {
        try {
            return ReportSubmissionDto::fromJson(data);
        } catch (const FormatError &error) {
            // Callers handle ApiFailure as a displayable state, while a FormatError let through
            // would reach them as an unexpected exception. Only FormatError is translated; other
            // exceptions pass unchanged.
            throw ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("INVALID_API_DATA"),
                             QString::fromStdString(error.what()));
        }
    };
    co_return co_await api->postData<ReportSubmissionDto>(QStringLiteral("/reports"), supplier, decode, std::move(options));
}
