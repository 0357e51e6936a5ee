/*
 * Turns each console operation into one request on the shared API client and its answer into
 * transfer objects. Apart from listSystemAdmins, which awaits the client itself, the public
 * operations just choose a path, a body and the key of the wanted value, then hand over to one of
 * the coroutine templates page, read, post or patch. Those wrap a static decoder (pageFromData or
 * objectFromData) for the client to run on the answer's data. The client pointer is the sole
 * state, and each coroutine copies it before its first suspension.
 */
#include "features/ops/data/data_sources/http_ops_remote_data_source.h"

#include "core/network/api_data_decoder.h"
#include "core/network/vantrel_api_client.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

#include <string>

namespace {

// Keeps an id from adding levels to the path: "a/b" goes out as "a%2Fb". Each id that is placed in
// a path below passes through here; an id sent in a body does not.
QString segment(const QString &id)
{
    return apiPathSegment(id);
}

// The result is an object in either case, empty when the reason is none or empty, so archive and
// restore do send a body without a reason. Nothing is trimmed here: a reason of one space is still
// written.
Json reasonBody(const std::optional<QString> &reason)
{
    Json body = Json::object();
    if (reason && !reason->isEmpty())
        body["reason"] = reason->toStdString();
    return body;
}

} // namespace

HttpOpsRemoteDataSource::HttpOpsRemoteDataSource(std::shared_ptr<VantrelApiClient> client) : _client(std::move(client))
{
}

// Decodes {key: [...], "nextCursor": ...}. The references point into data, so they hold only
// during the call, while the page returned owns its items. An empty array is a valid page without
// items.
template <typename Dto>
OpsPageDto<Dto> HttpOpsRemoteDataSource::pageFromData(const Json &data, std::string_view key)
{
    const Json &object = wire::asMap(data);
    const Json &items = wire::field(object, key);
    if (!items.is_array())
        throw FormatError("Expected " + std::string(key) + " list.");
    OpsPageDto<Dto> page;
    page.items.reserve(qsizetype(items.size()));
    // An item that is no object throws out of the loop, so a caller gets the whole page or an
    // error, not a page with entries silently dropped.
    for (const Json &item : items) {
        page.items.append(Dto::fromJson(wire::asMap(item)));
    }
    page.nextCursor = wire::optionalTrimmedString(wire::field(object, "nextCursor"));
    return page;
}

// The inner asMap checks the envelope, the outer one the value under the key, and only then does
// the transfer object read its own fields.
template <typename Dto>
Dto HttpOpsRemoteDataSource::objectFromData(const Json &data, std::string_view key)
{
    return Dto::fromJson(wire::asMap(wire::field(wire::asMap(data), key)));
}

// Like pageFromData but with a fixed key and no cursor, since this list arrives in one piece.
QList<OpsSystemAdminDto> HttpOpsRemoteDataSource::systemAdminsFromData(const Json &data)
{
    const Json &items = wire::field(wire::asMap(data), "systemAdmins");
    if (!items.is_array())
        throw FormatError("Expected systemAdmins list.");
    QList<OpsSystemAdminDto> admins;
    admins.reserve(qsizetype(items.size()));
    for (const Json &item : items) {
        admins.append(OpsSystemAdminDto::fromJson(wire::asMap(item)));
    }
    return admins;
}

