/*
 * Checks the strict boundary between session JSON and the typed co-presence events. Small builders
 * assemble payload text, which is parsed and handed to the decoder for its kind: snapshot, member
 * update, control update or avatar move. Accepted payloads are compared field by field or taken
 * right up to a limit, while the rejected ones must raise FormatError and yield no partial result.
 * Failure codes are tested apart, since they are recognised with a yes or no instead of an
 * exception.
 */
#include "features/island_presence/data/island_session_decoder.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::test::parseJsonText;

namespace {

// The extra text is spliced in as raw JSON after a comma. An empty string drops the comma as well,
// which leaves a valid member without a "position" key.
std::string member(const std::string &userId, const std::string &extra = R"("position": {"x": 0.25, "y": 0.5})")
{
    return R"({"userId": ")" + userId + R"(", "displayName": "小岛居民", "status": "online",
               "updatedAt": "2027-01-15T08:00:00Z")" +
           (extra.empty() ? std::string() : ", " + extra) + "}";
}

// Both arguments are raw JSON, so a caller can pass a malformed list or self object. The default
// revision of 4 is the value the first test reads back.
std::string snapshotWith(const std::string &members, const std::string &self = R"({"canControl": true, "controlRevision": 4})")
{
    return R"({"islandId": "isl_1", "members": [)" + members + R"(], "self": )" + self + "}";
}

// Numbers the ids from 0 to count - 1, so they are distinct and a long list can only fail on its
// length, not on a repeated user.
std::string repeated(const std::string &prefix, int count)
{
    std::string list;
    for (int i = 0; i < count; ++i) {
        list += (i ? "," : "") + member(prefix + std::to_string(i));
    }
    return list;
}

// The ids arrive as u-b, u-a, u-c, u-d, so a decoder that sorted them would fail the index checks.
TEST(IslandSessionDecoder, ReadsASnapshotInWireOrder)
{
    const auto snapshot = IslandSessionDecoder::snapshot(
        parseJsonText(snapshotWith(member("u-b") + "," + member("u-a", R"("position": null)") + "," +
                                   member("u-c", "") + "," + member("u-d", R"("position": {"x": 1, "y": 0})"))),
        7);
    // The generation is not in the payload: the 7 passed by the caller is stamped on the result.
    EXPECT_EQ(snapshot.transportGeneration, 7u);
    EXPECT_EQ(snapshot.islandId, QStringLiteral("isl_1"));
    ASSERT_EQ(snapshot.members.size(), 4);
    EXPECT_EQ(snapshot.members[0].userId, QStringLiteral("u-b"));
    EXPECT_EQ(snapshot.members[0].displayName, QStringLiteral("小岛居民"));
    EXPECT_EQ(snapshot.members[0].position, (IslandCoPresencePoint{0.25, 0.5}));
    EXPECT_EQ(snapshot.members[0].updatedAt, QDateTime::fromString("2027-01-15T08:00:00Z", Qt::ISODate));
    EXPECT_FALSE(snapshot.members[1].position);
    EXPECT_FALSE(snapshot.members[2].position); // no "position" key reads as null
    // Whole-number coordinates are accepted, and both ends of the 0 to 1 range are valid.
    EXPECT_EQ(snapshot.members[3].position, (IslandCoPresencePoint{1.0, 0.0}));
    EXPECT_TRUE(snapshot.canControl);
    EXPECT_EQ(snapshot.controlRevision, 4);
}

