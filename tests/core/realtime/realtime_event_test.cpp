/*
 * Covers decoding a realtime JSON message into an event with its metadata. Fields may sit on the
 * envelope or in its "meta" object, and a usable envelope value wins. Unusable optional fields
 * become empty, while a missing name, id or date raises a FormatError whose exact text is
 * compared.
 */
#include "core/realtime/realtime_event.h"
#include "shared/errors/format_error.h"

#include <gtest/gtest.h>

namespace {

// Builds a valid message and applies changes to it: a null in the argument removes that key, and
// other values replace or add theirs. So {"eventId", nullptr} yields a message without an id, not
// one holding null.
Json envelope(Json extra)
{
    Json value = {{"event", "island.updated"}, {"eventId", "ev-1"}, {"occurredAt", "2025-03-01T08:00:00Z"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        if (it.value().is_null()) {
            value.erase(it.key());
        } else {
            value[it.key()] = it.value();
        }
    }
    return value;
}

TEST(RealtimeEventTest, DecodesEnvelopeAndMetaWithEnvelopeFirst)
{
    const Json json = Json::parse(R"({"event": "  scene.changed ", "data": {"x": [1, 2]},
        "islandId": "  ", "revision": "12",
        "meta": {"eventId": " ev-7 ", "createdAt": "2025-03-01T08:00:00.125+08:00", "islandId": " isl_1 ",
                 "revision": 12.9, "sceneVersion": -3.7}})");
    // The id and date exist only in "meta" here, and the date is given as createdAt; surrounding
    // blanks are trimmed from the name and the ids.
    const RealtimeEvent event = RealtimeEvent::fromJson(json);
    EXPECT_EQ(event.event, "scene.changed");
    EXPECT_EQ(event.data, Json::parse(R"({"x": [1, 2]})"));
    EXPECT_EQ(event.meta.eventId, "ev-7");
    EXPECT_EQ(event.meta.islandId, "isl_1");  // the blank envelope value is skipped
    EXPECT_EQ(event.meta.revision, 12);       // text "12" skipped, 12.9 truncated
    // Truncation goes toward zero: -3.7 gives -3, not -4.
    EXPECT_EQ(event.meta.sceneVersion, -3);

    // Both places hold a usable revision, so the envelope's 4 beats the 9 in "meta".
    const RealtimeEvent plain = RealtimeEvent::fromJson(envelope({{"revision", 4}, {"meta", {{"revision", 9}}}}));
    EXPECT_EQ(plain.meta.revision, 4);
    EXPECT_FALSE(plain.data.has_value());
    EXPECT_FALSE(plain.meta.islandId.has_value());
    EXPECT_FALSE(plain.meta.sceneVersion.has_value());
}

TEST(RealtimeEventTest, OutOfRangeNumbersAreNone)
{
    // Neither 1e300 nor the largest unsigned 64-bit number fits the field. An optional number that
    // does not fit is left empty and the event is still accepted.
    const RealtimeEvent event = RealtimeEvent::fromJson(
        envelope({{"revision", 1e300}, {"sceneVersion", Json::parse("18446744073709551615")}}));
    EXPECT_FALSE(event.meta.revision.has_value());
    EXPECT_FALSE(event.meta.sceneVersion.has_value());
}

TEST(RealtimeEventTest, RefusesBrokenEnvelopes)
{
    struct Case {
        const char *name;
        Json json;
        std::string message;
    };
    const std::string object = "Expected realtime JSON object.";
    const std::string date = "Missing required realtime date: occurredAt";
    const std::string eventId = "Missing required realtime string: eventId";
    const std::string eventName = "Missing required realtime string: event";
    // An empty occurredAt is refused even with a good createdAt beside it: the fallback to
    // createdAt does not cover a date that is present but empty. Numbers are not turned into text
    // either, so an event id of 5 counts as missing.
    const std::vector<Case> cases = {
        {"array", Json::array(), object},
        {"meta not an object", envelope({{"meta", "x"}}), object},
        {"no event", envelope({{"event", nullptr}}), eventName},
        {"blank event", envelope({{"event", "   "}}), eventName},
        {"event not text", envelope({{"event", 3}}), eventName},
        {"no date", envelope({{"occurredAt", nullptr}}), date},
        {"bad date", envelope({{"occurredAt", "yesterday"}}), date},
        {"empty date before a good one", envelope({{"occurredAt", ""}, {"createdAt", "2025-03-01T08:00:00Z"}}), date},
        {"no event id", envelope({{"eventId", nullptr}}), eventId},
        {"blank event id", envelope({{"eventId", " "}}), eventId},
        {"numeric event id", envelope({{"eventId", 5}}), eventId},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        try {
            (void)RealtimeEvent::fromJson(testCase.json);
            // Reached only when decoding did not throw; without it a wrongly accepted message
            // would pass unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const FormatError &error) {
            EXPECT_EQ(error.what(), testCase.message);
        }
    }
}

TEST(RealtimeEventTest, DateAndIdMayComeFromMeta)
{
    // The envelope carries just the name; getting through without an exception shows that the date
    // was found in "meta".
    const RealtimeEvent event = RealtimeEvent::fromJson(
        Json::parse(R"({"event": "e", "meta": {"eventId": "m-1", "occurredAt": "2025-03-01T08:00:00Z"}})"));
    EXPECT_EQ(event.meta.eventId, "m-1");
}

} // namespace
