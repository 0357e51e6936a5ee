/*
 * Checks how build proposals are read from JSON and how drafts are written back, together with the
 * title, position and path helpers. The decoding cases start from one valid proposal and change a
 * detail, so a failure points to that detail. Decoding treats input in two ways: odd vote counts
 * and a bad optional date give way to a default or a rounded value, while missing required fields
 * and unknown enum names throw FormatError and take the whole list with them.
 */
#include "features/island_proposals/data/build_proposal_dtos.h"
#include "features/island_proposals/data/http_build_proposals_remote_data_source.h"
#include "features/island_proposals/domain/build_proposal.h"
#include "shared/errors/format_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using vantrel::test::parseJsonText;

constexpr const char *baseProposal = R"({"id":"bp1","islandId":"isl_1","createdByMemberId":"m1","type":"ADD_DECORATION",
    "targetType":"DECORATION","targetId":" ","scenePatchId":null,"patch":{"assetKey":"seed/korvane/sign","position":{"x":1,"y":0}},
    "reason":" 加个牌子 ","status":"OPEN","decidedByMemberId":null,"decidedAt":null,"appliedAt":null,
    "votes":{"up":2,"down":1,"myVote":null},"createdAt":"2025-03-01T08:00:00Z","updatedAt":"2025-03-01T08:00:00Z"})";

// Edits a fresh copy of the base proposal, then prints and parses it again, so the decoder gets a
// value that came through parseJsonText like the unchanged one.
Json mutated(const std::function<void(Json &)> &change)
{
    Json proposal = parseJsonText(baseProposal);
    change(proposal);
    return parseJsonText(proposal.dump());
}

TEST(BuildProposalDto, ReadsTheBaseProposal)
{
    const BuildProposal p = BuildProposalDto::fromJson(parseJsonText(baseProposal)).toDomain();
    EXPECT_EQ(p.id, "bp1");
    EXPECT_EQ(p.type, BuildProposalType::addDecoration);
    EXPECT_EQ(p.status, BuildProposalStatus::open);
    EXPECT_EQ(p.reason, QStringLiteral("加个牌子"));
    EXPECT_EQ(p.votes, (BuildProposalVotes{2, 1}));
    // The patch has no name, so the title comes from assetKey.
    EXPECT_EQ(buildProposalPatchTitle(p), "seed/korvane/sign");
    ASSERT_TRUE(buildProposalPosition(p));
    EXPECT_EQ(*buildProposalPosition(p), (IslandVisualPoint{1.0, 0.0}));
}

TEST(BuildProposalDto, LenientValues)
{
    const auto votes = BuildProposalDto::fromJson(mutated([](Json &p) {
        p["votes"] = Json::parse(R"({"up":2.5,"down":"1","myVote":" UP "})");
    }));
    // 2.5 rounds to 3, and the string 1 counts as 0 because it is not a number. The vote value is
    // trimmed, so UP with blanks around it still matches.
    EXPECT_EQ(votes.proposal.votes, (BuildProposalVotes{3, 0}));
    EXPECT_EQ(votes.myVote, BuildProposalVoteValue::up);
    // A bad decidedAt becomes empty because the field is optional; the same text in createdAt is
    // an error in the cases below.
    EXPECT_EQ(BuildProposalDto::fromJson(mutated([](Json &p) { p["decidedAt"] = "later"; })).decidedAt, std::nullopt);
    // A myVote that is no string reads as no vote, while an unknown string such as MAYBE throws.
    EXPECT_EQ(BuildProposalDto::fromJson(mutated([](Json &p) { p["votes"]["myVote"] = 3; })).myVote, std::nullopt);
}

