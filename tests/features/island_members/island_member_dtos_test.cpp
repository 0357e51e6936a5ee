/*
 * Checks how member JSON becomes domain values: a valid member text is altered per case, decoded
 * and compared. Optional fields fall back to a default or to none, while ids, joinedAt and the
 * expected object or list shapes are required and fail with a fixed message. Single permission
 * values are on the lenient side, as a value that is not a boolean counts as false.
 */
#include "features/island_members/data/island_member_dtos.h"
#include "shared/errors/format_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using vantrel::test::parseJsonText;

// The padded avatar id and nickname and the blank voice room are input for the trimming checks;
// the two permissions are true so that a fallback to false can be seen.
constexpr const char *baseMember = R"({"id":"m1","user":{"id":"u1","displayName":"阿岚","avatarMediaId":" av1 "},
    "role":"ADMIN","status":"ACTIVE","nickname":" Lu ","joinedAt":"2025-01-01T08:00:00Z",
    "lastActiveAt":"2025-03-03T08:00:00.000Z","voiceRoomId":"  ","permissions":{"canUpdateRole":true,"canUpdateNickname":true}})";

Json mutated(const std::function<void(Json &)> &change)
{
    // Parsed anew on each call, so a change stays within its case.
    Json member = parseJsonText(baseMember);
    change(member);
    return parseJsonText(member.dump()); // back through text, as the wire gives it
}

TEST(MemberDto, ReadsTheBaseMember)
{
    const IslandMember member = MemberDto::fromJson(parseJsonText(baseMember)).toDomain();
    EXPECT_EQ(member.id, "m1");
    // The avatar id " av1 " and the nickname " Lu " lose their padding, and the nickname then wins
    // over 阿岚 as the display label.
    EXPECT_EQ(member.user, (IslandMemberUser{"u1", "阿岚", QStringLiteral("av1")}));
    EXPECT_EQ(member.role, "ADMIN");
    EXPECT_EQ(member.nickname, QStringLiteral("Lu"));
    EXPECT_EQ(member.displayLabel(), "Lu");
    EXPECT_EQ(member.lastActiveAt, QDateTime(QDate(2025, 3, 3), QTime(8, 0), Qt::UTC));
    // Two spaces trim to nothing, and an empty id counts as no voice room.
    EXPECT_EQ(member.voiceRoomId, std::nullopt);
    EXPECT_EQ(member.permissions, (IslandMemberItemPermissions{true, true}));
}

