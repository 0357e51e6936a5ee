/*
 * Sends proposal requests through the shared API client and decodes the replies into DTOs. The
 * public write methods are thin: each builds a path and an optional body, then hands them to write
 * or, for the V2 form, to writeV2. Those two and getProposals are the coroutines that await the
 * client. They pass it a decoder from contract, so a malformed reply surfaces as an ApiFailure and
 * not as a FormatError.
 */
#include "features/island_proposals/data/http_build_proposals_remote_data_source.h"

#include "core/network/api_failure.h"
#include "core/network/vantrel_api_client.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"

#include <QUrl>

namespace {

// Builds the decoder that the client gets for the reply data. Only FormatError is translated;
// other exceptions pass through unchanged. A status of "X", for example, makes the DTO reader
// throw "Unknown proposal status: X", and that text travels on in an invalidResponse failure.
template <typename Dto>
std::function<Dto(const Json &)> contract()
{
    return [](const Json &data) {
        try {
            return Dto::fromJson(data);
        } catch (const FormatError &error) {
            throw ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("INVALID_BUILD_PROPOSAL_DATA"),
                             QString::fromStdString(error.what()));
        }
    };
}

// Encodes an id as one path segment, so a slash or a question mark in it cannot change the route:
// "a/b" becomes "a%2Fb". The encoded bytes are plain ASCII, which makes fromLatin1 lossless.
QString segment(const QString &id)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// The doubled braces make Json read the pair as an object member, giving {"value":"UP"} for an up
// vote.
Json voteBody(BuildProposalVoteValue value)
{
    return Json{{"value", toWire(value).toStdString()}};
}

} // namespace

HttpBuildProposalsRemoteDataSource::HttpBuildProposalsRemoteDataSource(std::shared_ptr<VantrelApiClient> api)
    : _api(std::move(api))
{
}

// The collection path, used as it is for listing and creating, and as the base of the action
// paths.
QString HttpBuildProposalsRemoteDataSource::islandProposalPath(const QString &islandId)
{
    return QStringLiteral("/islands/") + segment(islandId) + QStringLiteral("/build-proposals");
}

// Encodes both ids but not the suffix, which must already be fit for a path. Ids i1 and p/2 with
// votes give /islands/i1/build-proposals/p%2F2/votes.
QString HttpBuildProposalsRemoteDataSource::proposalPath(const QString &islandId, const QString &proposalId,
                                                         const QString &suffix)
{
    return islandProposalPath(islandId) + QLatin1Char('/') + segment(proposalId) + QLatin1Char('/') + suffix;
}

// Posts one legacy write and decodes the reply as Dto. A body of nullopt is passed on as such,
// which differs from an empty JSON object.
template <typename Dto>
QCoro::Task<Dto> HttpBuildProposalsRemoteDataSource::write(Supplier supplier, QString path, std::optional<Json> body)
{
    // The coroutine frame holds its own reference to the client, so the client outlives the
    // suspension even if this data source is destroyed meanwhile.
    const auto api = _api;
    VantrelApiClient::PostOptions options;
    options.body = std::move(body);
    const auto decode = contract<Dto>();
    co_return co_await api->postData<Dto>(std::move(path), supplier, decode, std::move(options));
}

// Posts one scene mutation. Next to the path and body it passes the context's idempotency key and
// a recorder for the response meta. The context must not be null, as it is dereferenced right
// away.
template <typename Dto>
QCoro::Task<Dto> HttpBuildProposalsRemoteDataSource::writeV2(Supplier supplier, QString path, std::optional<Json> body,
                                                            Context context, bool sendsExpectedSceneVersion)
{
    const auto api = _api;
    VantrelApiClient::SceneMutationOptions options;
    options.body = std::move(body);
    options.onMeta = context->metaRecorder();
    // Stays empty when the caller opts out, so the client receives nullopt instead of a number.
    // The explicit optional gives the conditional a common type with nullopt.
    const std::optional<std::int64_t> expected =
        sendsExpectedSceneVersion ? std::optional<std::int64_t>(context->sceneVersion()) : std::nullopt;
    const auto decode = contract<Dto>();
    co_return co_await api->postSceneMutationData<Dto>(std::move(path), supplier, decode, expected,
                                                       context->idempotencyKey(), std::move(options));
}