TEST(BuildProposalDto, BrokenProposalsFailTheWholeList)
{
    struct Case {
        const char *name;
        std::function<void(Json &)> change;
        const char *message;
    };
    // Messages are compared in full. Status names are case-sensitive, so open is unknown where
    // OPEN is valid; an absent votes object and a list as patch end in the same message.
    const Case cases[] = {
        {"lower-case status", [](Json &p) { p["status"] = "open"; }, "Unknown proposal status: open"},
        {"unknown type", [](Json &p) { p["type"] = "MOVE_BUILDING"; }, "Unknown build proposal type: MOVE_BUILDING"},
        {"unknown target type", [](Json &p) { p["targetType"] = "ROAD"; }, "Unknown proposal target type: ROAD"},
        {"unknown vote", [](Json &p) { p["votes"]["myVote"] = "MAYBE"; }, "Unknown proposal vote: MAYBE"},
        {"unparseable createdAt", [](Json &p) { p["createdAt"] = "later"; }, "Missing required date: createdAt"},
        {"no updatedAt", [](Json &p) { p.erase("updatedAt"); }, "Missing required date: updatedAt"},
        {"no creator", [](Json &p) { p.erase("createdByMemberId"); }, "Missing required string: createdByMemberId"},
        {"patch a list", [](Json &p) { p["patch"] = Json::array(); }, "Expected JSON object."},
        {"votes absent", [](Json &p) { p.erase("votes"); }, "Expected JSON object."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json list = Json::object();
        // The valid proposal stands first, so the throw shows that a bad entry is not just
        // skipped.
        list["proposals"] = Json::array({parseJsonText(baseProposal), mutated(c.change)});
        try {
            (void)BuildProposalListDto::fromJson(parseJsonText(list.dump()));
            ADD_FAILURE() << "decoded";
        } catch (const FormatError &error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    for (const char *text : {R"({"proposals":{}})", R"({})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)BuildProposalListDto::fromJson(parseJsonText(text)), FormatError);
    }
}

TEST(BuildProposalDto, ApplyResponsesNeedTheirResult)
{
    const std::string proposal = baseProposal;
    EXPECT_NO_THROW((void)BuildProposalApplyResponseDto::fromJson(
        parseJsonText(R"({"proposal":)" + proposal + R"(,"result":{"targetType":"DECORATION","targetId":"dec1"}})")));
    // The tails close the object without a result, then with a result whose targetId is empty.
    for (const std::string &tail : {std::string("}"), std::string(R"(,"result":{"targetType":"DECORATION","targetId":""}})")}) {
        SCOPED_TRACE(tail);
        EXPECT_THROW((void)BuildProposalApplyResponseDto::fromJson(parseJsonText(R"({"proposal":)" + proposal + tail)),
                     FormatError);
    }
}

TEST(BuildProposalHelpers, TitlesPositionsAndDraftBody)
{
    BuildProposal p;
    p.type = BuildProposalType::updateDecoration;
    p.patch = JsonObjectValue(parseJsonText(R"({"name":"","position":{"x":1,"y":"0"}})"));
    // An empty name is passed over and the title follows the type; the position is dropped whole
    // because y is a string.
    EXPECT_EQ(buildProposalPatchTitle(p), "调整装饰");
    EXPECT_EQ(buildProposalPosition(p), std::nullopt);

    BuildProposalDraft draft{BuildProposalType::addBuilding, BuildProposalTargetType::building, QStringLiteral("b9"),
                             JsonObjectValue(parseJsonText(R"({"name":"屋"})")), std::nullopt};
    // The draft carries targetId b9, yet the ADD_BUILDING body sends null; the absent reason is
    // also written as null and not left out.
    EXPECT_EQ(buildProposalDraftToJson(draft),
              parseJsonText(R"({"type":"ADD_BUILDING","targetType":"BUILDING","targetId":null,"patch":{"name":"屋"},"reason":null})"));
    // Each segment is encoded by itself, so a slash inside an id becomes %2F and cannot start a
    // new segment.
    EXPECT_EQ(HttpBuildProposalsRemoteDataSource::proposalPath(QStringLiteral("a b/c"), QStringLiteral("p/1"),
                                                               QStringLiteral("votes")),
              "/islands/a%20b%2Fc/build-proposals/p%2F1/votes");
}

} // namespace
