/*
 * Parses JSON text into the current user and checks three things: the defaults for absent fields,
 * which key wins when several could supply a value, and which faults are fatal. Optional display
 * data is read leniently and falls back to a default. A missing user id or an unusable island id
 * throws FormatError instead. The last test applies the same kind of key lookup to the dev login
 * token.
 */
#include "core/network/api_failure.h"
#include "features/session/data/dto/current_user_dto.h"
#include "shared/errors/format_error.h"

#include <gtest/gtest.h>
#include "support/json_text.h"

namespace {

using vantrel::test::parseJsonText;

TEST(CurrentUserDtoTest, AUserIdAloneGivesTheDefaults)
{
    const CurrentUser user = CurrentUserDto::fromJson(parseJsonText(R"({"id":"u1"})")).toDomain();
    EXPECT_EQ(user.id, QStringLiteral("u1"));
    EXPECT_EQ(user.displayName, QStringLiteral("岛民"));
    EXPECT_FALSE(user.avatarMediaId);
    EXPECT_FALSE(user.defaultIsland);
    EXPECT_EQ(user.ops, CurrentUserOpsAccess::none());
}

TEST(CurrentUserDtoTest, NestedUserWithAnOuterIslandIdGivesAMinimalSummary)
{
    // The user's fields sit in an inner object under other key names, while the island id stays
    // outside it. Both levels have to be combined.
    const CurrentUser user =
        CurrentUserDto::fromJson(parseJsonText(R"({"user":{"userId":"u2","nickname":"阿岚"},"defaultIslandId":"isl_1"})")).toDomain();
    EXPECT_EQ(user.id, QStringLiteral("u2"));
    EXPECT_EQ(user.displayName, QStringLiteral("阿岚"));
    ASSERT_TRUE(user.defaultIsland);
    EXPECT_EQ(user.defaultIsland->id, QStringLiteral("isl_1"));
    EXPECT_EQ(user.defaultIsland->name, QStringLiteral("常驻岛"));
    EXPECT_EQ(user.defaultIsland->memberCount, 1);
    // Marks a summary built from an id alone, whose name and member count are placeholders, not
    // values from the reply.
    EXPECT_EQ(user.defaultIsland->source, IslandSummarySource::apiMinimum);
}

TEST(CurrentUserDtoTest, DefaultIslandLookupOrder)
{
    struct Case {
        const char *name;
        const char *json;
        std::optional<const char *> islandId;
    };
    // The presence of a summary key decides, not its value: a null or a string there ends the
    // search, and "i1" is ignored. Only when both summary keys are absent is a plain id used.
    const Case cases[] = {
        {"null defaultIsland wins over an id", R"({"id":"u","defaultIsland":null,"defaultIslandId":"i1"})", std::nullopt},
        {"summary key present as a string", R"({"id":"u","defaultIslandSummary":"x","defaultIslandId":"i1"})", std::nullopt},
        {"full summary", R"({"id":"u","defaultIsland":{"islandId":"i2"}})", "i2"},
        {"summary under the second key", R"({"id":"u","defaultIslandSummary":{"id":"i3"}})", "i3"},
        {"inner id as the fallback", R"({"user":{"id":"u","defaultIslandId":"i4"}})", "i4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CurrentUser user = CurrentUserDto::fromJson(parseJsonText(c.json)).toDomain();
        if (c.islandId) {
            ASSERT_TRUE(user.defaultIsland);
            EXPECT_EQ(user.defaultIsland->id, QString::fromLatin1(*c.islandId));
        } else {
            EXPECT_FALSE(user.defaultIsland);
        }
    }
}

TEST(CurrentUserDtoTest, SummaryFieldsAreReadLeniently)
{
    const CurrentUser user = CurrentUserDto::fromJson(parseJsonText(
        R"({"id":"u","defaultIsland":{"id":"i","title":"岚","memberCount":2.6,"activeMemberCount":"3","interactionIntensity":1,"buildingCount":1e300,"hasActiveVoiceRoom":1}})"))
                                 .toDomain();
    ASSERT_TRUE(user.defaultIsland);
    EXPECT_EQ(user.defaultIsland->name, QStringLiteral("岚"));
    // Fractions are rounded, so 2.6 becomes 3.
    EXPECT_EQ(user.defaultIsland->memberCount, 3);
    // The text "3" is not converted to a number. It counts as absent, and the default of 1
    // applies.
    EXPECT_EQ(user.defaultIsland->activeMemberCount, 1);
    EXPECT_EQ(user.defaultIsland->interactionIntensity, 1.0);
    EXPECT_EQ(user.defaultIsland->buildingCount, 0); // out of range counts as absent
    // Only a JSON boolean counts, so the number 1 does not mean true.
    EXPECT_FALSE(user.defaultIsland->hasActiveVoiceRoom);
    EXPECT_EQ(user.defaultIsland->source, IslandSummarySource::api);
}

TEST(CurrentUserDtoTest, InnerOpsWinOverOuterOps)
{
    // The two levels disagree on purpose: reading the outer object would give canAccess false.
    const CurrentUser user = CurrentUserDto::fromJson(
        parseJsonText(R"({"user":{"id":"u","ops":{"canAccess":true,"role":"admin"}},"ops":{"canAccess":false}})")).toDomain();
    EXPECT_TRUE(user.ops.canAccess);
    EXPECT_EQ(user.ops.role, QStringLiteral("admin"));
}

TEST(CurrentUserDtoTest, MalformedDataIsAFormatError)
{
    const char *cases[] = {
        R"([])",
        R"({"id":7})",
        R"({"id":"","displayName":"x"})",
        R"({"id":"u","defaultIsland":{"name":"no id"}})",
        // ids that go into routes must be safe path segments
        R"({"id":"u","defaultIslandId":"isl/1"})",
        R"({"id":"u","defaultIsland":{"id":"isl 1"}})",
    };
    for (const char *json : cases) {
        SCOPED_TRACE(json);
        EXPECT_THROW((void)CurrentUserDto::fromJson(parseJsonText(json)), FormatError);
    }
    // An empty "id" counts as absent, so the lookup goes on to "userId".
    EXPECT_EQ(CurrentUserDto::fromJson(parseJsonText(R"({"id":"","userId":"u9"})")).id, QStringLiteral("u9"));
    // The user's own id enters no route or path: ids of other shapes (hosted-auth UUIDs, e-mail
    // style ids, long ids) sign in.
    for (const char *id : {"3f2b9c1e-8d4a-4e7b-9c1a-2b3c4d5e6f70", "user@example.com", "auth0|5f7c.a1",
                           "岛民 一号"}) {
        // Plain concatenation gives valid JSON because none of these ids contains a quote or a
        // backslash.
        const std::string json = std::string(R"({"id":")") + id + R"("})";
        EXPECT_EQ(CurrentUserDto::fromJson(parseJsonText(json)).id, QString::fromUtf8(id));
    }
    // Caught by hand because the message matters too: it must name both accepted keys.
    try {
        (void)CurrentUserDto::fromJson(parseJsonText(R"({"name":"x"})"));
        FAIL();
    } catch (const FormatError &error) {
        EXPECT_STREQ(error.what(), "Missing required string: id/userId");
    }
}

TEST(CurrentUserDtoTest, AnUnsafeAvatarIdCountsAsNone)
{
    // Dropped instead of thrown, unlike a bad island id: a user can do without an avatar, so
    // sign-in goes on.
    EXPECT_FALSE(CurrentUserDto::fromJson(parseJsonText(R"({"id":"u","avatarMediaId":"a/../b"})")).avatarMediaId);
    EXPECT_EQ(CurrentUserDto::fromJson(parseJsonText(R"({"id":"u","avatarMediaId":"med_1"})")).avatarMediaId, QStringLiteral("med_1"));
}

TEST(DevLoginResponseDtoTest, TokenLookup)
{
    EXPECT_EQ(DevLoginResponseDto::fromJson(parseJsonText(R"({"session":{"token":"t4"}})")).accessToken, QStringLiteral("t4"));
    // A token at the top level wins over one inside "session", even under the less specific key.
    EXPECT_EQ(DevLoginResponseDto::fromJson(parseJsonText(R"({"token":"t2","session":{"accessToken":"t3"}})")).accessToken,
              QStringLiteral("t2"));
    // An empty token counts as missing, and with no other key to try the reply is rejected.
    EXPECT_THROW((void)DevLoginResponseDto::fromJson(parseJsonText(R"({"accessToken":""})")), FormatError);
}

} // namespace
