/*
 * Builds the HTTP requests for voice rooms and has the responses decoded into DTOs. A request
 * method derives the path from the encoded ids, fills a JSON body where one is needed, names a
 * decoder for the expected DTO and awaits the API client. Reading, entering, joining and leaving a
 * room address it directly under /voice-rooms, while listing, creating, changing and moderating go
 * through its island. The scene variants of create and update send the same fields as the plain
 * ones, but add the plan revision, scene version and idempotency key of a mutation context.
 */
#include "features/voice_rooms/data/http_voice_rooms_remote_data_source.h"

#include "core/network/api_data_decoder.h"
#include "core/network/vantrel_api_client.h"
#include "shared/json/json.h"

namespace {

using namespace voice_rooms;

// The one code handed to the decoder of every request here, whichever DTO it produces.
const QString invalidDataCode = QStringLiteral("INVALID_VOICE_ROOM_DATA");

// Path of a room addressed by its own id. Encoding keeps a reserved character inside its segment:
// "a/b" gives /voice-rooms/a%2Fb, not two segments.
QString voiceRoomPath(const QString &roomId)
{
    return QStringLiteral("/voice-rooms/") + apiPathSegment(roomId);
}

// The island's collection of rooms: listed with GET, added to with POST, and the base of
// islandRoomPath.
QString islandRoomsPath(const QString &islandId)
{
    return QStringLiteral("/islands/") + apiPathSegment(islandId) + QStringLiteral("/voice-rooms");
}

// The room as an island's resource: where its changes go.
QString islandRoomPath(const QString &islandId, const QString &roomId)
{
    return islandRoomsPath(islandId) + u'/' + apiPathSegment(roomId);
}

// For island i1, room r1, member m1 and action "move" this gives
// /islands/i1/voice-rooms/r1/participants/m1/move. The action is appended without encoding and
// read as Latin-1, so it has to be a plain literal that is already valid in a path.
QString participantPath(const QString &islandId, const QString &roomId, const QString &memberId, const char *action)
{
    return islandRoomPath(islandId, roomId) + QStringLiteral("/participants/") + apiPathSegment(memberId) + u'/'
           + QLatin1String(action);
}

Json positionJson(const VoiceRoomPosition &position)
{
    Json json = Json::object();
    json["x"] = position.x;
    json["y"] = position.y;
    return json;
}

// Trims the text and treats a blank one as not given, so callers can leave the key out instead of
// sending an empty string: "  Lounge " becomes "Lounge", while "   " and nullopt both become
// nullopt.
std::optional<QString> nonBlankTrimmed(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace

HttpVoiceRoomsRemoteDataSource::HttpVoiceRoomsRemoteDataSource(std::shared_ptr<VantrelApiClient> api)
    : _api(std::move(api))
{
}

// Body for creating a room, shared by the plain and the scene request. The island id is left out
// because it is already in the path.
Json HttpVoiceRoomsRemoteDataSource::placementBody(const VoiceRoomPlacement &placement)
{
    Json body = Json::object();
    // The purpose is written for screening rooms alone; for another purpose the key is absent.
    if (placement.purpose == VoiceRoomPurpose::screening)
        body["purpose"] = "SCREENING";
    // A blank name is omitted rather than sent as "".
    if (const auto name = nonBlankTrimmed(placement.name))
        body["name"] = name->toStdString();
    body["assetKey"] = placement.assetKey.toStdString();
    body["position"] = positionJson(placement.position);
    body["rotation"] = placement.rotation;
    body["capacity"] = placement.capacity;
    if (const auto password = nonBlankTrimmed(placement.password))
        body["password"] = password->toStdString();
    return body;
}

// Body for a partial change: a key is present exactly when its field is set, so an absent key
// means the caller did not touch that field. An update with nothing set gives {}.
Json HttpVoiceRoomsRemoteDataSource::updateBody(const VoiceRoomUpdate &update)
{
    Json body = Json::object();
    if (update.name)
        body["name"] = update.name->toStdString(); // unchanged: the dialog already trimmed it
    if (update.assetKey)
        body["assetKey"] = update.assetKey->toStdString();
    if (update.position)
        body["position"] = positionJson(*update.position);
    // The test is for presence, not value, so a rotation of 0 is still sent.
    if (update.rotation)
        body["rotation"] = *update.rotation;
    if (update.capacity)
        body["capacity"] = *update.capacity;
    return body;
}

// Body for entering a room. The attempt id and device are sent as given; the password is trimmed
// and left out when blank.
Json HttpVoiceRoomsRemoteDataSource::enterBody(const QString &device, const QString &entryAttemptId,
                                               const std::optional<QString> &password)
{
    Json body = Json::object();
    body["entryAttemptId"] = entryAttemptId.toStdString();
    body["device"] = device.toStdString();
    if (const auto trimmed = nonBlankTrimmed(password))
        body["password"] = trimmed->toStdString();
    return body;
}

Json HttpVoiceRoomsRemoteDataSource::joinBody(const std::optional<QString> &password)
{
    // Starting from an object matters: a default-constructed Json is null, so without a password
    // the body would be null instead of {}.
    Json body = Json::object();
    if (const auto trimmed = nonBlankTrimmed(password))
        body["password"] = trimmed->toStdString();
    return body;
}

QCoro::Task<VoiceRoomListDto> HttpVoiceRoomsRemoteDataSource::getVoiceRooms(Supplier supplier, QString islandId,
                                                                            std::optional<QString> cursor)
{
    // The coroutine keeps its own reference to the client, so destroying the data source during
    // the request does not take the client away. The other requests do the same.
    const auto api = _api;
    (void)api->prepareNativeVoiceEntry();
    VantrelApiClient::GetOptions options;
    options.queryParameters.append({QStringLiteral("limit"), QString::number(pageSize)});
    // An empty cursor counts as no cursor, so both ask for the first page.
    if (cursor && !cursor->isEmpty())
        options.queryParameters.append({QStringLiteral("cursor"), *cursor});
    // The decoder is a named local so that it stays alive in the coroutine frame across the
    // suspension.
    const auto decode = apiDataDecoder<VoiceRoomListDto>(invalidDataCode);
    co_return co_await api->getData<VoiceRoomListDto>(islandRoomsPath(islandId), supplier, decode, std::move(options));
}

QCoro::Task<VoiceRoomResponseDto> HttpVoiceRoomsRemoteDataSource::getVoiceRoom(Supplier supplier, QString roomId)
{
    const auto api = _api;
    const auto decode = apiDataDecoder<VoiceRoomResponseDto>(invalidDataCode);
    co_return co_await api->getData<VoiceRoomResponseDto>(voiceRoomPath(roomId), supplier, decode);
}

QCoro::Task<VoiceRoomResponseDto> HttpVoiceRoomsRemoteDataSource::createVoiceRoom(Supplier supplier,
                                                                                 VoiceRoomPlacement placement)
{
    const auto api = _api;
    VantrelApiClient::PostOptions options;
    // The body is built before the first suspension; placement is a by-value parameter and is read
    // again below for the path.
    options.body = placementBody(placement);
    const auto decode = apiDataDecoder<VoiceRoomResponseDto>(invalidDataCode);
    co_return co_await api->postData<VoiceRoomResponseDto>(islandRoomsPath(placement.islandId), supplier, decode,
                                                           std::move(options));
}

QCoro::Task<VoiceRoomResponseDto> HttpVoiceRoomsRemoteDataSource::updateVoiceRoom(Supplier supplier,
                                                                                 VoiceRoomUpdate update)
{
    const auto api = _api;
    // Changes go to the island's path for the room, so the update must carry both ids. Neither is
    // repeated in the body.
    const QString path = islandRoomPath(update.islandId, update.voiceRoomId);
    const auto decode = apiDataDecoder<VoiceRoomResponseDto>(invalidDataCode);
    // patchData takes the body as an argument of its own, unlike the POST requests, which set it
    // in their options.
    co_return co_await api->patchData<VoiceRoomResponseDto>(path, supplier, updateBody(update), decode);
}

// Creates a room as a scene mutation. context is dereferenced at once, so it must not be null.
QCoro::Task<VoiceRoomResponseDto> HttpVoiceRoomsRemoteDataSource::createVoiceRoomVisual(Supplier supplier,
                                                                                       VoiceRoomPlacement placement,
                                                                                       SceneMutationContextPtr context)
{
    const auto api = _api;
    VantrelApiClient::SceneMutationOptions options;
    // The context adds its expected plan revision to the same body that createVoiceRoom sends, so
    // a field added to placementBody reaches both requests.
    options.body = context->withExpectedPlanRevision(placementBody(placement));
    // Gives the client a callback from the context for the response's metadata, which the returned
    // DTO does not contain.
    options.onMeta = context->metaRecorder();
    const auto decode = apiDataDecoder<VoiceRoomResponseDto>(invalidDataCode);
    // Scene version and idempotency key travel as separate arguments, not in the body built here.
    co_return co_await api->postSceneMutationData<VoiceRoomResponseDto>(
        islandRoomsPath(placement.islandId), supplier, decode, context->sceneVersion(), context->idempotencyKey(),
        std::move(options));
}

// The scene counterpart of updateVoiceRoom: same path and same changed fields, with the context's
// revision, version and key added. As in the create variant, context must not be null.
QCoro::Task<VoiceRoomResponseDto> HttpVoiceRoomsRemoteDataSource::updateVoiceRoomVisual(Supplier supplier,
                                                                                       VoiceRoomUpdate update,
                                                                                       SceneMutationContextPtr context)
{
    const auto api = _api;
    VantrelApiClient::ScenePatchOptions options;
    options.body = context->withExpectedPlanRevision(updateBody(update));
    options.onMeta = context->metaRecorder();
    const QString path = islandRoomPath(update.islandId, update.voiceRoomId);
    const auto decode = apiDataDecoder<VoiceRoomResponseDto>(invalidDataCode);
    co_return co_await api->patchSceneMutationData<VoiceRoomResponseDto>(
        path, supplier, decode, context->sceneVersion(), context->idempotencyKey(), std::move(options));
}

// The one request here that decodes to VoiceRoomEnterResponseDto, which brings the room, the token
// grant and the microphone policy in a single answer.
QCoro::Task<VoiceRoomEnterResponseDto> HttpVoiceRoomsRemoteDataSource::enterRoom(Supplier supplier, QString device,
                                                                                QString entryAttemptId,
                                                                                std::optional<QString> password,
                                                                                QString roomId)
{
    const auto api = _api;
    VantrelApiClient::PostOptions options;
    options.body = enterBody(device, entryAttemptId, password);
    const auto decode = apiDataDecoder<VoiceRoomEnterResponseDto>(invalidDataCode);
    // Exactly /voice-rooms/{id}/enter: the API client recognises the form for the direct entry route.
    co_return co_await api->postData<VoiceRoomEnterResponseDto>(voiceRoomPath(roomId) + QStringLiteral("/enter"),
                                                                supplier, decode, std::move(options));
}

QCoro::Task<VoiceRoomResponseDto> HttpVoiceRoomsRemoteDataSource::leave(Supplier supplier, QString roomId,
                                                                       std::optional<QString> entryAttemptId)
{
    const auto api = _api;
    VantrelApiClient::PostOptions options;
    // With no attempt id, options.body is left untouched, unlike join, which sends an empty
    // object. An id that is present but empty is still sent.
    if (entryAttemptId) {
        Json body = Json::object();
        body["entryAttemptId"] = entryAttemptId->toStdString();
        options.body = std::move(body);
    }
    const auto decode = apiDataDecoder<VoiceRoomResponseDto>(invalidDataCode);
    co_return co_await api->postData<VoiceRoomResponseDto>(voiceRoomPath(roomId) + QStringLiteral("/leave"), supplier,
                                                           decode, std::move(options));
}

// Asks for a conferencing token for a room; the device is the whole body. The answer has the same
// form as the grant inside an entry response.
QCoro::Task<VoiceRoomTokenDto> HttpVoiceRoomsRemoteDataSource::requestToken(Supplier supplier, QString device,
                                                                           QString roomId)
{
    const auto api = _api;
    VantrelApiClient::PostOptions options;
    Json body = Json::object();
    body["device"] = device.toStdString();
    options.body = std::move(body);
    const auto decode = apiDataDecoder<VoiceRoomTokenDto>(invalidDataCode);
    co_return co_await api->postData<VoiceRoomTokenDto>(voiceRoomPath(roomId) + QStringLiteral("/livekit-token"),
                                                        supplier, decode, std::move(options));
}

QCoro::Task<VoiceRoomResponseDto> HttpVoiceRoomsRemoteDataSource::join(Supplier supplier, QString roomId,
                                                                      std::optional<QString> password)
{
    const auto api = _api;
    VantrelApiClient::PostOptions options;
    // The body is set even without a password; it is then {}.
    options.body = joinBody(password);
    const auto decode = apiDataDecoder<VoiceRoomResponseDto>(invalidDataCode);
    co_return co_await api->postData<VoiceRoomResponseDto>(voiceRoomPath(roomId) + QStringLiteral("/join"), supplier,
                                                           decode, std::move(options));
}

// The path names the room given as roomId and the member, and the body names the destination. The
// island id appears once, so one island covers both rooms.
QCoro::Task<VoiceRoomResponseDto> HttpVoiceRoomsRemoteDataSource::moveParticipant(Supplier supplier, QString islandId,
                                                                                 QString memberId, QString roomId,
                                                                                 QString targetVoiceRoomId)
{
    const auto api = _api;
    VantrelApiClient::PostOptions options;
    Json body = Json::object();
    body["targetVoiceRoomId"] = targetVoiceRoomId.toStdString();
    options.body = std::move(body);
    const auto decode = apiDataDecoder<VoiceRoomResponseDto>(invalidDataCode);
    co_return co_await api->postData<VoiceRoomResponseDto>(participantPath(islandId, roomId, memberId, "move"),
                                                           supplier, decode, std::move(options));
}

QCoro::Task<VoiceRoomResponseDto> HttpVoiceRoomsRemoteDataSource::setGlobalMute(Supplier supplier, QString islandId,
                                                                               QString memberId, bool muted,
                                                                               QString roomId)
{
    const auto api = _api;
    VantrelApiClient::PostOptions options;
    Json body = Json::object();
    // The wanted state is sent explicitly, so false unmutes through the same endpoint; it does not
    // toggle.
    body["muted"] = muted;
    options.body = std::move(body);
    const auto decode = apiDataDecoder<VoiceRoomResponseDto>(invalidDataCode);
    co_return co_await api->postData<VoiceRoomResponseDto>(participantPath(islandId, roomId, memberId, "global-mute"),
                                                           supplier, decode, std::move(options));
}
