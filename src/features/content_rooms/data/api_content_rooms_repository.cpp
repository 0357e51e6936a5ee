/*
 * Carries out the chat and music room operations by passing them to the remote data source and
 * turning its DTOs into domain objects. The methods share one path: copy the remote handle, make a
 * token supplier, await the call inside whilePrincipalCurrent, then convert. Errors are not caught
 * here, so they travel to the caller through the task. The two shared pointers set in the
 * constructor are the only state, and no operation depends on another having run first.
 */
#include "features/content_rooms/data/api_content_rooms_repository.h"

#include "core/network/stored_principal_call.h"
#include "features/content_rooms/data/content_rooms_remote_data_source.h"

ApiContentRoomsRepository::ApiContentRoomsRepository(std::shared_ptr<ContentRoomsRemoteDataSource> remote,
                                                     std::shared_ptr<AuthTokenStorage> tokens)
    : _remote(std::move(remote)), _tokens(std::move(tokens))
{
}

// One page of messages: the cursor goes through unchanged and pageSize is the count asked for.
QCoro::Task<TextChatPage> ApiContentRoomsRepository::fetchMessages(QString islandId, QString buildingId,
                                                                   std::optional<QString> cursor)
{
    // The local copy keeps the data source alive while the coroutine is suspended, even if the
    // repository is destroyed meanwhile.
    const auto remote = _remote;
    // The same supplier goes to the call and to the check around it, so both look at the same
    // token storage.
    const auto supplier = storedTokenSupplier(_tokens);
    const TextChatPageDto dto = co_await whilePrincipalCurrent(
        supplier, remote->getMessages(supplier, std::move(islandId), std::move(buildingId), std::move(cursor), pageSize));
    // Conversion comes after the principal check, so a result refused there never becomes a domain
    // object.
    co_return dto.toDomain();
}

// The request is passed on with the clientMessageId the caller chose. TextChatController repeats
// that id on a retry, so it must not be replaced here.
QCoro::Task<TextChatMessage> ApiContentRoomsRepository::createMessage(QString islandId, QString buildingId,
                                                                      CreateTextChatMessageRequest request)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const TextChatMessageResponseDto dto = co_await whilePrincipalCurrent(
        supplier, remote->createMessage(supplier, std::move(islandId), std::move(buildingId), std::move(request)));
    co_return dto.toDomain();
}

// Gives the message as the server's answer describes it after archiving, read from the same
// response DTO as a created one.
QCoro::Task<TextChatMessage> ApiContentRoomsRepository::archiveMessage(QString islandId, QString buildingId,
                                                                       QString messageId)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const TextChatMessageResponseDto dto = co_await whilePrincipalCurrent(
        supplier, remote->archiveMessage(supplier, std::move(islandId), std::move(buildingId), std::move(messageId)));
    co_return dto.toDomain();
}

// The media comes in its own response DTO, different from the one of fetchTrackDownload, though
// both end as a MediaAsset.
QCoro::Task<MediaAsset> ApiContentRoomsRepository::fetchMessageMedia(QString islandId, QString buildingId,
                                                                     QString messageId)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const MediaAssetResponseDto dto = co_await whilePrincipalCurrent(
        supplier, remote->getMessageMedia(supplier, std::move(islandId), std::move(buildingId), std::move(messageId)));
    co_return dto.toDomain();
}

// Works like fetchMessages, with the same page size but its own page DTO.
QCoro::Task<MusicRoomPage> ApiContentRoomsRepository::fetchTracks(QString islandId, QString buildingId,
                                                                  std::optional<QString> cursor)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const MusicRoomPageDto dto = co_await whilePrincipalCurrent(
        supplier, remote->getTracks(supplier, std::move(islandId), std::move(buildingId), std::move(cursor), pageSize));
    co_return dto.toDomain();
}

// The request names its file by mediaAssetId, which is not optional, so the upload has to be
// finished before this call.
QCoro::Task<MusicRoomTrack> ApiContentRoomsRepository::createTrack(QString islandId, QString buildingId,
                                                                   CreateMusicRoomTrackRequest request)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const MusicRoomTrackResponseDto dto = co_await whilePrincipalCurrent(
        supplier, remote->createTrack(supplier, std::move(islandId), std::move(buildingId), std::move(request)));
    co_return dto.toDomain();
}

// Like archiveMessage, it hands back the archived item and not just a success flag.
QCoro::Task<MusicRoomTrack> ApiContentRoomsRepository::archiveTrack(QString islandId, QString buildingId,
                                                                    QString trackId)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const MusicRoomTrackResponseDto dto = co_await whilePrincipalCurrent(
        supplier, remote->archiveTrack(supplier, std::move(islandId), std::move(buildingId), std::move(trackId)));
    co_return dto.toDomain();
}

// Asks for the track's file as a media asset, whereas fetchTrackStream asks for playing
// instructions.
QCoro::Task<MediaAsset> ApiContentRoomsRepository::fetchTrackDownload(QString islandId, QString buildingId,
                                                                      QString trackId)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const MediaAssetDownloadResponseDto dto = co_await whilePrincipalCurrent(
        supplier, remote->getTrackDownload(supplier, std::move(islandId), std::move(buildingId), std::move(trackId)));
    co_return dto.toDomain();
}

QCoro::Task<MusicTrackStreamInstructions> ApiContentRoomsRepository::fetchTrackStream(QString islandId,
                                                                                      QString buildingId,
                                                                                      QString trackId)
{
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const MusicTrackStreamResponseDto dto = co_await whilePrincipalCurrent(
        supplier, remote->getTrackStream(supplier, std::move(islandId), std::move(buildingId), std::move(trackId)));
    // After the data source: an unreadable expiry reaches the caller as the format error itself.
    co_return dto.toDomain();
}
