/*
 * Pins how island summaries and memberships are decoded from JSON that may be incomplete or hold
 * wrong types. Text goes through parseJsonText into a decoder, and the result is compared as a
 * whole struct or handed to the check function of a table row. Unusable optional fields fall back
 * to defaults, while a missing island id raises a FormatError, which formatErrorOf turns into text
 * for comparison. Further tests cover the copying helpers, which change the chosen fields and keep
 * the rest.
 */
#include "shared/contracts/island_identity_json.h"
#include "shared/errors/format_error.h"

#include <gtest/gtest.h>

#include <ostream>
#include "support/json_text.h"

namespace {

using vantrel::test::parseJsonText;

// Runs decode and returns the message of the FormatError it throws. A decode that succeeds gives
// "no error", which differs from both expected messages, so a missing exception shows up as a text
// mismatch. An exception of another type is not caught here and fails the test.
std::string formatErrorOf(const std::function<void()> &decode)
{
    try {
        decode();
    } catch (const FormatError &error) {
        return error.what();
    }
    return "no error";
}

} // namespace

TEST(IslandSummaryJson, DecodesAFullSummary)
{
    // The unknown key "extra" must be ignored. The source field has no key in the JSON; the
    // decoder sets it to api itself.
    const auto summary = islandSummaryFromJson(parseJsonText(R"({
        "id": "isl_1", "name": "汀澜屿", "memberCount": 12, "activeMemberCount": 3,
        "interactionIntensity": 0.75, "buildingCount": 7, "decorationCount": 21,
        "hasActiveVoiceRoom": true, "extra": {"ignored": true}
    })"));
    EXPECT_EQ(summary, (IslandSummary{.id = "isl_1", .name = "汀澜屿", .memberCount = 12,
                                      .activeMemberCount = 3, .interactionIntensity = 0.75,
                                      .buildingCount = 7, .decorationCount = 21,
                                      .hasActiveVoiceRoom = true, .source = IslandSummarySource::api}));
}

TEST(IslandSummaryJson, DefaultsOfAMinimalObject)
{
    // The id may also arrive as islandId. Note that memberCount defaults to 1, while the other
    // counts default to 0.
    const auto summary = islandSummaryFromJson(parseJsonText(R"({"islandId": "isl_2"})"));
    EXPECT_EQ(summary, (IslandSummary{.id = "isl_2", .name = "常驻岛", .memberCount = 1,
                                      .activeMemberCount = 0, .interactionIntensity = 0,
                                      .buildingCount = 0, .decorationCount = 0,
                                      .hasActiveVoiceRoom = false, .source = IslandSummarySource::api}));
}

