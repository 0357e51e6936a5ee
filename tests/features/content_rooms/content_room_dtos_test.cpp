// The content-room records as the service sends them: one valid message, then single changes of
// it, each with the value or failure only that change produces; pages, tracks, the stream
// instructions and the request bodies.

#include "features/content_rooms/data/content_room_dtos.h"
#include "shared/errors/format_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Lengths here are bytes of UTF-8, so one emoji adds four: 2,000 of them make 8,000 bytes. The
// count must not be negative, because the conversion to std::size_t would turn it into a huge
// reservation.
std::string repeated(const std::string &text, int times)
{
    std::string out;
    out.reserve(text.size() * std::size_t(times));
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

using vantrel::test::asReceived;
using vantrel::test::parseJsonText;

// The id and text carry surrounding spaces for the trimming check, and the two dates differ in
// form, one with milliseconds and one without, so both forms have to parse.
constexpr const char *messageText = R"({
  "id": " msg_1 ", "islandId": "isl_1", "buildingId": "bld_1", "kind": "TEXT", "text": "  早上好  ",
  "linkUrl": null, "mediaAsset": null,
  "author": {"memberId": "mem_1", "displayName": "阿岚", "avatarMediaId": "med_1"},
  "canArchive": true, "status": "ACTIVE",
  "createdAt": "2025-03-01T08:00:00.000Z", "updatedAt": "2025-03-01T08:05:00Z"
})";

// Valid as it stands with a null duration; the rows that need media put it into the message first
// and then change one member.
constexpr const char *mediaText = R"({"id": "ma_1", "kind": "CHAT_IMAGE", "mimeType": "image/png",
  "sizeBytes": 2048, "durationMs": null, "status": "COMPLETED"})";

TEST(TextChatMessageDto, ReadsTheMessageTrimmed)
{
    const TextChatMessage message = TextChatMessageDto::fromJson(parseJsonText(messageText)).toDomain();
    EXPECT_EQ(message.id, "msg_1");
    EXPECT_EQ(message.kind, TextChatMessageKind::text);
    EXPECT_EQ(message.text, "早上好");
    EXPECT_EQ(message.linkUrl, std::nullopt);
    EXPECT_EQ(message.mediaAsset, std::nullopt);
    EXPECT_EQ(message.author, (ContentRoomAuthor{"mem_1", "阿岚", QStringLiteral("med_1")}));
    EXPECT_TRUE(message.canArchive);
    EXPECT_EQ(message.status, ContentRoomItemStatus::active);
    // From 08:00 to 08:05 is 300 seconds, or 300,000 milliseconds. Comparing the difference proves
    // that both date forms are read on the same scale.
    EXPECT_EQ(message.updatedAt.toMSecsSinceEpoch() - message.createdAt.toMSecsSinceEpoch(), 300000);
}

struct MessageCase {
    // Becomes the last part of the test's name, so it must be unique among the rows and hold only
    // ASCII letters, digits and underscores.
    const char *name;
    std::function<void(Json &)> edit;
    const char *failure; // nullptr: decodes, then `check`
    // Left empty by the rows that expect a failure. A row that decodes must supply it, because
    // calling an empty std::function throws.
    std::function<void(const TextChatMessage &)> check = {};
};

class TextChatMessageCases : public testing::TestWithParam<MessageCase> {};

TEST_P(TextChatMessageCases, DecodeAsTheRuleSays)
{
    // Parsed anew for each row, so an edit never reaches another one.
    Json json = parseJsonText(messageText);
    GetParam().edit(json);
    const Json received = asReceived(json);
    if (GetParam().failure) {
        // Only fromJson is called here, so the expected failures must arise while decoding and not
        // in the later step to the domain type.
        try {
            (void)TextChatMessageDto::fromJson(received);
            FAIL() << "decoded";
        } catch (const FormatError &error) {
            EXPECT_STREQ(error.what(), GetParam().failure);
        }
        return;
    }
    GetParam().check(TextChatMessageDto::fromJson(received).toDomain());
}