TEST(IslandSessionDecoder, AcceptsTheLimits)
{
    // 100 members is the largest list accepted; the rejection test below uses 101.
    EXPECT_EQ(IslandSessionDecoder::snapshot(parseJsonText(snapshotWith(repeated("u", 100))), 1).members.size(), 100);
    // 256 is the longest id accepted, and the rejection test uses 257. Revision 0 passes here too,
    // so only negative ones are refused.
    const std::string longId(256, 'i');
    EXPECT_NO_THROW(IslandSessionDecoder::controlUpdated(
        parseJsonText(R"({"islandId": ")" + longId + R"(", "canControl": false, "controlRevision": 0})"), 1));
    // 256 code units of text outside ASCII (3 UTF-8 bytes each) still fit.
    std::string wideName;
    // Builds 256 characters that take 768 bytes, so a limit counted in bytes would wrongly refuse
    // the name.
    for (int i = 0; i < 256; ++i) {
        wideName += "岛";
    }
    // The timestamp also carries milliseconds, which the decoder must accept as long as the text
    // ends in Z.
    EXPECT_NO_THROW(IslandSessionDecoder::memberUpdated(
        parseJsonText(R"({"islandId": "isl_1", "member": {"userId": "u", "displayName": ")" + wideName +
                      R"(", "status": "offline", "updatedAt": "2027-01-15T08:00:00.250Z", "position": null}})"),
        1));
}

