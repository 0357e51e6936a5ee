/*
 * Carries out the content-room operations over HTTP through one shared API client. Each method
 * builds a decoder for its DTO, derives its path from the room's ids and awaits a GET or a POST,
 * passing the token supplier on to the client. The chat and music halves mirror each other: both
 * list, create and archive under their own base path, and the page requests share listOptions. The
 * helpers hold what must stay the same across methods, such as the error code and the path layout.
 */
#include "features/content_rooms/data/http_content_rooms_remote_data_source.h"

#include "core/network/api_data_decoder.h"
#include "core/network/vantrel_api_client.h"
#include "features/media/data/media_json_readers.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

#include <algorithm>

namespace {

// Handed to each decoder built here, so that an answer that cannot be decoded is reported alike
// whichever operation asked for it.
const QString invalidDataCode = QStringLiteral("INVALID_CONTENT_ROOM_DATA");

// Each id passes through apiPathSegment by itself while the slashes stay literal, so that an id is
// treated as one segment and not as part of the path's structure. Ids "i1" and "b2", if left as
// they are, give "/islands/i1/buildings/b2".
QString buildingPath(const QString &islandId, const QString &buildingId)
{
    return QStringLiteral("/islands/") + apiPathSegment(islandId) + QStringLiteral("/buildings/") +
           apiPathSegment(buildingId);
}

// What one message or track of a page may take on the wire: more than the longest one the
// contract allows takes even with every character written as a JSON escape (2,000 characters
// outside the basic plane are 24 KB so, its link another 12 KB), so that a page larger than any
// valid one is refused as it arrives instead of being parsed.
constexpr qint64 maxItemBytes = 64 * 1024;

// Builds the options that both page requests use, so that the size bound always follows from the
// same limit that is sent to the server.
ApiGetOptions listOptions(const std::optional<QString> &cursor, int limit)
{
    ApiGetOptions options;
    // A limit of 50 allows 50 * 65,536 = 3,276,800 bytes. Zero or a negative limit is raised to 1
    // for this bound alone, which keeps it positive at 65,536; the query still carries the limit
    // as given. The product is computed in 64 bits because maxItemBytes is a qint64, so a large
    // int limit cannot overflow it.
    options.maxResponseBytes = std::max(1, limit) * maxItemBytes;
    options.queryParameters.append({QStringLiteral("limit"), QString::number(limit)});
    // An empty cursor counts as none, so no "cursor=" without a value is sent.
    if (cursor && !cursor->isEmpty()) {
        options.queryParameters.append({QStringLiteral("cursor"), *cursor});
    }
    return options;
}

// The DTO's fields lie one level down, in the "stream" object of the data, so that object is taken
// out before fromJson sees it.
MusicTrackStreamResponseDto readStream(const Json &data)
{
    return MusicTrackStreamResponseDto::fromJson(media_json::asMap(wire::field(media_json::asMap(data), "stream")));
}

} // namespace

HttpContentRoomsRemoteDataSource::HttpContentRoomsRemoteDataSource(std::shared_ptr<VantrelApiClient> api)
    : _api(std::move(api))
{
}

// Base of the chat requests: listing and creating use it as it is, and the others append a message
// id and an action.
QString HttpContentRoomsRemoteDataSource::chatPath(const QString &islandId, const QString &buildingId)
{
    return buildingPath(islandId, buildingId) + QStringLiteral("/chat/messages");
}

// The music counterpart of chatPath, with a track id and an action appended for a single track.
QString HttpContentRoomsRemoteDataSource::musicPath(const QString &islandId, const QString &buildingId)
{
    return buildingPath(islandId, buildingId) + QStringLiteral("/music/tracks");
}

QCoro::Task<TextChatPageDto> HttpContentRoomsRemoteDataSource::getMessages(Supplier supplier, QString islandId,
                                                                           QString buildingId,
                                                                           std::optional<QString> cursor, int limit)
{
    // The coroutine keeps its own reference to the client, so that the client stays alive through
    // the await even if this data source is destroyed meanwhile. The other methods do the same.
    const auto api = _api;
    // The page decoder needs the requested limit as well as the data. The lambda captures it by
    // value, so that it holds no reference to this call's parameter.
    const auto decode = apiDataDecoder<TextChatPageDto>(
        std::function<TextChatPageDto(const Json &)>([limit](const Json &data) { return TextChatPageDto::fromJson(data, limit); }),
        invalidDataCode);
    co_return co_await api->getData<TextChatPageDto>(chatPath(islandId, buildingId), std::move(supplier), decode,
                                                     listOptions(cursor, limit));
}

QCoro::Task<TextChatMessageResponseDto> HttpContentRoomsRemoteDataSource::createMessage(
    Supplier supplier, QString islandId, QString buildingId, CreateTextChatMessageRequest request)
{
    const auto api = _api;
    const auto decode = apiDataDecoder<TextChatMessageResponseDto>(invalidDataCode);
    ApiPostOptions options;
    // The body is made from the coroutine's own copy of the request, before anything is awaited.
    options.body = createTextChatMessageBody(request);
    co_return co_await api->postData<TextChatMessageResponseDto>(chatPath(islandId, buildingId), std::move(supplier),
                                                                 decode, std::move(options));
}

