/*
 * Turns the member operations into API client requests: it builds the path, adds the query or body
 * and hands over a decoder for the answer. The paths extend membersPath(), and the decoders come
 * from contract(), which maps format errors to API failures. The client is copied into a local in
 * each coroutine, so it outlives this object if need be.
 */
#include "features/island_members/data/http_island_members_remote_data_source.h"

#include "core/network/api_failure.h"
#include "core/network/vantrel_api_client.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"

#include <QUrl>

namespace {

// Wraps Dto::fromJson so that callers have one failure type to handle. Exceptions other than
// FormatError pass through.
template <typename Dto>
std::function<Dto(const Json &)> contract()
{
    return [](const Json &data) {
        try {
            return Dto::fromJson(data);
        } catch (const FormatError &error) {
            throw ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("INVALID_API_DATA"),
                             QString::fromStdString(error.what()));
        }
    };
}

// Encodes an id as a single path segment: "a/b" becomes "a%2Fb" and cannot add a level to the
// path. The encoded form is plain ASCII, so the Latin-1 conversion loses nothing.
QString segment(const QString &id)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// None becomes an explicit JSON null, whereas an empty string stays an empty string.
Json textOrNull(const std::optional<QString> &value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

} // namespace

HttpIslandMembersRemoteDataSource::HttpIslandMembersRemoteDataSource(std::shared_ptr<VantrelApiClient> api)
    : _api(std::move(api))
{
}

QString HttpIslandMembersRemoteDataSource::membersPath(const QString &islandId)
{
    return QStringLiteral("/islands/") + segment(islandId) + QStringLiteral("/members");
}

QCoro::Task<IslandMembersDto> HttpIslandMembersRemoteDataSource::getMembers(Supplier supplier, QString islandId,
                                                                           std::optional<QString> cursor)
{
    const auto api = _api;
    VantrelApiClient::GetOptions options;
    // Without a cursor the parameter is left out altogether, which asks for the first page.
    if (cursor)
        options.queryParameters.append({QStringLiteral("cursor"), *cursor});
    const auto decode = contract<IslandMembersDto>();
    co_return co_await api->getData<IslandMembersDto>(membersPath(islandId), supplier, decode, std::move(options));
}

QCoro::Task<MyIslandMembershipDto> HttpIslandMembersRemoteDataSource::getMyMembership(Supplier supplier, QString islandId)
{
    const auto api = _api;
    const auto decode = contract<MyIslandMembershipDto>();
    co_return co_await api->getData<MyIslandMembershipDto>(membersPath(islandId) + QStringLiteral("/me"), supplier, decode);
}

QCoro::Task<IslandMemberUpdateResultDto> HttpIslandMembersRemoteDataSource::updateMember(
    Supplier supplier, QString islandId, QString memberId, std::optional<QString> nickname, std::optional<QString> role)
{
    const auto api = _api;
    // Both keys are written even when a value is none: role "ADMIN" without a nickname gives
    // {"role":"ADMIN","nickname":null}.
    Json body = Json::object();
    body["role"] = textOrNull(role);
    body["nickname"] = textOrNull(nickname);
    const auto decode = contract<IslandMemberUpdateResultDto>();
    co_return co_await api->patchData<IslandMemberUpdateResultDto>(
        membersPath(islandId) + QStringLiteral("/") + segment(memberId), supplier, std::move(body), decode);
}
