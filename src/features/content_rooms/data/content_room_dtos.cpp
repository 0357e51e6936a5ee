#include "features/content_rooms/data/content_room_dtos.h"

#include "features/content_rooms/domain/content_room_links.h"
#include "features/content_rooms/domain/text_chat_message_bounds.h"
#include "features/media/data/media_json_readers.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"
#include "shared/text/utf16.h"

using namespace media_json;

namespace {

// A missing flag is an error and not a silent false, so a permission left out of the answer is not
// mistaken for one refused. The key is named in the message.
bool requiredBool(const Json &map, std::string_view key)
{
    if (const std::optional<bool> value = wire::optionalBool(wire::field(map, key))) {
        return *value;
    }
    throw FormatError("Missing required bool: " + std::string(key));
}

std::optional<QString> optionalText(const Json &map, std::string_view key)
{
    return nullableString(wire::field(map, key));
}

// The list under `key`, checked before anything else of a page.
const Json &requiredList(const Json &map, std::string_view key, const char *missing)
{
    // The reference points into the caller's map, so the parsed JSON has to outlive its use.
    const Json &list = wire::field(map, key);
    if (!list.is_array()) {
        throw FormatError(missing);
    }
    return list;
}

// QString holds UTF-16, while the JSON bodies and the date parser here take UTF-8.
std::string utf8(const QString &text)
{
    return utf16::toUtf8(text);
}

// Measured in UTF-16 units, unlike the message text, which bound counts in code points. A text of
// exactly max passes, and the key only serves the error message.
void refuseLonger(const QString &text, qsizetype max, const char *key)
{
    if (text.size() > max) {
        throw FormatError(std::string("Text chat message field too long: ") + key);
    }
}

// A chat message as the contract bounds it, so that whatever is taken in can be kept in the
// timeline cache and read back: a field too long (or a size out of range) fails the message and
// so its page; a link that breaks the link rule is dropped (the message shows without its card),
// and an avatar id too long or a duration that is no playing time count as none.
void bound(TextChatMessageDto &dto)
{
    using namespace text_chat_bounds;
    refuseLonger(dto.id, maxIdLength, "id");
    // The same measure and limit as TextChatController::sendText applies before sending, so a text
    // at the limit passes both ways.
    if (dto.text && codePointCount(*dto.text) > maxTextCodePoints) {
        throw FormatError("Text chat message field too long: text");
    }
    // The length is tested first, so an overlong link is dropped without being parsed.
    if (dto.linkUrl &&
        (dto.linkUrl->size() > content_room_links::maxLinkLength || !content_room_links::safeHttpsUrl(*dto.linkUrl))) {
        dto.linkUrl.reset();
    }
    refuseLonger(dto.author.memberId, maxIdLength, "memberId");
    refuseLonger(dto.author.displayName, maxDisplayNameLength, "displayName");
    if (dto.author.avatarMediaId && dto.author.avatarMediaId->size() > maxMediaIdLength) {
        dto.author.avatarMediaId.reset();
    }
    // A null pointer means no media and skips the block; otherwise the changes below act on the
    // DTO's own media.
    if (ContentRoomMediaSummaryDto *media = dto.mediaAsset ? &*dto.mediaAsset : nullptr) {
        refuseLonger(media->id, maxMediaIdLength, "mediaAsset.id");
        refuseLonger(media->kind, maxMediaWordLength, "mediaAsset.kind");
        refuseLonger(media->status, maxMediaWordLength, "mediaAsset.status");
        refuseLonger(media->mimeType, maxMimeTypeLength, "mediaAsset.mimeType");
        if (media->sizeBytes < 0 || media->sizeBytes > maxMediaBytes) {
            throw FormatError("Text chat message field out of range: mediaAsset.sizeBytes");
        }
        // Both ends are allowed: 0 and maxMediaDurationMs stay, while -1 is dropped and the
        // message survives.
        if (media->durationMs && (*media->durationMs < 0 || *media->durationMs > maxMediaDurationMs)) {
            media->durationMs.reset();
        }
    }
}

// A page holds at most the messages or tracks it was asked for.
void refuseLongerPage(const Json &list, int maxItems, const char *refused)
{
    // With a limit of 30, a list of 30 passes and one of 31 throws. A negative limit turns the
    // check off, and testing for it first keeps -1 from becoming a huge unsigned number in the
    // cast.
    if (maxItems >= 0 && list.size() > std::size_t(maxItems)) {
        throw FormatError(refused);
    }
}

} // namespace

ContentRoomAuthorDto ContentRoomAuthorDto::fromJson(const Json &json)
{
    const Json &map = asMap(json);
    ContentRoomAuthorDto dto;
    dto.memberId = requiredString(map, {"memberId"});
    dto.displayName = requiredString(map, {"displayName"});
    // The only author field that may be absent.
    dto.avatarMediaId = optionalText(map, "avatarMediaId");
    return dto;
}