QCoro::Task<TextChatMessageResponseDto> HttpContentRoomsRemoteDataSource::archiveMessage(Supplier supplier,
                                                                                         QString islandId,
                                                                                         QString buildingId,
                                                                                         QString messageId)
{
    const auto api = _api;
    const auto decode = apiDataDecoder<TextChatMessageResponseDto>(invalidDataCode);
    // Archiving is a POST to a path below the message, sent without options or a body: the path
    // alone says what to do. For message "m3" it ends in "/chat/messages/m3/archive".
    co_return co_await api->postData<TextChatMessageResponseDto>(
        chatPath(islandId, buildingId) + u'/' + apiPathSegment(messageId) + QStringLiteral("/archive"),
        std::move(supplier), decode);
}

QCoro::Task<MediaAssetResponseDto> HttpContentRoomsRemoteDataSource::getMessageMedia(Supplier supplier,
                                                                                     QString islandId,
                                                                                     QString buildingId,
                                                                                     QString messageId)
{
    const auto api = _api;
    const auto decode = apiDataDecoder<MediaAssetResponseDto>(invalidDataCode);
    // A plain GET without options, so unlike the page requests it sets no response bound of its
    // own here.
    co_return co_await api->getData<MediaAssetResponseDto>(
        chatPath(islandId, buildingId) + u'/' + apiPathSegment(messageId) + QStringLiteral("/media"),
        std::move(supplier), decode);
}

QCoro::Task<MusicRoomPageDto> HttpContentRoomsRemoteDataSource::getTracks(Supplier supplier, QString islandId,
                                                                          QString buildingId,
                                                                          std::optional<QString> cursor, int limit)
{
    const auto api = _api;
    // As in getMessages, the decoder gets the same limit that listOptions puts into the query; the
    // two must not drift apart, or the page would be decoded against another limit than the one
    // asked for.
    const auto decode = apiDataDecoder<MusicRoomPageDto>(
        std::function<MusicRoomPageDto(const Json &)>([limit](const Json &data) { return MusicRoomPageDto::fromJson(data, limit); }),
        invalidDataCode);
    co_return co_await api->getData<MusicRoomPageDto>(musicPath(islandId, buildingId), std::move(supplier), decode,
                                                      listOptions(cursor, limit));
}

QCoro::Task<MusicRoomTrackResponseDto> HttpContentRoomsRemoteDataSource::createTrack(
    Supplier supplier, QString islandId, QString buildingId, CreateMusicRoomTrackRequest request)
{
    const auto api = _api;
    const auto decode = apiDataDecoder<MusicRoomTrackResponseDto>(invalidDataCode);
    ApiPostOptions options;
    // Only the body is set; the track's room comes from the path, not from the options.
    options.body = createMusicRoomTrackBody(request);
    co_return co_await api->postData<MusicRoomTrackResponseDto>(musicPath(islandId, buildingId), std::move(supplier),
                                                                decode, std::move(options));
}

QCoro::Task<MusicRoomTrackResponseDto> HttpContentRoomsRemoteDataSource::archiveTrack(Supplier supplier,
                                                                                      QString islandId,
                                                                                      QString buildingId,
                                                                                      QString trackId)
{
    const auto api = _api;
    const auto decode = apiDataDecoder<MusicRoomTrackResponseDto>(invalidDataCode);
    // Same form as archiving a message, but the answer is decoded as a track.
    co_return co_await api->postData<MusicRoomTrackResponseDto>(
        musicPath(islandId, buildingId) + u'/' + apiPathSegment(trackId) + QStringLiteral("/archive"),
        std::move(supplier), decode);
}

QCoro::Task<MediaAssetDownloadResponseDto> HttpContentRoomsRemoteDataSource::getTrackDownload(Supplier supplier,
                                                                                              QString islandId,
                                                                                              QString buildingId,
                                                                                              QString trackId)
{
    const auto api = _api;
    const auto decode = apiDataDecoder<MediaAssetDownloadResponseDto>(invalidDataCode);
    // The download answer goes to the decoder of its DTO without a reader of its own, in contrast
    // to the stream below.
    co_return co_await api->getData<MediaAssetDownloadResponseDto>(
        musicPath(islandId, buildingId) + u'/' + apiPathSegment(trackId) + QStringLiteral("/download"),
        std::move(supplier), decode);
}

QCoro::Task<MusicTrackStreamResponseDto> HttpContentRoomsRemoteDataSource::getTrackStream(Supplier supplier,
                                                                                          QString islandId,
                                                                                          QString buildingId,
                                                                                          QString trackId)
{
    const auto api = _api;
    // Passes readStream explicitly because this answer has to be unwrapped first; without it the
    // decoder would not look inside "stream" by this file's rule.
    const auto decode = apiDataDecoder<MusicTrackStreamResponseDto>(std::function<MusicTrackStreamResponseDto(const Json &)>(readStream),
                                                                    invalidDataCode);
    co_return co_await api->getData<MusicTrackStreamResponseDto>(
        musicPath(islandId, buildingId) + u'/' + apiPathSegment(trackId) + QStringLiteral("/stream"),
        std::move(supplier), decode);
}
