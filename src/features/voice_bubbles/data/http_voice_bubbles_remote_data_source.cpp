/*
 * Turns the voice-bubble operations into requests to the API client and has the answers decoded
 * into DTOs. Every path is built on islandVoiceBubblesPath; listing and receipt lookup are GETs
 * with one query parameter, while creating, archiving and lighting are POSTs. The coroutines copy
 * the client pointer into their frame and touch no member after suspending, so a request under way
 * does not depend on this object staying alive.
 */
#include "features/voice_bubbles/data/http_voice_bubbles_remote_data_source.h"

#include "core/network/api_data_decoder.h"
#include "core/network/vantrel_api_client.h"
#include "shared/json/json.h"

namespace {

// Handed to every decoder below, so a malformed list, bubble or receipt reaches the caller under
// the same code.
const QString invalidDataCode = QStringLiteral("INVALID_VOICE_BUBBLE_DATA");

} // namespace

HttpVoiceBubblesRemoteDataSource::HttpVoiceBubblesRemoteDataSource(std::shared_ptr<VantrelApiClient> api)
    : _api(std::move(api))
{
}

// The id is encoded as one segment: island "a/b" gives "/islands/a%2Fb/voice-bubbles", not two
// path levels.
QString HttpVoiceBubblesRemoteDataSource::islandVoiceBubblesPath(const QString &islandId)
{
    return QStringLiteral("/islands/") + apiPathSegment(islandId) + QStringLiteral("/voice-bubbles");
}

// Optional members that are not set are left out of the body instead of being sent as null.
Json HttpVoiceBubblesRemoteDataSource::createBody(const CreateVoiceBubbleRequest &request)
{
    Json body = Json::object();
    body["mediaAssetId"] = request.mediaAssetId.toStdString();
    body["durationMs"] = request.durationMs;
    if (request.uploadIntentKey)
        body["uploadIntentKey"] = request.uploadIntentKey->toStdString();
    // A caption of "  hi " is sent as "hi"; one of blanks only is omitted, just like a missing
    // one.
    if (request.caption && !request.caption->trimmed().isEmpty())
        body["caption"] = request.caption->trimmed().toStdString();
    if (request.position) {
        Json position = Json::object();
        position["x"] = request.position->x;
        position["y"] = request.position->y;
        body["position"] = std::move(position);
    }
    return body;
}

// The limit is sent as given, without a range check: 20 becomes "limit=20".
QCoro::Task<VoiceBubbleListDto> HttpVoiceBubblesRemoteDataSource::getVoiceBubbles(Supplier supplier, QString islandId,
                                                                                 int limit)
{
    const auto api = _api;
    VantrelApiClient::GetOptions options;
    options.queryParameters.append({QStringLiteral("limit"), QString::number(limit)});
    const auto decode = apiDataDecoder<VoiceBubbleListDto>(invalidDataCode);
    co_return co_await api->getData<VoiceBubbleListDto>(islandVoiceBubblesPath(islandId), supplier, decode,
                                                        std::move(options));
}

QCoro::Task<VoiceBubbleResponseDto> HttpVoiceBubblesRemoteDataSource::createVoiceBubble(Supplier supplier, QString islandId,
                                                                                       CreateVoiceBubbleRequest request)
{
    const auto api = _api;
    VantrelApiClient::PostOptions options;
    options.body = createBody(request);
    const auto decode = apiDataDecoder<VoiceBubbleResponseDto>(invalidDataCode);
    co_return co_await api->postData<VoiceBubbleResponseDto>(islandVoiceBubblesPath(islandId), supplier, decode,
                                                             std::move(options));
}

// Decodes into the same DTO as a creation, so the caller can check a looked-up receipt and a fresh
// one in the same way.
QCoro::Task<VoiceBubbleResponseDto> HttpVoiceBubblesRemoteDataSource::getCreationReceipt(Supplier supplier, QString islandId,
                                                                                        QString uploadIntentKey)
{
    const auto api = _api;
    VantrelApiClient::GetOptions options;
    options.queryParameters.append({QStringLiteral("uploadIntentKey"), uploadIntentKey});
    const auto decode = apiDataDecoder<VoiceBubbleResponseDto>(invalidDataCode);
    co_return co_await api->getData<VoiceBubbleResponseDto>(
        islandVoiceBubblesPath(islandId) + QStringLiteral("/creation-receipt"), supplier, decode, std::move(options));
}

QCoro::Task<VoiceBubbleResponseDto> HttpVoiceBubblesRemoteDataSource::archiveVoiceBubble(Supplier supplier, QString bubbleId,
                                                                                        QString islandId)
{
    // No coroutine itself: it returns the task of bubbleAction, whose frame then owns the moved
    // arguments.
    return bubbleAction(std::move(supplier), std::move(bubbleId), std::move(islandId), "archive");
}

QCoro::Task<VoiceBubbleResponseDto> HttpVoiceBubblesRemoteDataSource::lightVoiceBubble(Supplier supplier, QString bubbleId,
                                                                                      QString islandId)
{
    return bubbleAction(std::move(supplier), std::move(bubbleId), std::move(islandId), "light");
}

// Island "i1", bubble "b7" and action "light" give "/islands/i1/voice-bubbles/b7/light". Both ids
// are encoded but the action is not, so it has to be a plain path word.
QCoro::Task<VoiceBubbleResponseDto> HttpVoiceBubblesRemoteDataSource::bubbleAction(Supplier supplier, QString bubbleId,
                                                                                  QString islandId, const char *action)
{
    const auto api = _api;
    const QString path = islandVoiceBubblesPath(islandId) + u'/' + apiPathSegment(bubbleId) + u'/' + QLatin1String(action);
    const auto decode = apiDataDecoder<VoiceBubbleResponseDto>(invalidDataCode);
    co_return co_await api->postData<VoiceBubbleResponseDto>(path, supplier, decode);
}