// Three outcomes recur in the rows: a broken required member fails the whole message, a broken
// optional one becomes empty, and an unknown kind or status becomes the unknown value. For the
// length limit, 2,000 emoji are accepted although they take 4,000 UTF-16 units, two each, while
// 2,001 plain letters are refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, TextChatMessageCases,
    testing::Values(
        MessageCase{"blank_text_is_none", [](Json &m) { m["text"] = "   "; }, nullptr,
                    [](const TextChatMessage &m) { EXPECT_EQ(m.text, std::nullopt); }},
        MessageCase{"lower_case_kind", [](Json &m) { m["kind"] = "image"; }, nullptr,
                    [](const TextChatMessage &m) { EXPECT_EQ(m.kind, TextChatMessageKind::image); }},
        MessageCase{"unknown_kind_and_status", [](Json &m) { m["kind"] = "POLL"; m["status"] = "HIDDEN"; }, nullptr,
                    [](const TextChatMessage &m) {
                        // A kind or status this client doesn't know still decodes, so a value
                        // added by the service later doesn't make the message unreadable.
                        EXPECT_EQ(m.kind, TextChatMessageKind::unknown);
                        EXPECT_EQ(m.status, ContentRoomItemStatus::unknown);
                    }},
        MessageCase{"media_as_text_is_none", [](Json &m) { m["mediaAsset"] = "ma_1"; }, nullptr,
                    [](const TextChatMessage &m) { EXPECT_EQ(m.mediaAsset, std::nullopt); }},
        MessageCase{"media_as_number_is_none", [](Json &m) { m["mediaAsset"] = 7; }, nullptr,
                    [](const TextChatMessage &m) { EXPECT_EQ(m.mediaAsset, std::nullopt); }},
        MessageCase{"media_duration_rounds", [](Json &m) {
                        // The base message has null here, so a whole media object has to be in
                        // place before one of its members can be changed.
                        m["mediaAsset"] = parseJsonText(mediaText);
                        m["mediaAsset"]["durationMs"] = 1234.6;
                    }, nullptr,
                    [](const TextChatMessage &m) {
                        ASSERT_TRUE(m.mediaAsset);
                        // 1234.6 is rounded to the nearest millisecond, not cut off to 1234.
                        EXPECT_EQ(m.mediaAsset->durationMs, 1235);
                        EXPECT_EQ(m.mediaAsset->sizeBytes, 2048);
                        EXPECT_EQ(m.mediaAsset->kind, "CHAT_IMAGE");
                    }},
        MessageCase{"media_size_out_of_range", [](Json &m) {
                        m["mediaAsset"] = parseJsonText(mediaText);
                        // Too large for any integer type, so it is reported as if the member were
                        // missing; the negative size further down is an integer and gets the
                        // out-of-range message instead.
                        m["mediaAsset"]["sizeBytes"] = 1e300;
                    }, "Missing required int: sizeBytes"},
        MessageCase{"can_archive_as_text", [](Json &m) { m["canArchive"] = "true"; }, "Missing required bool: canArchive"},
        MessageCase{"author_missing", [](Json &m) { m.erase("author"); }, "Expected JSON object."},
        MessageCase{"id_blank", [](Json &m) { m["id"] = " "; }, "Missing required string: id"},
        MessageCase{"created_at_not_a_date", [](Json &m) { m["createdAt"] = "yesterday"; }, "Missing required date: createdAt"},
        MessageCase{"author_name_missing", [](Json &m) { m["author"].erase("displayName"); },
                    "Missing required string: displayName"},
        // The contract's bounds: 2,000 characters counted as code points, not UTF-16 units.
        MessageCase{"text_of_2000_characters_outside_the_basic_plane", [](Json &m) { m["text"] = repeated("😀", 2000); },
                    nullptr, [](const TextChatMessage &m) { EXPECT_EQ(m.text->size(), 4000); }},
        MessageCase{"text_over_2000_characters", [](Json &m) { m["text"] = repeated("a", 2001); },
                    "Text chat message field too long: text"},
        MessageCase{"text_of_ten_megabytes", [](Json &m) { m["text"] = repeated("a", 10'000'000); },
                    "Text chat message field too long: text"},
        MessageCase{"author_name_over_200", [](Json &m) { m["author"]["displayName"] = repeated("岚", 201); },
                    "Text chat message field too long: displayName"},
        MessageCase{"media_size_negative", [](Json &m) {
                        m["mediaAsset"] = parseJsonText(mediaText);
                        // A readable integer that breaks the lower bound, hence a different
                        // message from the one for 1e300. Unlike a bad duration, a bad size
                        // refuses the whole message.
                        m["mediaAsset"]["sizeBytes"] = -1;
                    }, "Text chat message field out of range: mediaAsset.sizeBytes"},
        MessageCase{"media_duration_over_a_day_is_none", [](Json &m) {
                        m["mediaAsset"] = parseJsonText(mediaText);
                        // A day has 24 x 60 x 60 x 1000 = 86,400,000 milliseconds, and this is one
                        // more. The duration is dropped and the rest of the message remains.
                        m["mediaAsset"]["durationMs"] = 86'400'001;
                    }, nullptr,
                    [](const TextChatMessage &m) { EXPECT_EQ(m.mediaAsset->durationMs, std::nullopt); }},
        // A link that breaks the link rule is dropped; the message stays.
        MessageCase{"https_link_kept", [](Json &m) { m["kind"] = "LINK"; m["linkUrl"] = " https://example.com/a?b=1 "; },
                    nullptr, [](const TextChatMessage &m) { EXPECT_EQ(m.linkUrl, "https://example.com/a?b=1"); }},
        MessageCase{"http_link_dropped", [](Json &m) { m["kind"] = "LINK"; m["linkUrl"] = "http://example.com/"; },
                    nullptr, [](const TextChatMessage &m) {
                        EXPECT_EQ(m.linkUrl, std::nullopt);
                        // The kind is not changed when the address is dropped, so code that shows
                        // messages must be ready for a link message without a link.
                        EXPECT_EQ(m.kind, TextChatMessageKind::link);
                    }},
        MessageCase{"script_link_dropped", [](Json &m) { m["linkUrl"] = "javascript:alert(1)"; }, nullptr,
                    [](const TextChatMessage &m) { EXPECT_EQ(m.linkUrl, std::nullopt); }},
        MessageCase{"overlong_link_dropped", [](Json &m) { m["linkUrl"] = "https://example.com/" + repeated("a", 5000); },
                    nullptr, [](const TextChatMessage &m) { EXPECT_EQ(m.linkUrl, std::nullopt); }}),
    [](const testing::TestParamInfo<MessageCase> &info) { return info.param.name; });