// The public decoder templates are defined in this source file, so other translation units can
// link only against the instantiations listed here. A new transfer object that is decoded from
// outside needs its own line; the template argument is deduced from the return type. The private
// templates need none, being used only below.
template OpsPageDto<OpsReportDto> HttpOpsRemoteDataSource::pageFromData(const Json &, std::string_view);
template OpsPageDto<OpsUserDto> HttpOpsRemoteDataSource::pageFromData(const Json &, std::string_view);
template OpsPageDto<OpsIslandDto> HttpOpsRemoteDataSource::pageFromData(const Json &, std::string_view);
template OpsPageDto<OpsOperationalEventDto> HttpOpsRemoteDataSource::pageFromData(const Json &, std::string_view);
template OpsPageDto<OpsAuditLogDto> HttpOpsRemoteDataSource::pageFromData(const Json &, std::string_view);
template OpsOverviewDto HttpOpsRemoteDataSource::objectFromData(const Json &, std::string_view);
template OpsScenePipelineOverviewDto HttpOpsRemoteDataSource::objectFromData(const Json &, std::string_view);
template OpsHealthDto HttpOpsRemoteDataSource::objectFromData(const Json &, std::string_view);
template OpsUserDto HttpOpsRemoteDataSource::objectFromData(const Json &, std::string_view);
template OpsReportDto HttpOpsRemoteDataSource::objectFromData(const Json &, std::string_view);
template OpsVoiceBubbleModerationResultDto HttpOpsRemoteDataSource::objectFromData(const Json &, std::string_view);
template OpsSystemAdminDto HttpOpsRemoteDataSource::objectFromData(const Json &, std::string_view);

// Shared GET for the paged lists. The key is a view that the decoder captures and reads when the
// answer arrives, long after the caller has returned, so it must refer to storage that lives on,
// such as the string literals passed below.
template <typename Dto>
QCoro::Task<OpsPageDto<Dto>> HttpOpsRemoteDataSource::page(Supplier supplier, QString path, std::string_view key,
                                                           Cursor cursor)
{
    // Copied into the coroutine frame because the task may outlive this object; after this line
    // the body touches no member that depends on it. The other request coroutines do the same.
    const auto client = _client;
    VantrelApiClient::GetOptions options;
    // No cursor, or an empty one, adds no parameter. With the cursor "abc" the query is
    // cursor=abc, limit=25; without it, limit=25 alone.
    if (cursor && !cursor->isEmpty())
        options.queryParameters.append({QStringLiteral("cursor"), *cursor});
    options.queryParameters.append({QStringLiteral("limit"), QString::number(pageLimit)});
    // Kept as a local so that it stays alive in the coroutine frame until the await below has
    // finished.
    const auto decode = apiDataDecoder<OpsPageDto<Dto>>(
        std::function<OpsPageDto<Dto>(const Json &)>([key](const Json &data) { return pageFromData<Dto>(data, key); }));
    co_return co_await client->getData<OpsPageDto<Dto>>(std::move(path), std::move(supplier), decode,
                                                        std::move(options));
}

// Shared GET for a single object, without query parameters. As in page, the key must outlive the
// request.
template <typename Dto>
QCoro::Task<Dto> HttpOpsRemoteDataSource::read(Supplier supplier, QString path, std::string_view key)
{
    const auto client = _client;
    const auto decode = apiDataDecoder<Dto>(
        std::function<Dto(const Json &)>([key](const Json &data) { return objectFromData<Dto>(data, key); }));
    co_return co_await client->getData<Dto>(std::move(path), std::move(supplier), decode);
}

// Shared POST whose answer is one object under the key, which must outlive the request as in page.
// The optional body separates sending no body (std::nullopt) from sending an empty object.
template <typename Dto>
QCoro::Task<Dto> HttpOpsRemoteDataSource::post(Supplier supplier, QString path, std::optional<Json> body,
                                               std::string_view key)
{
    const auto client = _client;
    VantrelApiClient::PostOptions options;
    options.body = std::move(body);
    const auto decode = apiDataDecoder<Dto>(
        std::function<Dto(const Json &)>([key](const Json &data) { return objectFromData<Dto>(data, key); }));
    co_return co_await client->postData<Dto>(std::move(path), std::move(supplier), decode, std::move(options));
}

// Shared PATCH. Unlike in post the body is mandatory, and it goes to the client as an argument of
// its own instead of inside an options struct.
template <typename Dto>
QCoro::Task<Dto> HttpOpsRemoteDataSource::patch(Supplier supplier, QString path, Json body, std::string_view key)
{
    const auto client = _client;
    const auto decode = apiDataDecoder<Dto>(
        std::function<Dto(const Json &)>([key](const Json &data) { return objectFromData<Dto>(data, key); }));
    co_return co_await client->patchData<Dto>(std::move(path), std::move(supplier), std::move(body), decode);
}

