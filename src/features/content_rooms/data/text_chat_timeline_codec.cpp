/*
 * Turns a timeline snapshot into compact JSON text and back. Encoding writes a head with the
 * version, time, permission and position, then joins separately encoded messages, giving up the
 * oldest ones when the size limit is passed. Decoding trusts none of the stored fields: small
 * readers check type, length and range, and the first broken rule throws a FormatError that
 * abandons the whole snapshot. Island and building ids are not stored with the messages; decoding
 * takes them from the scope, so both directions must be given the same one.
 */
#include "features/content_rooms/data/text_chat_timeline_cache_store.h"

#include "features/content_rooms/domain/content_room_links.h"
#include "features/content_rooms/domain/text_chat_message_bounds.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"
#include "shared/text/utf16.h"

#include <cmath>

namespace text_chat_timeline_codec {

namespace {

using namespace text_chat_bounds;

// The range of instants the cache can hold, in ms from the epoch (±100,000,000 days).
constexpr qint64 maxInstantMs = 8'640'000'000'000'000;
// Applied when reading; encode writes the offset as it is given.
constexpr double maxOffset = 10'000'000;

// Marked noreturn so that callers may use the checked value straight after the test. The message
// names the key but not the value, which keeps chat content out of the error text.
[[noreturn]] void invalid(std::string_view key)
{
    throw FormatError("Invalid cached " + std::string(key) + ".");
}

std::string utf8(const QString &text)
{
    return utf16::toUtf8(text);
}

// Keeps an unset text apart from an empty one: the first becomes null, the second stays "" and
// reads back as a set, empty string.
Json nullable(const std::optional<QString> &text)
{
    return text ? Json(utf8(*text)) : Json(nullptr);
}

// The keys written here must match those in readMessage and readMedia. The island and building are
// left out on purpose of the format: readMessage fills them in from the scope.
Json messageJson(const TextChatMessage &message)
{
    Json json = Json::object();
    json["id"] = utf8(message.id);
    json["kind"] = utf8(textChatMessageKindName(message.kind));
    json["text"] = nullable(message.text);
    json["linkUrl"] = nullable(message.linkUrl);
    if (message.mediaAsset) {
        const ContentRoomMediaSummary &media = *message.mediaAsset;
        Json summary = Json::object();
        summary["id"] = utf8(media.id);
        summary["kind"] = utf8(media.kind);
        summary["mimeType"] = utf8(media.mimeType);
        summary["sizeBytes"] = media.sizeBytes;
        // Null stands for an unknown duration, so that a real 0 remains distinct.
        summary["durationMs"] = media.durationMs ? Json(*media.durationMs) : Json(nullptr);
        summary["status"] = utf8(media.status);
        json["mediaAsset"] = std::move(summary);
    } else {
        json["mediaAsset"] = nullptr;
    }
    Json author = Json::object();
    author["memberId"] = utf8(message.author.memberId);
    author["displayName"] = utf8(message.author.displayName);
    author["avatarMediaId"] = nullable(message.author.avatarMediaId);
    json["author"] = std::move(author);
    json["canArchive"] = message.canArchive;
    json["status"] = utf8(contentRoomItemStatusName(message.status));
    // Only the instant is stored, not the time zone; requiredInstant gives it back in UTC.
    json["createdAt"] = message.createdAt.toMSecsSinceEpoch();
    json["updatedAt"] = message.updatedAt.toMSecsSinceEpoch();
    return json;
}

// --- Reading.

const Json &member(const Json &object, std::string_view key)
{
    // Static because a reference to it is returned. A missing key therefore reads as null:
    // nullable fields accept it as unset, while required ones fail their type check.
    static const Json absent;
    const auto it = object.find(key);
    return it == object.end() ? absent : *it;
}

// A required string of 1 to `max` UTF-16 code units.
QString requiredText(const Json &object, std::string_view key, qsizetype max)
{
    const Json &value = member(object, key);
    if (!value.is_string()) {
        invalid(key);
    }
    const std::string &text = value.get_ref<const std::string &>();
    // Limits count UTF-16 units, not the bytes of the stored UTF-8: an emoji outside the basic
    // plane takes four bytes but counts as two.
    const qsizetype length = utf16::length(text);
    if (length < 1 || length > max) {
        invalid(key);
    }
    return utf16::fromUtf8(text);
}

// Null or a missing key gives nullopt. Unlike requiredText there is no lower bound, so an empty
// string is accepted and stays set.
std::optional<QString> nullableText(const Json &object, std::string_view key, qsizetype max)
{
    const Json &value = member(object, key);
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_string()) {
        invalid(key);
    }
    const std::string &text = value.get_ref<const std::string &>();
    if (utf16::length(text) > max) {
        invalid(key);
    }
    return utf16::fromUtf8(text);
}

bool requiredBool(const Json &object, std::string_view key)
{
    const Json &value = member(object, key);
    if (!value.is_boolean()) {
        invalid(key);
    }
    return value.get<bool>();
}

// A JSON integer (either signed or unsigned kind), within [min, max]; `failure` otherwise.
std::optional<qint64> boundedInteger(const Json &value, qint64 min, qint64 max)
{
    // Must come before the is_number_integer test, which is also true for unsigned numbers; a
    // large one would then be converted to a signed value first and could turn negative.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // Compared while still unsigned: 18446744073709551615 cast to qint64 would be -1, which a
        // range with a negative minimum would accept. This needs a `max` that is not negative.
        if (number > std::uint64_t(max)) {
            return std::nullopt;
        }
        const auto signedNumber = qint64(number);
        return signedNumber >= min ? std::optional<qint64>(signedNumber) : std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        return number >= min && number <= max ? std::optional<qint64>(number) : std::nullopt;
    }
    return std::nullopt;
}