TEST(IslandSessionDecoder, RejectsPayloadsThatBreakTheirContract)
{
    const std::string longId(257, 'i');
    // A complete, valid move. The "extra key" case cuts off its closing brace and appends one more
    // field, so that field is the only difference.
    const std::string moved = R"({"islandId": "isl_1", "userId": "u-1", "position": {"x": 0.5, "y": 0.5}, "occurredAt": "2027-01-15T08:00:01Z"})";
    // The name only labels a failure; the kind selects which decoder receives the text.
    struct Case {
        const char *name;
        std::string kind;
        std::string text;
    };
    // Several cases sit right beside an accepted form. 3.0 is refused although its value is whole,
    // because a revision must be written as an integer. 18446744073709551615 is 2^64 - 1, above
    // the signed 64-bit maximum of 9223372036854775807. The offset +00:00 names the same instant
    // as Z but is still refused, and "yesterdayZ" shows that the suffix alone is not enough. A
    // null position is valid for a member but not for a move, which must say where the avatar
    // went.
    const std::vector<Case> cases = {
        {"101 members", "snapshot", snapshotWith(repeated("u", 101))},
        {"repeated user id", "snapshot", snapshotWith(member("u-1") + "," + member("u-1"))},
        {"extra key in self", "snapshot", snapshotWith(member("u-1"), R"({"canControl": true, "controlRevision": 1, "extra": 1})")},
        {"extra top-level key", "snapshot", R"({"islandId": "isl_1", "members": [], "self": {"canControl": true, "controlRevision": 1}, "more": null})"},
        {"missing self", "snapshot", R"({"islandId": "isl_1", "members": []})"},
        {"members not a list", "snapshot", snapshotWith("").replace(snapshotWith("").find("[]"), 2, "{}")},
        {"real revision", "snapshot", snapshotWith(member("u-1"), R"({"canControl": true, "controlRevision": 3.0})")},
        {"negative revision", "snapshot", snapshotWith(member("u-1"), R"({"canControl": true, "controlRevision": -1})")},
        {"canControl as number", "snapshot", snapshotWith(member("u-1"), R"({"canControl": 1, "controlRevision": 1})")},
        {"upper-case status", "member", R"({"islandId": "isl_1", "member": {"userId": "u", "displayName": "d", "status": "ONLINE", "updatedAt": "2027-01-15T08:00:00Z"}})"},
        {"numeric offset", "member", R"({"islandId": "isl_1", "member": {"userId": "u", "displayName": "d", "status": "online", "updatedAt": "2027-01-15T08:00:00+00:00"}})"},
        {"not a date", "member", R"({"islandId": "isl_1", "member": {"userId": "u", "displayName": "d", "status": "online", "updatedAt": "yesterdayZ"}})"},
        {"empty display name", "member", R"({"islandId": "isl_1", "member": {"userId": "u", "displayName": "", "status": "online", "updatedAt": "2027-01-15T08:00:00Z"}})"},
        {"user id as number", "member", R"({"islandId": "isl_1", "member": {"userId": 12, "displayName": "d", "status": "online", "updatedAt": "2027-01-15T08:00:00Z"}})"},
        {"point with extra key", "member", R"({"islandId": "isl_1", "member": {"userId": "u", "displayName": "d", "status": "online", "updatedAt": "2027-01-15T08:00:00Z", "position": {"x": 0, "y": 0, "z": 0}}})"},
        {"island id of 257 units", "control", R"({"islandId": ")" + longId + R"(", "canControl": true, "controlRevision": 1})"},
        {"empty island id", "control", R"({"islandId": "", "canControl": true, "controlRevision": 1})"},
        {"revision beyond 64 bits", "control", R"({"islandId": "i", "canControl": true, "controlRevision": 18446744073709551615})"},
        {"x above 1", "moved", R"({"islandId": "isl_1", "userId": "u-1", "position": {"x": 1.0001, "y": 0}, "occurredAt": "2027-01-15T08:00:01Z"})"},
        {"huge coordinate", "moved", R"({"islandId": "isl_1", "userId": "u-1", "position": {"x": 1e308, "y": 0}, "occurredAt": "2027-01-15T08:00:01Z"})"},
        {"negative coordinate", "moved", R"({"islandId": "isl_1", "userId": "u-1", "position": {"x": -0.01, "y": 0}, "occurredAt": "2027-01-15T08:00:01Z"})"},
        {"coordinate as text", "moved", R"({"islandId": "isl_1", "userId": "u-1", "position": {"x": "0.5", "y": 0}, "occurredAt": "2027-01-15T08:00:01Z"})"},
        {"null position", "moved", R"({"islandId": "isl_1", "userId": "u-1", "position": null, "occurredAt": "2027-01-15T08:00:01Z"})"},
        {"extra key", "moved", moved.substr(0, moved.size() - 1) + R"(, "speed": 2})"},
        {"not an object", "moved", R"(["isl_1"])"},
    };
    for (const Case &c : cases) {
        // All cases share the same few assertions, so without this label a failure would not tell
        // which payload caused it.
        SCOPED_TRACE(c.name);
        // Parsing stays outside the throw checks: each text is well-formed JSON, and the exception
        // has to come from the decoder.
        const Json payload = parseJsonText(c.text);
        if (c.kind == "snapshot") {
            EXPECT_THROW(IslandSessionDecoder::snapshot(payload, 1), FormatError);
        } else if (c.kind == "member") {
            EXPECT_THROW(IslandSessionDecoder::memberUpdated(payload, 1), FormatError);
        } else if (c.kind == "control") {
            EXPECT_THROW(IslandSessionDecoder::controlUpdated(payload, 1), FormatError);
        } else {
            // Takes "moved" and also any kind not named above, so a new kind needs its own branch
            // or it is tested against the wrong decoder.
            EXPECT_THROW(IslandSessionDecoder::avatarMoved(payload, 1), FormatError);
        }
    }
    // The control for the move cases: the unmodified text decodes, so the "extra key" rejection is
    // due to the added field.
    EXPECT_NO_THROW(IslandSessionDecoder::avatarMoved(parseJsonText(moved), 1));
}

TEST(IslandSessionDecoder, RecognisesFailureCodes)
{
    // Digits and underscores are fine after the first letter, and "A12" shows that three
    // characters are enough.
    for (const char *good : {R"("FORBIDDEN")", R"("SESSION_CONTROL_NOT_HELD")", R"("A12")"}) {
        EXPECT_TRUE(IslandSessionDecoder::isFailureCode(parseJsonText(good))) << good;
    }
    // One A and 64 Bs make 65 characters, which is over the allowed length.
    const std::string tooLong = "\"A" + std::string(64, 'B') + "\"";
    // Covers two characters, lower case, a leading underscore or digit, a hyphen, a number instead
    // of text, and excess length. The c_str() call keeps every element a const char*, since the
    // braced list must deduce a single type.
    for (const std::string bad : {R"("AB")", R"("f")", R"("_ABC")", R"("1ABC")", R"("ABC-D")", R"(42)", tooLong.c_str()}) {
        EXPECT_FALSE(IslandSessionDecoder::isFailureCode(parseJsonText(bad))) << bad;
    }
}

} // namespace
