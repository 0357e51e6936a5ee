// The voice-bubble payloads as the service sends them: one valid bubble, then single changes of
// it with what only that change gives; the list and response wrappers; the create body.

#include "features/voice_bubbles/data/http_voice_bubbles_remote_data_source.h"
#include "features/voice_bubbles/data/voice_bubble_dtos.h"
#include "shared/errors/format_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using vantrel::test::parseJsonText;

constexpr const char *bubbleText = R"({
  "id": " vb_1 ", "islandId": "isl_1", "createdByMemberId": "mem_1", "mediaAssetId": "med_1",
  "durationMs": 5200, "caption": " 早安 ", "position": {"x": 0.5, "y": 0.4}, "status": "ACTIVE",
  "lightCount": 2, "litByCurrentMember": true, "createdAt": "2025-03-03T08:00:00.000Z", "archivedAt": null,
  "creator": {"displayName": "澜屿旅人", "nickname": null}
})";

struct BubbleCase {
    const char *patch; // merged into the valid bubble
    const char *failure; // nullptr: decodes, then `check`
    std::function<void(const VoiceBubble &)> check = {};
};

TEST(VoiceBubbleDto, ReadsEachKeyByItsRule)
{
    const BubbleCase cases[] = {
        {"{}", nullptr,
         [](const VoiceBubble &b) {
             EXPECT_EQ(b.id, "vb_1");
             EXPECT_EQ(b.caption, "早安");
             EXPECT_EQ(b.status, VoiceBubbleStatus::active);
             EXPECT_EQ(b.lightCount, 2);
             EXPECT_TRUE(b.litByCurrentMember);
             EXPECT_EQ(b.creatorLabel(), "澜屿旅人");
         }},
        {R"({"status":"archived"})", nullptr, [](const VoiceBubble &b) { EXPECT_EQ(b.status, VoiceBubbleStatus::archived); }},
        {R"({"status":"DELETED"})", nullptr, [](const VoiceBubble &b) { EXPECT_EQ(b.status, VoiceBubbleStatus::unknown); }},
        {R"({"status":"  "})", "Missing required string: status"},
        {R"({"status":null})", "Missing required string: status"},
        {R"({"durationMs":4999.5})", nullptr, [](const VoiceBubble &b) { EXPECT_EQ(b.durationMs, 5000); }},
        {R"({"durationMs":"5200"})", "Missing required int: durationMs"},
        {R"({"lightCount":"3"})", nullptr, [](const VoiceBubble &b) { EXPECT_EQ(b.lightCount, 0); }},
        {R"({"lightCount":null})", nullptr, [](const VoiceBubble &b) { EXPECT_EQ(b.lightCount, 0); }},
        {R"({"litByCurrentMember":"true"})", nullptr, [](const VoiceBubble &b) { EXPECT_FALSE(b.litByCurrentMember); }},
        {R"({"caption":"   "})", nullptr, [](const VoiceBubble &b) { EXPECT_EQ(b.caption, std::nullopt); }},
        {R"({"caption":7})", nullptr, [](const VoiceBubble &b) { EXPECT_EQ(b.caption, std::nullopt); }},
        {R"({"position":{"x":0.2,"y":null}})", "Voice bubble position needs x and y."},
        {R"({"position":3})", nullptr, [](const VoiceBubble &b) { EXPECT_EQ(b.id, "vb_1"); }},
        {R"({"createdAt":"yesterday"})", "Missing required date: createdAt"},
        {R"({"archivedAt":"soon"})", nullptr, [](const VoiceBubble &b) { EXPECT_EQ(b.id, "vb_1"); }},
        {R"({"createdByMemberId":""})", "Missing required string: createdByMemberId"},
        {R"({"mediaAssetId":null})", "Missing required string: mediaAssetId"},
        {R"({"creator":{"displayName":"旅人","nickname":" 阿岚 "}})", nullptr,
         [](const VoiceBubble &b) { EXPECT_EQ(b.creatorLabel(), "阿岚"); }},
        {R"({"creator":{"displayName":" ","nickname":null}})", nullptr,
         [](const VoiceBubble &b) { EXPECT_EQ(b.creatorLabel(), "岛民"); }},
        {R"({"creator":"阿岚"})", nullptr, [](const VoiceBubble &b) { EXPECT_EQ(b.creatorLabel(), "岛民"); }},
    };
    for (const BubbleCase &row : cases) {
        SCOPED_TRACE(row.patch);
        Json json = parseJsonText(bubbleText);
        json.merge_patch(parseJsonText(row.patch));
        if (row.failure) {
            try {
                (void)VoiceBubbleDto::fromJson(json);
                ADD_FAILURE() << "decoded";
            } catch (const FormatError &error) {
                EXPECT_STREQ(error.what(), row.failure);
            }
            continue;
        }
        row.check(VoiceBubbleDto::fromJson(json).toDomain());
    }
}