QDateTime requiredInstant(const Json &object, std::string_view key)
{
    // The range is symmetric, so instants before 1970 are valid and have negative values.
    const std::optional<qint64> ms = boundedInteger(member(object, key), -maxInstantMs, maxInstantMs);
    if (!ms) {
        invalid(key);
    }
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
}

ContentRoomMediaSummary readMedia(const Json &media)
{
    const Json &size = member(media, "sizeBytes");
    // The type is tested apart from the range, so the two failures carry different messages. A
    // number written as 4.0 is a floating-point value in JSON and is refused, even though it is
    // whole.
    if (!size.is_number_integer()) {
        invalid("sizeBytes");
    }
    const std::optional<qint64> sizeBytes = boundedInteger(size, 0, maxMediaBytes);
    if (!sizeBytes) {
        throw FormatError("Invalid cached media bounds.");
    }
    const Json &duration = member(media, "durationMs");
    std::optional<qint64> durationMs;
    // Null or missing leaves the duration unset; anything else has to be an integer in range, 0
    // included.
    if (!duration.is_null()) {
        if (!duration.is_number_integer()) {
            throw FormatError("Invalid cached durationMs.");
        }
        durationMs = boundedInteger(duration, 0, maxMediaDurationMs);
        if (!durationMs) {
            throw FormatError("Invalid cached media bounds.");
        }
    }
    ContentRoomMediaSummary summary;
    summary.id = requiredText(media, "id", maxMediaIdLength);
    summary.kind = requiredText(media, "kind", maxMediaWordLength);
    summary.mimeType = requiredText(media, "mimeType", maxMimeTypeLength);
    summary.status = requiredText(media, "status", maxMediaWordLength);
    summary.sizeBytes = *sizeBytes;
    summary.durationMs = durationMs;
    return summary;
}

TextChatMessage readMessage(const TextChatCacheScope &scope, const Json &element)
{
    if (!element.is_object()) {
        invalid("message");
    }
    const QString kindName = requiredText(element, "kind", maxEnumNameLength);
    const QString statusName = requiredText(element, "status", maxEnumNameLength);
    const auto kind = textChatMessageKindFromName(kindName);
    const auto status = contentRoomItemStatusFromName(statusName);
    // An unknown name fails the message instead of falling back to some default kind or status.
    if (!kind || !status) {
        throw FormatError("Invalid cached message enum.");
    }
    const Json &author = member(element, "author");
    if (!author.is_object()) {
        invalid("author");
    }
    TextChatMessage message;
    message.id = requiredText(element, "id", maxIdLength);
    // These come from the scope, not from the text, which is why encode must leave out messages of
    // other rooms.
    message.islandId = scope.islandId;
    message.buildingId = scope.buildingId;
    message.kind = *kind;
    message.status = *status;
    // Counted in code points, as the send rule counts: 2000 characters outside the basic plane
    // are 4000 code units, and the service accepts them.
    message.text = nullableText(element, "text", 2 * maxTextCodePoints);
    // The length limit above is only a coarse bound: 2001 plain letters are within its 4000 units
    // but exceed 2000 code points and are refused here.
    if (message.text && codePointCount(*message.text) > maxTextCodePoints) {
        invalid("text");
    }
    message.linkUrl = nullableText(element, "linkUrl", content_room_links::maxLinkLength);
    // A stored link has to pass the https check again before it can reach the timeline; one that
    // does not pass rejects the whole snapshot.
    if (message.linkUrl && !content_room_links::safeHttpsUrl(*message.linkUrl)) {
        throw FormatError("Invalid cached link.");
    }
    const Json &media = member(element, "mediaAsset");
    if (!media.is_null()) {
        if (!media.is_object()) {
            invalid("mediaAsset");
        }
        message.mediaAsset = readMedia(media);
    }
    message.author.memberId = requiredText(author, "memberId", maxIdLength);
    message.author.displayName = requiredText(author, "displayName", maxDisplayNameLength);
    message.author.avatarMediaId = nullableText(author, "avatarMediaId", maxMediaIdLength);
    message.canArchive = requiredBool(element, "canArchive");
    message.createdAt = requiredInstant(element, "createdAt");
    message.updatedAt = requiredInstant(element, "updatedAt");
    return message;
}