QCoro::Task<BuildProposalListDto> HttpBuildProposalsRemoteDataSource::getProposals(Supplier supplier, QString islandId)
{
    const auto api = _api;
    VantrelApiClient::GetOptions options;
    // Asks for at most 20 proposals; a cursor in the reply ends up in nextCursor of the DTO.
    options.queryParameters.append({QStringLiteral("limit"), QStringLiteral("20")});
    const auto decode = contract<BuildProposalListDto>();
    co_return co_await api->getData<BuildProposalListDto>(islandProposalPath(islandId), supplier, decode,
                                                          std::move(options));
}

// Not itself a coroutine: the path and the body are built at once, and the task returned is the
// one from write.
QCoro::Task<BuildProposalResponseDto> HttpBuildProposalsRemoteDataSource::createProposal(Supplier supplier,
                                                                                         BuildProposalDraft draft,
                                                                                         QString islandId)
{
    return write<BuildProposalResponseDto>(supplier, islandProposalPath(islandId), buildProposalDraftToJson(draft));
}

QCoro::Task<BuildProposalResponseDto> HttpBuildProposalsRemoteDataSource::createProposalV2(Supplier supplier,
                                                                                           BuildProposalDraft draft,
                                                                                           QString islandId,
                                                                                           Context context)
{
    // Creating passes true and so sends the scene version the context holds, as approveV2 and
    // applyV2 do; voteV2 and rejectV2 pass false.
    return writeV2<BuildProposalResponseDto>(supplier, islandProposalPath(islandId), buildProposalDraftToJson(draft),
                                             std::move(context), true);
}

QCoro::Task<BuildProposalResponseDto> HttpBuildProposalsRemoteDataSource::vote(Supplier supplier, QString islandId,
                                                                               QString proposalId,
                                                                               BuildProposalVoteValue value)
{
    return write<BuildProposalResponseDto>(supplier, proposalPath(islandId, proposalId, QStringLiteral("votes")),
                                           voteBody(value));
}

QCoro::Task<BuildProposalResponseDto> HttpBuildProposalsRemoteDataSource::voteV2(Supplier supplier, QString islandId,
                                                                                 Context context, QString proposalId,
                                                                                 BuildProposalVoteValue value)
{
    return writeV2<BuildProposalResponseDto>(supplier, proposalPath(islandId, proposalId, QStringLiteral("votes")),
                                             voteBody(value), std::move(context), false);
}

QCoro::Task<BuildProposalResponseDto> HttpBuildProposalsRemoteDataSource::approve(Supplier supplier, QString islandId,
                                                                                  QString proposalId)
{
    return write<BuildProposalResponseDto>(supplier, proposalPath(islandId, proposalId, QStringLiteral("approve")),
                                           std::nullopt);
}

QCoro::Task<BuildProposalResponseDto> HttpBuildProposalsRemoteDataSource::approveV2(Supplier supplier, QString islandId,
                                                                                    Context context, QString proposalId)
{
    return writeV2<BuildProposalResponseDto>(supplier, proposalPath(islandId, proposalId, QStringLiteral("approve")),
                                             std::nullopt, std::move(context), true);
}

QCoro::Task<BuildProposalResponseDto> HttpBuildProposalsRemoteDataSource::reject(Supplier supplier, QString islandId,
                                                                                 QString proposalId)
{
    return write<BuildProposalResponseDto>(supplier, proposalPath(islandId, proposalId, QStringLiteral("reject")),
                                           std::nullopt);
}

QCoro::Task<BuildProposalResponseDto> HttpBuildProposalsRemoteDataSource::rejectV2(Supplier supplier, QString islandId,
                                                                                   Context context, QString proposalId)
{
    // The body is an empty object here, whereas the legacy reject and approveV2 pass none.
    return writeV2<BuildProposalResponseDto>(supplier, proposalPath(islandId, proposalId, QStringLiteral("reject")),
                                             Json::object(), std::move(context), false);
}

// Decodes a different DTO from the other writes, as this reply must also carry a result object
// with the applied target.
QCoro::Task<BuildProposalApplyResponseDto> HttpBuildProposalsRemoteDataSource::apply(Supplier supplier, QString islandId,
                                                                                     QString proposalId)
{
    return write<BuildProposalApplyResponseDto>(supplier, proposalPath(islandId, proposalId, QStringLiteral("apply")),
                                                std::nullopt);
}

QCoro::Task<BuildProposalApplyResponseDto> HttpBuildProposalsRemoteDataSource::applyV2(Supplier supplier,
                                                                                       QString islandId, Context context,
                                                                                       QString proposalId)
{
    return writeV2<BuildProposalApplyResponseDto>(
        supplier, proposalPath(islandId, proposalId, QStringLiteral("apply")), std::nullopt, std::move(context), true);
}