namespace {

// One broken or unusual variant of a summary and what each field becomes.
struct SummaryVariant {
    // Also used as the gtest case name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *name;
    const char *json;
    // Looks only at the fields its row is about, which keeps the defaults of the others out of the
    // table.
    std::function<void(const IslandSummary &)> check;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of the struct.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const SummaryVariant &row, std::ostream *out)
{
    *out << row.name;
}

class IslandSummaryVariants : public ::testing::TestWithParam<SummaryVariant> {};

TEST_P(IslandSummaryVariants, Decode)
{
    // A decode that throws fails the row, so each row has to carry a usable id even when it tests
    // another field.
    GetParam().check(islandSummaryFromJson(parseJsonText(GetParam().json)));
}

// An empty string counts as missing, so the next key is tried: islandId after id, title after
// name. Values of the wrong type are not converted: the text "5" leaves memberCount at its default
// 1, and neither "true" nor 1 sets the voice room flag. A number too large for the count, such as
// 1e300, also gives the default instead of a clamped value. Intensity does accept an integer, so 1
// becomes 1.0.
INSTANTIATE_TEST_SUITE_P(
    Table, IslandSummaryVariants,
    ::testing::Values(
        SummaryVariant{"empty_id_then_island_id", R"({"id": "", "islandId": "b"})",
                       [](const IslandSummary &s) { EXPECT_EQ(s.id, "b"); }},
        SummaryVariant{"empty_name_then_title", R"({"id": "a", "name": "", "title": "岛"})",
                       [](const IslandSummary &s) { EXPECT_EQ(s.name, "岛"); }},
        SummaryVariant{"name_not_text", R"({"id": "a", "name": 5})",
                       [](const IslandSummary &s) { EXPECT_EQ(s.name, "常驻岛"); }},
        SummaryVariant{"member_count_real_rounded", R"({"id": "a", "memberCount": 2.6})",
                       [](const IslandSummary &s) { EXPECT_EQ(s.memberCount, 3); }},
        SummaryVariant{"member_count_text", R"({"id": "a", "memberCount": "5"})",
                       [](const IslandSummary &s) { EXPECT_EQ(s.memberCount, 1); }},
        SummaryVariant{"member_count_out_of_range", R"({"id": "a", "memberCount": 1e300})",
                       [](const IslandSummary &s) { EXPECT_EQ(s.memberCount, 1); }},
        SummaryVariant{"counts_real_and_null",
                       R"({"id": "a", "activeMemberCount": 1.5, "buildingCount": null, "decorationCount": -0.6})",
                       [](const IslandSummary &s) {
                           // Counts are rounded, not cut: 1.5 becomes 2.
                           EXPECT_EQ(s.activeMemberCount, 2);
                           // An explicit null gives the same default as an absent key.
                           EXPECT_EQ(s.buildingCount, 0);
                           // Negative counts are not raised to zero: -0.6 rounds to -1.
                           EXPECT_EQ(s.decorationCount, -1);
                       }},
        SummaryVariant{"intensity_integer", R"({"id": "a", "interactionIntensity": 1})",
                       [](const IslandSummary &s) { EXPECT_EQ(s.interactionIntensity, 1.0); }},
        SummaryVariant{"intensity_text", R"({"id": "a", "interactionIntensity": "0.5"})",
                       [](const IslandSummary &s) { EXPECT_EQ(s.interactionIntensity, 0.0); }},
        SummaryVariant{"voice_room_text", R"({"id": "a", "hasActiveVoiceRoom": "true"})",
                       [](const IslandSummary &s) { EXPECT_FALSE(s.hasActiveVoiceRoom); }},
        SummaryVariant{"voice_room_number", R"({"id": "a", "hasActiveVoiceRoom": 1})",
                       [](const IslandSummary &s) { EXPECT_FALSE(s.hasActiveVoiceRoom); }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

TEST(IslandSummaryJson, BrokenObjectsNameTheMissingId)
{
    // A numeric id is not turned into text, and a document that is an array, a string or null is
    // handled like an object without keys, so all six end in the same message.
    for (const char *json : {R"({})", R"({"id": "", "islandId": ""})", R"({"id": 7})", R"([])",
                             R"("isl_1")", "null"}) {
        // The cast to void discards the decoded value, since only the exception matters here.
        EXPECT_EQ(formatErrorOf([&] { (void)islandSummaryFromJson(parseJsonText(json)); }),
                  "Missing required string: id/islandId")
            << json;
    }
}

TEST(IslandSummary, CopyWithReplacesOnlyTheGivenFields)
{
    // The source is apiMinimum, unlike the api value the decoder sets, so a copy that resets it
    // would be noticed.
    const IslandSummary base{.id = "a", .name = "旧名", .memberCount = 4, .activeMemberCount = 2,
                             .interactionIntensity = 0.5, .buildingCount = 3, .decorationCount = 1,
                             .hasActiveVoiceRoom = false, .source = IslandSummarySource::apiMinimum};
    // A field left unset in the argument means keep the old value, so an empty argument gives an
    // equal copy.
    EXPECT_EQ(base.copyWith({}), base);

    const auto renamed = base.copyWith({.name = QStringLiteral("新名")});
    IslandSummary expected = base;
    expected.name = "新名";
    EXPECT_EQ(renamed, expected);

    // The id, interactionIntensity and source are not given here and must come through from base.
    const auto all = base.copyWith({.name = QStringLiteral("n"), .memberCount = 9,
                                    .activeMemberCount = 8, .buildingCount = 7,
                                    .decorationCount = 6, .hasActiveVoiceRoom = true});
    EXPECT_EQ(all, (IslandSummary{.id = "a", .name = "n", .memberCount = 9, .activeMemberCount = 8,
                                  .interactionIntensity = 0.5, .buildingCount = 7,
                                  .decorationCount = 6, .hasActiveVoiceRoom = true,
                                  .source = IslandSummarySource::apiMinimum}));
}

TEST(IslandMembershipJson, DecodesAFullMembership)
{
    // The islandId of the membership wins over the id of the island, so "isl_other" must not
    // appear in the result.
    const auto membership = islandMembershipFromJson(
        parseJsonText(R"({"id": "m_1", "islandId": "isl_1", "role": "OWNER", "status": "INVITED", "isDefault": true})"),
        parseJsonText(R"({"id": "isl_other"})"));
    EXPECT_EQ(membership, (IslandMembership{.membershipId = "m_1", .islandId = "isl_1",
                                            .role = "OWNER", .status = "INVITED", .isDefault = true}));
}

TEST(IslandMembershipJson, DefaultsComeFromTheIsland)
{
    // With nothing in the membership, "isl_9" serves as both the island id and the membership id.
    const auto membership = islandMembershipFromJson(parseJsonText(R"({})"), parseJsonText(R"({"id": "isl_9"})"));
    EXPECT_EQ(membership, (IslandMembership{.membershipId = "isl_9", .islandId = "isl_9",
                                            .role = "MEMBER", .status = "ACTIVE", .isDefault = false}));
}

namespace {

// One pair of documents and the check on their result. Both are needed because a membership takes
// missing ids from its island.
struct MembershipVariant {
    const char *name;
    const char *membership;
    const char *island;
    std::function<void(const IslandMembership &)> check;
};

void PrintTo(const MembershipVariant &row, std::ostream *out)
{
    *out << row.name;
}

class IslandMembershipVariants : public ::testing::TestWithParam<MembershipVariant> {};

TEST_P(IslandMembershipVariants, Decode)
{
    // At least one of the two texts must give an island id, or the decoder throws before the check
    // runs.
    GetParam().check(islandMembershipFromJson(parseJsonText(GetParam().membership), parseJsonText(GetParam().island)));
}

// The island id comes from the membership first and then from the island; empty strings are
// skipped, so the first row ends at "c". The membership id tries id, then membershipId, then the
// island id. For the default flag the first key holding a real boolean decides: the text "true" is
// passed over in favour of "default", but false ends the search. A membership that is an array
// acts like an empty object.
INSTANTIATE_TEST_SUITE_P(
    Table, IslandMembershipVariants,
    ::testing::Values(
        MembershipVariant{"island_id_from_island_islandId", R"({"islandId": ""})", R"({"id": "", "islandId": "c"})",
                          [](const IslandMembership &m) { EXPECT_EQ(m.islandId, "c"); }},
        MembershipVariant{"island_id_prefers_membership", R"({"islandId": "a"})", R"({"id": "b"})",
                          [](const IslandMembership &m) { EXPECT_EQ(m.islandId, "a"); }},
        MembershipVariant{"membership_id_second_key", R"({"id": "", "membershipId": "m_2"})", R"({"id": "b"})",
                          [](const IslandMembership &m) { EXPECT_EQ(m.membershipId, "m_2"); }},
        MembershipVariant{"is_default_text_then_default_bool", R"({"isDefault": "true", "default": true})",
                          R"({"id": "b"})", [](const IslandMembership &m) { EXPECT_TRUE(m.isDefault); }},
        MembershipVariant{"is_default_false_wins", R"({"isDefault": false, "default": true})", R"({"id": "b"})",
                          [](const IslandMembership &m) { EXPECT_FALSE(m.isDefault); }},
        MembershipVariant{"is_default_number", R"({"isDefault": 1})", R"({"id": "b"})",
                          [](const IslandMembership &m) { EXPECT_FALSE(m.isDefault); }},
        MembershipVariant{"empty_role_and_status", R"({"role": "", "status": 3})", R"({"id": "b"})",
                          [](const IslandMembership &m) {
                              // An empty string and a number are equally unusable, so each field
                              // takes its own default.
                              EXPECT_EQ(m.role, "MEMBER");
                              EXPECT_EQ(m.status, "ACTIVE");
                          }},
        MembershipVariant{"membership_not_an_object", R"([])", R"({"id": "b"})",
                          [](const IslandMembership &m) { EXPECT_EQ(m.membershipId, "b"); }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

TEST(IslandMembershipJson, NoIslandIdAnywhere)
{
    // Neither document of a pair gives a usable island id. In the third, the membership id "m" is
    // present but does not stand in for one.
    for (const auto &[membership, island] :
         std::vector<std::pair<const char *, const char *>>{{R"({})", R"({})"},
                                                            {R"({"islandId": ""})", R"({"id": 5})"},
                                                            {R"({"id": "m"})", "null"}}) {
        // The init-captures copy the two pointers, because some compilers refuse to capture
        // structured bindings directly.
        EXPECT_EQ(formatErrorOf([membership = membership, island = island] { (void)islandMembershipFromJson(parseJsonText(membership), parseJsonText(island)); }),
                  "Missing membership islandId.")
            << membership << " " << island;
    }
}

TEST(IslandMembership, WithIsDefaultReplacesOnlyTheFlag)
{
    // The flag starts as false so that setting it to true is visible; the four other fields must
    // compare equal.
    const IslandMembership base{.membershipId = "m", .islandId = "i", .role = "ADMIN",
                                .status = "ACTIVE", .isDefault = false};
    IslandMembership expected = base;
    expected.isDefault = true;
    EXPECT_EQ(base.withIsDefault(true), expected);
}