ContentRoomMediaSummaryDto ContentRoomMediaSummaryDto::fromJson(const Json &json)
{
    const Json &map = asMap(json);
    ContentRoomMediaSummaryDto dto;
    dto.id = requiredString(map, {"id"});
    dto.kind = requiredString(map, {"kind"});
    dto.mimeType = requiredString(map, {"mimeType"});
    dto.sizeBytes = requiredInt(map, {"sizeBytes"});
    // May be absent here, whereas a music track's own durationMs is required.
    dto.durationMs = optionalInt(wire::field(map, "durationMs"));
    dto.status = requiredString(map, {"status"});
    return dto;
}

TextChatMessageDto TextChatMessageDto::fromJson(const Json &json)
{
    const Json &map = asMap(json);
    TextChatMessageDto dto;
    dto.id = requiredString(map, {"id"});
    dto.islandId = requiredString(map, {"islandId"});
    dto.buildingId = requiredString(map, {"buildingId"});
    dto.kind = requiredString(map, {"kind"});
    dto.text = optionalText(map, "text");
    dto.linkUrl = optionalText(map, "linkUrl");
    // Anything but an object reads as no media.
    if (const Json *media = optionalMap(wire::field(map, "mediaAsset"))) {
        dto.mediaAsset = ContentRoomMediaSummaryDto::fromJson(*media);
    }
    // The author must be an object, as asMap is applied directly, in contrast to the optional
    // media above.
    dto.author = ContentRoomAuthorDto::fromJson(asMap(wire::field(map, "author")));
    dto.canArchive = requiredBool(map, "canArchive");
    dto.status = requiredString(map, {"status"});
    dto.createdAt = requiredDateTime(map, {"createdAt"});
    dto.updatedAt = requiredDateTime(map, {"updatedAt"});
    // Runs last, because it works on the filled DTO, author and media included. No message leaves
    // this function without it.
    bound(dto);
    return dto;
}

TextChatMessage TextChatMessageDto::toDomain() const
{
    TextChatMessage message;
    message.id = id;
    message.islandId = islandId;
    message.buildingId = buildingId;
    // The wire word becomes an enum value only here, as does the status below.
    message.kind = textChatMessageKindFromWire(kind);
    message.text = text;
    message.linkUrl = linkUrl;
    if (mediaAsset) {
        message.mediaAsset = mediaAsset->toDomain();
    }
    message.author = author.toDomain();
    message.canArchive = canArchive;
    message.status = contentRoomItemStatusFromWire(status);
    message.createdAt = createdAt;
    message.updatedAt = updatedAt;
    return message;
}

TextChatMessageResponseDto TextChatMessageResponseDto::fromJson(const Json &json)
{
    // Unwraps the "message" object around a single message. Creating and archiving both answer in
    // this form.
    return {TextChatMessageDto::fromJson(asMap(wire::field(asMap(json), "message")))};
}

// The list and its length are checked before any message is read, so an overlong page fails
// without the cost of parsing its entries.
TextChatPageDto TextChatPageDto::fromJson(const Json &json, int maxMessages)
{
    const Json &map = asMap(json);
    const Json &messages = requiredList(map, "messages", "Missing text chat messages.");
    refuseLongerPage(messages, maxMessages, "Text chat page holds more messages than asked for.");
    const Json &permissions = asMap(wire::field(map, "permissions"));
    TextChatPageDto dto;
    dto.messages.reserve(qsizetype(messages.size()));
    for (const Json &element : messages) {
        // One message that throws fails the page; entries are not skipped.
        dto.messages.append(TextChatMessageDto::fromJson(element));
    }
    dto.nextCursor = optionalText(map, "nextCursor");
    // The flag sits in the nested permissions object and not beside the messages.
    dto.canSend = requiredBool(permissions, "canSend");
    return dto;
}

// Keeps the messages in the order received; putting them in time order is left to the caller.
TextChatPage TextChatPageDto::toDomain() const
{
    TextChatPage page;
    page.messages.reserve(messages.size());
    for (const TextChatMessageDto &message : messages) {
        page.messages.append(message.toDomain());
    }
    page.canSend = canSend;
    page.nextCursor = nextCursor;
    return page;
}