std::string failureOf(const std::function<void()> &decode)
{
    try {
        decode();
    } catch (const FormatError &error) {
        return error.what();
    }
    return "decoded";
}

TEST(VoiceBubbleDto, ListAndResponseWrappersAreStrict)
{
    const std::string bubble = bubbleText;
    EXPECT_EQ(failureOf([] { (void)VoiceBubbleListDto::fromJson(parseJsonText(R"({"nextCursor":null})")); }),
              "Missing voiceBubbles list.");
    EXPECT_EQ(failureOf([] { (void)VoiceBubbleListDto::fromJson(parseJsonText(R"({"voiceBubbles":{}})")); }),
              "Missing voiceBubbles list.");
    EXPECT_EQ(failureOf([&] {
                  (void)VoiceBubbleListDto::fromJson(parseJsonText(R"({"voiceBubbles":[)" + bubble + R"(, 5]})"));
              }),
              "Expected JSON object.");
    const VoiceBubbleListDto list =
        VoiceBubbleListDto::fromJson(parseJsonText(R"({"nextCursor":"  ","voiceBubbles":[)" + bubble + "]}"));
    EXPECT_EQ(list.voiceBubbles.size(), 1);
    EXPECT_EQ(list.nextCursor, std::nullopt);

    const std::string receipt = R"({"uploadIntentKey":"k","islandId":"isl_1","mediaAssetId":"med_1",
                                    "voiceBubbleId":"vb_1","createdAt":"2025-03-03T08:00:00Z"})";
    const VoiceBubbleResponseDto answered = VoiceBubbleResponseDto::fromJson(
        parseJsonText(R"({"voiceBubble":)" + bubble + R"(,"creationReceipt":)" + receipt + R"(,"replayed":false})"));
    ASSERT_TRUE(answered.creationReceipt);
    EXPECT_EQ(answered.creationReceipt->voiceBubbleId, "vb_1");
    EXPECT_EQ(answered.replayed, false);
    EXPECT_EQ(failureOf([&] {
                  (void)VoiceBubbleResponseDto::fromJson(
                      parseJsonText(R"({"voiceBubble":)" + bubble + R"(,"creationReceipt":null,"replayed":"yes"})"));
              }),
              "Invalid voice receipt replay flag.");
    EXPECT_EQ(failureOf([&] {
                  (void)VoiceBubbleResponseDto::fromJson(
                      parseJsonText(R"({"voiceBubble":)" + bubble + R"(,"creationReceipt":"k"})"));
              }),
              "Expected JSON object.");
}

TEST(VoiceBubbleRemote, CreateBodyCarriesOnlyWhatTheRequestHas)
{
    EXPECT_EQ(HttpVoiceBubblesRemoteDataSource::createBody({.mediaAssetId = "med_1", .durationMs = 4000, .caption = "  "}),
              parseJsonText(R"({"mediaAssetId":"med_1","durationMs":4000})"));
    EXPECT_EQ(HttpVoiceBubblesRemoteDataSource::createBody({.mediaAssetId = "med_1",
                                                            .durationMs = 4000,
                                                            .caption = " 早安 ",
                                                            .position = VoiceBubblePosition{0.5, 0.5},
                                                            .uploadIntentKey = "abc"})
                  .dump(),
              R"({"mediaAssetId":"med_1","durationMs":4000,"uploadIntentKey":"abc","caption":"早安","position":{"x":0.5,"y":0.5}})");
    EXPECT_EQ(HttpVoiceBubblesRemoteDataSource::islandVoiceBubblesPath(QStringLiteral("isl/1 a")),
              "/islands/isl%2F1%20a/voice-bubbles");
}

} // namespace