TEST(TextChatPageDto, ChecksTheListFirstThenThePermissions)
{
    // Gives the error text, or "decoded" when nothing was thrown, so that each row below is one
    // comparison.
    const auto failureOf = [](const char *text) -> std::string {
        try {
            (void)TextChatPageDto::fromJson(parseJsonText(text));
        } catch (const FormatError &error) {
            return error.what();
        }
        return "decoded";
    };
    // Both members are wrong here: the messages are missing and the permissions are a number. The
    // message about the list shows which one is checked first.
    EXPECT_EQ(failureOf(R"({"permissions": 3, "nextCursor": "c"})"), "Missing text chat messages.");
    EXPECT_EQ(failureOf(R"({"messages": [], "nextCursor": "c"})"), "Expected JSON object.");
    EXPECT_EQ(failureOf(R"({"messages": [], "permissions": {}})"), "Missing required bool: canSend");
    // The permissions are valid in this row, so the failure comes from the list's only element,
    // which is a number and not an object.
    EXPECT_EQ(failureOf(R"({"messages": [7], "permissions": {"canSend": true}})"), "Expected JSON object.");

    // Splices the full valid message into the page. The cursor holds only spaces and so decodes to
    // none, as a blank text does in a message.
    const std::string page = std::string(R"({"messages": [)") + messageText + R"(], "nextCursor": "  ",
        "permissions": {"canSend": false}})";
    const TextChatPage decoded = TextChatPageDto::fromJson(parseJsonText(page)).toDomain();
    ASSERT_EQ(decoded.messages.size(), 1);
    EXPECT_FALSE(decoded.canSend);
    EXPECT_EQ(decoded.nextCursor, std::nullopt);
}

// A page holds at most the messages asked for: more is an invalid answer, refused before any
// message of it is read.
TEST(TextChatPageDto, RefusesAPageLargerThanAsked)
{
    std::string text = R"({"permissions": {"canSend": true}, "messages": [)";
    for (int i = 0; i < 31; ++i) {
        // The comma goes in front of each message but the first, which keeps the array valid JSON.
        text += std::string(i ? "," : "") + messageText;
    }
    text += "]}";
    const Json page = parseJsonText(text);
    // The limit is inclusive: 31 messages pass for 31 asked, and the same page is refused below
    // for 30.
    EXPECT_EQ(TextChatPageDto::fromJson(page, 31).messages.size(), 31);
    try {
        (void)TextChatPageDto::fromJson(page, 30);
        FAIL() << "a page of 31 was taken for 30";
    } catch (const FormatError &error) {
        EXPECT_STREQ(error.what(), "Text chat page holds more messages than asked for.");
    }
}