MusicRoomTrackDto MusicRoomTrackDto::fromJson(const Json &json)
{
    const Json &map = asMap(json);
    MusicRoomTrackDto dto;
    dto.id = requiredString(map, {"id"});
    dto.islandId = requiredString(map, {"islandId"});
    dto.buildingId = requiredString(map, {"buildingId"});
    dto.title = requiredString(map, {"title"});
    dto.artist = optionalText(map, "artist");
    dto.originalFileName = requiredString(map, {"originalFileName"});
    dto.durationMs = requiredInt(map, {"durationMs"});
    // Required for a track, while a chat message may come without media.
    dto.mediaAsset = ContentRoomMediaSummaryDto::fromJson(asMap(wire::field(map, "mediaAsset")));
    dto.uploadedBy = ContentRoomAuthorDto::fromJson(asMap(wire::field(map, "uploadedBy")));
    dto.canArchive = requiredBool(map, "canArchive");
    dto.status = requiredString(map, {"status"});
    dto.createdAt = requiredDateTime(map, {"createdAt"});
    dto.updatedAt = requiredDateTime(map, {"updatedAt"});
    return dto;
}

MusicRoomTrack MusicRoomTrackDto::toDomain() const
{
    // Positional, so the values must follow the field order of MusicRoomTrack; two swapped texts
    // could still compile. The building, file name, media summary, status and dates are not
    // carried over.
    return {id, islandId, title, artist, durationMs, uploadedBy.toDomain(), canArchive};
}

MusicRoomTrackResponseDto MusicRoomTrackResponseDto::fromJson(const Json &json)
{
    // Unwraps the "track" object, the counterpart of "message" above.
    return {MusicRoomTrackDto::fromJson(asMap(wire::field(asMap(json), "track")))};
}

// Follows the same order as TextChatPageDto::fromJson: list, length, permissions, then the
// entries, of which one bad track fails the page.
MusicRoomPageDto MusicRoomPageDto::fromJson(const Json &json, int maxTracks)
{
    const Json &map = asMap(json);
    const Json &tracks = requiredList(map, "tracks", "Missing music room tracks.");
    refuseLongerPage(tracks, maxTracks, "Music room page holds more tracks than asked for.");
    const Json &permissions = asMap(wire::field(map, "permissions"));
    MusicRoomPageDto dto;
    dto.tracks.reserve(qsizetype(tracks.size()));
    for (const Json &element : tracks) {
        dto.tracks.append(MusicRoomTrackDto::fromJson(element));
    }
    dto.nextCursor = optionalText(map, "nextCursor");
    // Tracks have an upload permission where chat pages have canSend.
    dto.canUpload = requiredBool(permissions, "canUpload");
    return dto;
}

MusicRoomPage MusicRoomPageDto::toDomain() const
{
    MusicRoomPage page;
    page.tracks.reserve(tracks.size());
    for (const MusicRoomTrackDto &track : tracks) {
        page.tracks.append(track.toDomain());
    }
    page.canUpload = canUpload;
    page.nextCursor = nextCursor;
    return page;
}

MusicTrackStreamResponseDto MusicTrackStreamResponseDto::fromJson(const Json &json)
{
    const Json &map = asMap(json);
    MusicTrackStreamResponseDto dto;
    // Read by hand instead of with requiredBool, to give its own error text, and ahead of the
    // other fields so that a missing capability is reported first.
    const std::optional<bool> range = wire::optionalBool(wire::field(map, "supportsRange"));
    if (!range) {
        throw FormatError("Missing music stream range capability.");
    }
    dto.supportsRange = *range;
    dto.mode = requiredString(map, {"mode"});
    dto.method = requiredString(map, {"method"});
    dto.streamUrl = optionalText(map, "streamUrl");
    dto.expiresAt = optionalText(map, "expiresAt");
    return dto;
}

MusicTrackStreamInstructions MusicTrackStreamResponseDto::toDomain() const
{
    // The expiry is checked but not passed on: an absent one is fine, while a text such as
    // "tomorrow" throws.
    if (expiresAt && !wire::parseIsoDateTime(utf8(*expiresAt))) {
        throw FormatError("Invalid music stream expiry.");
    }
    return {method, streamUrl, supportsRange};
}

// Optional fields that are not set are left out and not sent as null. A text message "hi" carries
// just clientMessageId, kind and text.
Json createTextChatMessageBody(const CreateTextChatMessageRequest &request)
{
    Json body = Json::object();
    body["clientMessageId"] = utf8(request.clientMessageId);
    body["kind"] = utf8(textChatMessageKindToWire(request.kind));
    if (request.text) {
        body["text"] = utf8(*request.text);
    }
    if (request.linkUrl) {
        body["linkUrl"] = utf8(*request.linkUrl);
    }
    if (request.mediaAssetId) {
        body["mediaAssetId"] = utf8(*request.mediaAssetId);
    }
    return body;
}

// Only the artist may be left out; the other four fields are part of every body.
Json createMusicRoomTrackBody(const CreateMusicRoomTrackRequest &request)
{
    Json body = Json::object();
    body["mediaAssetId"] = utf8(request.mediaAssetId);
    body["title"] = utf8(request.title);
    if (request.artist) {
        body["artist"] = utf8(*request.artist);
    }
    body["originalFileName"] = utf8(request.originalFileName);
    body["durationMs"] = request.durationMs;
    return body;
}