std::optional<TextChatViewportSnapshot> readViewport(const Json &viewport)
{
    if (viewport.is_null()) {
        return std::nullopt;
    }
    if (!viewport.is_object()) {
        invalid("viewport");
    }
    const Json &offset = member(viewport, "offset");
    // Whole numbers are accepted as well as fractions, so 120 and 120.5 are both valid offsets.
    if (!offset.is_number()) {
        throw FormatError("Invalid cached viewport offset.");
    }
    const double value = offset.get<double>();
    // The finite test is needed because both comparisons are false for NaN, which would otherwise
    // get through.
    if (!std::isfinite(value) || value < 0 || value > maxOffset) {
        throw FormatError("Cached viewport offset is out of bounds.");
    }
    return TextChatViewportSnapshot{value, requiredBool(viewport, "atBottom")};
}

// Returns finished JSON text, since encode builds its head by joining strings; without a viewport
// that text is the literal null.
std::string viewportText(const std::optional<TextChatViewportSnapshot> &viewport)
{
    if (!viewport) {
        return "null";
    }
    Json json = Json::object();
    json["offset"] = viewport->offset;
    json["atBottom"] = viewport->atBottom;
    return dumpJson(json);
}

} // namespace

std::optional<QString> encode(const TextChatCacheScope &scope, const TextChatTimelineSnapshot &snapshot)
{
    // The members in their fixed order; the messages are written one by one, so that dropping
    // the oldest does not encode the others again.
    std::string head = "{\"version\":1,\"savedAt\":" + std::to_string(snapshot.savedAt.toMSecsSinceEpoch()) +
                       ",\"canSend\":" + (snapshot.canSend ? "true" : "false") +
                       ",\"viewport\":" + viewportText(snapshot.viewport) + ",\"messages\":[";
    // Each entry is one message already encoded, oldest first, so its size is known before the
    // final text is put together.
    std::vector<std::string> messages;
    messages.reserve(std::size_t(snapshot.messages.size()));
    std::size_t total = head.size() + 2; // "]}"
    for (const TextChatMessage &message : snapshot.messages) {
        // Decoding gives every message the ids of the scope, so a message from another room would
        // come back as belonging to this one.
        if (message.islandId != scope.islandId || message.buildingId != scope.buildingId) {
            continue;
        }
        messages.push_back(dumpJson(messageJson(message)));
        // Counts the comma before each message but the first. A head of 100 bytes with messages of
        // 50, 60 and 70 gives 102 + 50 + 61 + 71 = 284.
        total += messages.back().size() + (messages.size() > 1 ? 1 : 0);
    }
    std::size_t first = 0;
    while (total > std::size_t(TextChatTimelineCacheStore::maxEncodedBytes) && first < messages.size()) {
        // A dropped message takes the comma after it along, unless it was the last one left. In
        // the example above, dropping the 50-byte message leaves 284 - 51 = 233, which is 102 + 60
        // + 1 + 70.
        total -= messages[first].size() + (messages.size() - first > 1 ? 1 : 0);
        ++first;
    }
    // Still too large with every message dropped, so the head alone exceeds the limit and there is
    // nothing to store.
    if (total > std::size_t(TextChatTimelineCacheStore::maxEncodedBytes)) {
        return std::nullopt;
    }
    std::string text;
    // `total` is the exact length of the result, so the appends below need no further allocation.
    text.reserve(total);
    text += head;
    for (std::size_t i = first; i < messages.size(); ++i) {
        if (i > first) {
            text += ',';
        }
        text += messages[i];
    }
    text += "]}";
    return QString::fromStdString(text);
}

TextChatTimelineSnapshot decode(const TextChatCacheScope &scope, const QString &text)
{
    // Kept in a named variable because the view passed to the parser points into these bytes.
    const QByteArray bytes = text.toUtf8();
    const Json root = parseJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!root.is_object()) {
        throw FormatError("Invalid text chat cache root.");
    }
    const Json &version = member(root, "version");
    if (!version.is_number_integer() || version.get<std::int64_t>() != 1) {
        throw FormatError("Unsupported text chat cache version.");
    }
    TextChatTimelineSnapshot snapshot;
    snapshot.savedAt = requiredInstant(root, "savedAt");
    snapshot.canSend = requiredBool(root, "canSend");
    const Json &messages = member(root, "messages");
    // Too many messages are refused, not trimmed; trimming is the task of writeTimeline before it
    // encodes.
    if (!messages.is_array() || messages.size() > std::size_t(TextChatTimelineCacheStore::maxMessages)) {
        throw FormatError("Invalid text chat cache messages.");
    }
    snapshot.messages.reserve(qsizetype(messages.size()));
    for (const Json &element : messages) {
        // A single invalid message throws out of the loop, so no partly read timeline is ever
        // returned.
        snapshot.messages.append(readMessage(scope, element));
    }
    snapshot.viewport = readViewport(member(root, "viewport"));
    return snapshot;
}

} // namespace text_chat_timeline_codec