// Not a coroutine itself: it returns the task of read, which has already taken the supplier and
// path over by value, so nothing local has to survive the return. The other forwarding methods
// work the same way.
QCoro::Task<OpsOverviewDto> HttpOpsRemoteDataSource::getOverview(Supplier supplier)
{
    return read<OpsOverviewDto>(std::move(supplier), QStringLiteral("/ops/overview"), "overview");
}

QCoro::Task<OpsScenePipelineOverviewDto> HttpOpsRemoteDataSource::getScenePipelineOverview(Supplier supplier)
{
    return read<OpsScenePipelineOverviewDto>(std::move(supplier), QStringLiteral("/ops/scene-pipeline/overview"),
                                             "scenePipeline");
}

QCoro::Task<OpsHealthDto> HttpOpsRemoteDataSource::getHealth(Supplier supplier)
{
    return read<OpsHealthDto>(std::move(supplier), QStringLiteral("/ops/health"), "health");
}

QCoro::Task<OpsPageDto<OpsReportDto>> HttpOpsRemoteDataSource::listReports(Supplier supplier, Cursor cursor)
{
    return page<OpsReportDto>(std::move(supplier), QStringLiteral("/ops/reports"), "reports", std::move(cursor));
}

QCoro::Task<OpsPageDto<OpsUserDto>> HttpOpsRemoteDataSource::listUsers(Supplier supplier, Cursor cursor)
{
    return page<OpsUserDto>(std::move(supplier), QStringLiteral("/ops/users"), "users", std::move(cursor));
}

QCoro::Task<OpsPageDto<OpsIslandDto>> HttpOpsRemoteDataSource::listIslands(Supplier supplier, Cursor cursor)
{
    return page<OpsIslandDto>(std::move(supplier), QStringLiteral("/ops/islands"), "islands", std::move(cursor));
}

// The key is "events", not the last words of the method name; path and key are chosen separately
// for each list and must both match the server.
QCoro::Task<OpsPageDto<OpsOperationalEventDto>> HttpOpsRemoteDataSource::listMonitoringEvents(Supplier supplier,
                                                                                             Cursor cursor)
{
    return page<OpsOperationalEventDto>(std::move(supplier), QStringLiteral("/ops/monitoring/events"), "events",
                                        std::move(cursor));
}

QCoro::Task<OpsPageDto<OpsAuditLogDto>> HttpOpsRemoteDataSource::listAuditLogs(Supplier supplier, Cursor cursor)
{
    return page<OpsAuditLogDto>(std::move(supplier), QStringLiteral("/ops/audit-logs"), "auditLogs",
                                std::move(cursor));
}

// Awaits the client directly because the answer is a plain list, which fits neither the page shape
// of page nor the single object of read.
QCoro::Task<QList<OpsSystemAdminDto>> HttpOpsRemoteDataSource::listSystemAdmins(Supplier supplier)
{
    const auto client = _client;
    // The decoder is a static member with its key built in, so there is no view to capture and no
    // lifetime to watch.
    const auto decode = apiDataDecoder<QList<OpsSystemAdminDto>>(
        std::function<QList<OpsSystemAdminDto>(const Json &)>(&HttpOpsRemoteDataSource::systemAdminsFromData));
    co_return co_await client->getData<QList<OpsSystemAdminDto>>(QStringLiteral("/ops/system-admins"),
                                                                 std::move(supplier), decode);
}

QCoro::Task<OpsUserDto> HttpOpsRemoteDataSource::banUser(Supplier supplier, QString userId)
{
    // Arg is applied once, and must not be chained after an encoded id: in "a%2Fb" a second arg()
    // would take "%2" for a placeholder and overwrite part of the id. An empty object is sent as
    // the body here, while unbanUser sends none.
    return post<OpsUserDto>(std::move(supplier), QStringLiteral("/ops/users/%1/ban").arg(segment(userId)),
                            Json::object(), "user");
}

