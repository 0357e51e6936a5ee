/*
 * Sends the AI usage requests and decodes their answers into domain records, with no transfer
 * objects in between. Reads build their parameters with query; the two quota writes start from
 * writeBody and add their own fields. Each method passes the client a function from
 * ops_ai_decoders wrapped by decoder, which turns a malformed answer into one fixed failure. The
 * methods are coroutines that take their arguments by value and copy the client pointer first, so
 * a running request does not depend on the caller or on this object staying alive.
 */
#include "features/ops/data/data_sources/ops_ai_remote_data_source.h"

#include "core/network/api_data_decoder.h"
#include "core/network/vantrel_api_client.h"
#include "features/ops/data/dto/ops_ai_decoders.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"

#include <functional>
#include <initializer_list>
#include <utility>

namespace {

using Query = std::initializer_list<std::pair<const char *, std::optional<QString>>>;

// Keeps the order of the entries and reads them before returning, which matters because the braced
// list and its temporaries die at the end of the calling statement. {"from", none}, {"to", "x"}
// yields the single parameter to=x. Names are read as Latin-1, so they should stay plain ASCII.
ApiQueryParameters query(Query entries)
{
    ApiQueryParameters parameters;
    for (const auto &[name, value] : entries) {
        if (value && !value->isEmpty())
            parameters.append({QString::fromLatin1(name), *value});
    }
    return parameters;
}

// Adapts a plain decode function for the client, capturing just its pointer. The text of the
// FormatError, which names the broken field, is dropped in favour of the fixed message; exceptions
// of other types pass through unchanged.
template <typename T>
std::function<T(const Json &)> decoder(T (*decode)(const Json &))
{
    return [decode](const Json &data) {
        try {
            return decode(data);
        } catch (const FormatError &) {
            throw ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("INVALID_API_DATA"),
                             QStringLiteral("AI 运营数据格式不正确。"));
        }
    };
}

// What every quota write carries first: the operation id, the revision the operator saw, the reason.
Json writeBody(const QString &operationId, qint64 expectedRevision, const QString &reason)
{
    // Callers add their own fields to the returned object and must not reuse these three names, as
    // a second assignment would overwrite the first.
    Json body = Json::object();
    body["operationId"] = operationId.toStdString();
    body["expectedRevision"] = expectedRevision;
    body["reason"] = reason.toStdString();
    return body;
}

// Callers append fixed suffixes such as "/calls" to the result. Only the id is encoded: "a/b"
// followed by that suffix gives /ops/ai/users/a%2Fb/calls.
QString userPath(const QString &userId)
{
    return QStringLiteral("/ops/ai/users/") + apiPathSegment(userId);
}

// The text "25", built once at program start, because query takes its values as strings.
const QString kLimit = QString::number(OpsAiRemoteDataSource::pageLimit);

} // namespace

OpsAiRemoteDataSource::OpsAiRemoteDataSource(std::shared_ptr<VantrelApiClient> client) : _client(std::move(client)) {}

QCoro::Task<OpsAiOverview> OpsAiRemoteDataSource::overview(Supplier supplier, Text from, Text to)
{
    // Holds the client for as long as the coroutine is suspended; no member is used after this
    // line.
    const auto client = _client;
    VantrelApiClient::GetOptions options;
    options.queryParameters = query({{"from", from}, {"to", to}});
    const auto decode = decoder(&decodeOpsAiOverview);
    co_return co_await client->getData<OpsAiOverview>(QStringLiteral("/ops/ai/overview"), std::move(supplier), decode,
                                                      std::move(options));
}