TEST(MusicRoomDtos, ATrackNeedsItsMediaAndAStreamItsRangeFlag)
{
    // The media has no duration and the uploader has no avatar, so the decoding that follows also
    // shows that both may be absent.
    constexpr const char *trackText = R"({"id": "t1", "islandId": "isl_1", "buildingId": "bld_2", "title": "潮声",
      "artist": "  ", "originalFileName": "tide.mp3", "durationMs": 61000.4,
      "mediaAsset": {"id": "ma_2", "kind": "MUSIC_TRACK", "mimeType": "audio/mpeg", "sizeBytes": 9, "status": "COMPLETED"},
      "uploadedBy": {"memberId": "mem_1", "displayName": "阿岚"}, "canArchive": false, "status": "ACTIVE",
      "createdAt": "2025-03-01T08:00:00Z", "updatedAt": "2025-03-01T08:00:00Z"})";
    const MusicRoomTrack track = MusicRoomTrackDto::fromJson(parseJsonText(trackText)).toDomain();
    EXPECT_EQ(track.title, "潮声");
    EXPECT_EQ(track.artist, std::nullopt);
    // 61000.4 rounds down to the nearest millisecond.
    EXPECT_EQ(track.durationMs, 61000);
    Json withoutMedia = parseJsonText(trackText);
    // A chat message decodes without media, but a track has nothing to play without it, so here
    // the missing member is an error.
    withoutMedia.erase("mediaAsset");
    EXPECT_THROW((void)MusicRoomTrackDto::fromJson(asReceived(withoutMedia)), FormatError);

    const auto stream = [](const char *text) { return MusicTrackStreamResponseDto::fromJson(parseJsonText(text)); };
    EXPECT_TRUE(stream(R"({"mode": "proxy", "method": "GET", "supportsRange": true, "streamUrl": "https://a/b"})").toDomain().canPlay());
    // A lowercase method still decodes but can't be played: the comparison is case-sensitive, and
    // the outcome is false, not an exception.
    EXPECT_FALSE(stream(R"({"mode": "proxy", "method": "get", "supportsRange": true, "streamUrl": "https://a/b"})").toDomain().canPlay());
    // The text "yes" is not taken for true. This fails in fromJson already, before there is any
    // stream to ask.
    try {
        (void)stream(R"({"mode": "proxy", "method": "GET", "supportsRange": "yes"})");
        FAIL() << "decoded";
    } catch (const FormatError &error) {
        EXPECT_STREQ(error.what(), "Missing music stream range capability.");
    }
    const auto late = stream(R"({"mode": "proxy", "method": "GET", "supportsRange": true, "expiresAt": "soon"})");
    try {
        (void)late.toDomain();
        FAIL() << "accepted";
    } catch (const FormatError &error) {
        EXPECT_STREQ(error.what(), "Invalid music stream expiry.");
    }
}

TEST(ContentRoomRequestBodies, OptionalMembersOnlyWhenSet)
{
    const Json text = createTextChatMessageBody({"c1", TextChatMessageKind::text, QStringLiteral("你好"), {}, {}});
    // Unset members are left out altogether and not sent as null. The comparison covers the exact
    // text, so an extra key would fail it.
    EXPECT_EQ(text.dump(), R"({"clientMessageId":"c1","kind":"TEXT","text":"你好"})");
    const Json media = createTextChatMessageBody({"c2", TextChatMessageKind::video, {}, {}, QStringLiteral("ma_9")});
    EXPECT_EQ(media.dump(), R"({"clientMessageId":"c2","kind":"VIDEO","mediaAssetId":"ma_9"})");
    const Json track = createMusicRoomTrackBody({"ma_3", "潮声", {}, "tide.mp3", 61000});
    // The whole text is compared, including the order of the keys. That order isn't alphabetical,
    // so it depends on a JSON type that keeps members as they were inserted, and moving an
    // insertion in the builder would fail this line. The unset artist leaves no key.
    EXPECT_EQ(track.dump(), R"({"mediaAssetId":"ma_3","title":"潮声","originalFileName":"tide.mp3","durationMs":61000})");
}

} // namespace