// Passes std::nullopt, so the body in the options stays unset. The answer is the user again, under
// the same key as for a ban.
QCoro::Task<OpsUserDto> HttpOpsRemoteDataSource::unbanUser(Supplier supplier, QString userId)
{
    return post<OpsUserDto>(std::move(supplier), QStringLiteral("/ops/users/%1/unban").arg(segment(userId)),
                            std::nullopt, "user");
}

// The status is sent as given, without a check against known values or for emptiness.
QCoro::Task<OpsReportDto> HttpOpsRemoteDataSource::updateReportStatus(Supplier supplier, QString reportId,
                                                                      QString status)
{
    Json body = Json::object();
    body["status"] = status.toStdString();
    return patch<OpsReportDto>(std::move(supplier), QStringLiteral("/ops/reports/%1").arg(segment(reportId)),
                               std::move(body), "report");
}

// The optional reason goes through reasonBody, so leaving it out changes the content of the body
// but not its presence.
QCoro::Task<OpsVoiceBubbleModerationResultDto> HttpOpsRemoteDataSource::archiveVoiceBubble(
    Supplier supplier, QString voiceBubbleId, std::optional<QString> reason)
{
    return post<OpsVoiceBubbleModerationResultDto>(
        std::move(supplier), QStringLiteral("/ops/voice-bubbles/%1/archive").arg(segment(voiceBubbleId)),
        reasonBody(reason), "voiceBubble");
}

QCoro::Task<OpsVoiceBubbleModerationResultDto> HttpOpsRemoteDataSource::restoreVoiceBubble(
    Supplier supplier, QString voiceBubbleId, std::optional<QString> reason)
{
    return post<OpsVoiceBubbleModerationResultDto>(
        std::move(supplier), QStringLiteral("/ops/voice-bubbles/%1/restore").arg(segment(voiceBubbleId)),
        reasonBody(reason), "voiceBubble");
}

// The user id travels in the JSON body, so it is written raw as UTF-8 and must not be passed
// through segment, which would store the percent signs as part of the id.
QCoro::Task<OpsSystemAdminDto> HttpOpsRemoteDataSource::createSystemAdmin(Supplier supplier, QString userId,
                                                                          QString role, QString reason)
{
    Json body = Json::object();
    body["userId"] = userId.toStdString();
    body["role"] = role.toStdString();
    body["reason"] = reason.toStdString();
    return post<OpsSystemAdminDto>(std::move(supplier), QStringLiteral("/ops/system-admins"), std::move(body),
                                   "systemAdmin");
}

// A partial change: role and status are written only when set and not empty, so the body names
// just what should change. With a role and no status it holds role and reason; with neither it
// holds the reason alone.
QCoro::Task<OpsSystemAdminDto> HttpOpsRemoteDataSource::updateSystemAdmin(Supplier supplier, QString systemAdminId,
                                                                          std::optional<QString> role,
                                                                          std::optional<QString> status,
                                                                          QString reason)
{
    Json body = Json::object();
    if (role && !role->isEmpty())
        body["role"] = role->toStdString();
    if (status && !status->isEmpty())
        body["status"] = status->toStdString();
    // Written without a condition, unlike the two fields above, so an empty reason would be sent
    // as an empty string.
    body["reason"] = reason.toStdString();
    return patch<OpsSystemAdminDto>(std::move(supplier),
                                    QStringLiteral("/ops/system-admins/%1").arg(segment(systemAdminId)),
                                    std::move(body), "systemAdmin");
}

// A POST to a subpath of the administrator, not a DELETE, so it can carry the reason and return
// the administrator's record, decoded like those of create and update.
QCoro::Task<OpsSystemAdminDto> HttpOpsRemoteDataSource::revokeSystemAdmin(Supplier supplier, QString systemAdminId,
                                                                          QString reason)
{
    Json body = Json::object();
    body["reason"] = reason.toStdString();
    return post<OpsSystemAdminDto>(std::move(supplier),
                                   QStringLiteral("/ops/system-admins/%1/revoke").arg(segment(systemAdminId)),
                                   std::move(body), "systemAdmin");
}