TEST(MemberDto, LenientFieldsFallBack)
{
    struct Case {
        const char *name;
        std::function<void(Json &)> change;
        std::function<void(const IslandMember &)> check;
    };
    // An absent or empty role becomes MEMBER, but a present one is kept as it came, so admin is
    // not raised to ADMIN. The display name goes from displayName to name to a fixed text, and ids
    // have a second key. Permissions of the wrong shape give the default value, while one wrong
    // entry, here the text true, costs that permission alone.
    const Case cases[] = {
        {"role absent is MEMBER", [](Json &m) { m.erase("role"); }, [](const IslandMember &m) { EXPECT_EQ(m.role, "MEMBER"); }},
        {"empty role is MEMBER", [](Json &m) { m["role"] = ""; }, [](const IslandMember &m) { EXPECT_EQ(m.role, "MEMBER"); }},
        {"lower-case role kept", [](Json &m) { m["role"] = "admin"; }, [](const IslandMember &m) { EXPECT_EQ(m.role, "admin"); }},
        {"status absent is ACTIVE", [](Json &m) { m.erase("status"); }, [](const IslandMember &m) { EXPECT_EQ(m.status, "ACTIVE"); }},
        {"empty display name takes name", [](Json &m) { m["user"]["displayName"] = ""; m["user"]["name"] = "Amy"; },
         [](const IslandMember &m) { EXPECT_EQ(m.user.displayName, "Amy"); }},
        {"no name at all", [](Json &m) { m["user"].erase("displayName"); },
         [](const IslandMember &m) { EXPECT_EQ(m.user.displayName, "岛民"); }},
        {"user id under userId", [](Json &m) { m["user"].erase("id"); m["user"]["userId"] = "u9"; },
         [](const IslandMember &m) { EXPECT_EQ(m.user.id, "u9"); }},
        {"member id under memberId", [](Json &m) { m.erase("id"); m["memberId"] = "m9"; },
         [](const IslandMember &m) { EXPECT_EQ(m.id, "m9"); }},
        {"blank nickname is none", [](Json &m) { m["nickname"] = "   "; },
         [](const IslandMember &m) { EXPECT_EQ(m.nickname, std::nullopt); EXPECT_EQ(m.displayLabel(), "阿岚"); }},
        {"unparseable last active is none", [](Json &m) { m["lastActiveAt"] = "yesterday"; },
         [](const IslandMember &m) { EXPECT_EQ(m.lastActiveAt, std::nullopt); }},
        {"voice room trimmed", [](Json &m) { m["voiceRoomId"] = " vr1 "; },
         [](const IslandMember &m) { EXPECT_EQ(m.voiceRoomId, QStringLiteral("vr1")); }},
        {"permissions missing", [](Json &m) { m.erase("permissions"); },
         [](const IslandMember &m) { EXPECT_EQ(m.permissions, IslandMemberItemPermissions{}); }},
        {"permissions null", [](Json &m) { m["permissions"] = nullptr; },
         [](const IslandMember &m) { EXPECT_EQ(m.permissions, IslandMemberItemPermissions{}); }},
        {"permissions a list", [](Json &m) { m["permissions"] = Json::array({true}); },
         [](const IslandMember &m) { EXPECT_EQ(m.permissions, IslandMemberItemPermissions{}); }},
        {"permission as text", [](Json &m) { m["permissions"]["canUpdateRole"] = "true"; },
         [](const IslandMember &m) { EXPECT_FALSE(m.permissions.canUpdateRole); EXPECT_TRUE(m.permissions.canUpdateNickname); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.check(MemberDto::fromJson(mutated(c.change)).toDomain());
    }
}

TEST(MemberDto, BrokenResponsesFailWithTheirMessage)
{
    // The input comes from a function so that it is built inside the try block when its case runs,
    // and decode selects which DTO reads it.
    struct Case {
        const char *name;
        std::function<Json()> json;
        std::function<void(const Json &)> decode;
        const char *message;
    };
    const auto member = [](const Json &j) { (void)MemberDto::fromJson(j); };
    const auto page = [](const Json &j) { (void)IslandMembersDto::fromJson(j); };
    const auto mine = [](const Json &j) { (void)MyIslandMembershipDto::fromJson(j); };
    const auto update = [](const Json &j) { (void)IslandMemberUpdateResultDto::fromJson(j); };
    // An unreadable joinedAt fails with the same message as an absent one, whereas the test above
    // shows lastActiveAt falling back to none. An empty id counts as absent, and the message names
    // both accepted keys. The cursor may be text or null but not a number.
    const Case cases[] = {
        {"no joinedAt", [] { return mutated([](Json &m) { m.erase("joinedAt"); }); }, member, "Missing required date: joinedAt"},
        {"bad joinedAt", [] { return mutated([](Json &m) { m["joinedAt"] = "soon"; }); }, member, "Missing required date: joinedAt"},
        {"no id", [] { return mutated([](Json &m) { m["id"] = ""; }); }, member, "Missing required string: id/memberId"},
        {"user not an object", [] { return mutated([](Json &m) { m["user"] = "u1"; }); }, member, "Expected JSON object."},
        {"no user id", [] { return mutated([](Json &m) { m["user"].erase("id"); }); }, member, "Missing required string: id/userId"},
        {"members an object", [] { return parseJsonText(R"({"members":{}})"); }, page, "Missing members list."},
        {"member not an object", [] { return parseJsonText(R"({"members":[1]})"); }, page, "Expected JSON object."},
        {"cursor a number", [] { return parseJsonText(R"({"members":[],"nextCursor":3})"); }, page, "Invalid nextCursor."},
        {"membership without permissions", [] { return Json::parse(std::string(R"({"membership":)") + baseMember + "}"); },
         mine, "Missing membership or permissions."},
        {"update without member", [] { return parseJsonText(R"({"member":null})"); }, update, "Missing updated member."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.decode(c.json());
            // Reached only when decoding did not throw. ADD_FAILURE records it and lets the
            // remaining cases run.
            ADD_FAILURE() << "decoded";
        } catch (const FormatError &error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(IslandMembersDto, NullAbsentAndEmptyCursorsEndPaging)
{
    // An absent, null or empty cursor all mean there is no further page, so callers need only test
    // for nullopt.
    for (const char *text : {R"({"members":[]})", R"({"members":[],"nextCursor":null})", R"({"members":[],"nextCursor":""})"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(IslandMembersDto::fromJson(parseJsonText(text)).nextCursor, std::nullopt);
    }
    EXPECT_EQ(IslandMembersDto::fromJson(parseJsonText(R"({"members":[],"nextCursor":"c2"})")).nextCursor,
              QStringLiteral("c2"));
}

TEST(MemberPermissionHintsDto, NonBooleansCountAsFalse)
{
    // The number 1 and the text true are given for the second and third hints, so these come out
    // false while the real booleans around them stay true.
    const auto hints = MemberPermissionHintsDto::fromJson(parseJsonText(
        R"({"canManageMembers":true,"canUpdateMemberRoles":1,"canUpdateMemberNicknames":"true","canCreateInvite":true,"canLeave":true})"));
    EXPECT_EQ(hints.toDomain(), (IslandMemberPermissionHints{true, false, false, true}));
    // canLeave is read from the DTO, as the four values compared above do not include it.
    EXPECT_TRUE(hints.canLeave);
}

} // namespace