// The parameter is named search because one named query would hide the helper function that the
// body calls.
QCoro::Task<OpsAiPage<OpsAiUser>> OpsAiRemoteDataSource::users(Supplier supplier, Text from, QString search, Text to,
                                                               Text cursor)
{
    const auto client = _client;
    VantrelApiClient::GetOptions options;
    // Trimming comes before the test for emptiness inside query, so a search of "  " sends no q at
    // all, while " ann " sends q=ann. The limit is sent with each request.
    options.queryParameters = query(
        {{"q", search.trimmed()}, {"cursor", cursor}, {"from", from}, {"to", to}, {"limit", kLimit}});
    const auto decode = decoder(&decodeOpsAiUsers);
    co_return co_await client->getData<OpsAiPage<OpsAiUser>>(QStringLiteral("/ops/ai/users"), std::move(supplier),
                                                             decode, std::move(options));
}

// The island narrows the detail through a query parameter, not through the path; left empty, it is
// not sent.
QCoro::Task<OpsAiUserDetail> OpsAiRemoteDataSource::user(Supplier supplier, QString userId, Text islandId, Text from,
                                                         Text to)
{
    const auto client = _client;
    VantrelApiClient::GetOptions options;
    options.queryParameters = query({{"islandId", islandId}, {"from", from}, {"to", to}});
    const auto decode = decoder(&decodeOpsAiUserDetail);
    co_return co_await client->getData<OpsAiUserDetail>(userPath(userId), std::move(supplier), decode,
                                                        std::move(options));
}

// A page of one user's calls. The filters are independent: any that is none or empty drops out of
// the query, and the limit remains even when all do.
QCoro::Task<OpsAiPage<OpsAiCall>> OpsAiRemoteDataSource::calls(Supplier supplier, QString userId, Text from,
                                                               Text islandId, Text mode, Text outcome, Text to,
                                                               Text cursor)
{
    const auto client = _client;
    VantrelApiClient::GetOptions options;
    options.queryParameters = query({{"cursor", cursor},
                                     {"islandId", islandId},
                                     {"mode", mode},
                                     {"outcome", outcome},
                                     {"from", from},
                                     {"to", to},
                                     {"limit", kLimit}});
    const auto decode = decoder(&decodeOpsAiCalls);
    co_return co_await client->getData<OpsAiPage<OpsAiCall>>(userPath(userId) + QStringLiteral("/calls"),
                                                             std::move(supplier), decode, std::move(options));
}

// Adds kind, amount and, if given, the island to the common write fields. Amounts and revisions go
// out as JSON numbers, not strings.
QCoro::Task<OpsAiWriteReceipt> OpsAiRemoteDataSource::grant(Supplier supplier, QString userId, qint64 amount,
                                                            qint64 expectedRevision, Text islandId, QString kind,
                                                            QString operationId, QString reason)
{
    const auto client = _client;
    Json body = writeBody(operationId, expectedRevision, reason);
    body["kind"] = kind.toStdString();
    body["amount"] = amount;
    // Tests only whether an island is set. Unlike in query, an empty but set id would still be
    // written.
    if (islandId)
        body["islandId"] = islandId->toStdString();
    VantrelApiClient::PostOptions options;
    options.body = std::move(body);
    const auto decode = decoder(&decodeOpsAiWriteReceipt);
    co_return co_await client->postData<OpsAiWriteReceipt>(userPath(userId) + QStringLiteral("/quota-grants"),
                                                           std::move(supplier), decode, std::move(options));
}

// Replaces the limits as a set: opsAiQuotaLimitsJson writes the three keys each time, with null
// for a limit that is none, so a caller must fill in the limits it wants to keep.
QCoro::Task<OpsAiWriteReceipt> OpsAiRemoteDataSource::setQuota(Supplier supplier, QString userId,
                                                               qint64 expectedRevision, OpsAiQuotaLimits limits,
                                                               QString operationId, QString reason)
{
    const auto client = _client;
    Json body = writeBody(operationId, expectedRevision, reason);
    body["limits"] = opsAiQuotaLimitsJson(limits);
    const auto decode = decoder(&decodeOpsAiWriteReceipt);
    co_return co_await client->patchData<OpsAiWriteReceipt>(userPath(userId) + QStringLiteral("/quota"),
                                                            std::move(supplier), std::move(body), decode);
}
