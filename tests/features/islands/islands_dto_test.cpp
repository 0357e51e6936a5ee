// Decoders of the islands data layer, fed from JSON text as the service sends it. Each broken
// payload must fail as INVALID_API_DATA (or the reader's own code) with the message naming the key.

#include "core/network/api_data_decoder.h"
#include "core/network/api_failure.h"
#include "features/islands/data/archipelago_dto.h"
#include "features/islands/data/island_activity_dto.h"
#include "features/islands/data/island_snapshot_dto.h"
#include "features/islands/data/island_visual_state_dto.h"
#include "features/islands/data/islands_dto.h"
#include "shared/json/json.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vantrel::test::parseJsonText;

// Decodes text as Dto and hands back the message of the ApiFailure it throws, so that a table row
// can compare it with the expected wording. The code goes to the decoder and is also the code the
// caught failure must carry; the visual state and activity tests pass their own. Another exception
// type is not caught here and ends the calling test as failed.
template <typename Dto>
std::string failureOf(const std::string &text, const QString &code = QStringLiteral("INVALID_API_DATA"))
{
    try {
        (void)apiDataDecoder<Dto>(code)(parseJsonText(text));
    } catch (const ApiFailure &failure) {
        // EXPECT is needed in place of ASSERT: a fatal assertion returns without a value, which
        // does not compile in a function that returns a string. A wrong code or kind is thus
        // recorded and the message is still compared by the caller.
        EXPECT_EQ(failure.code(), code);
        EXPECT_EQ(failure.kind(), ApiFailureKind::invalidResponse);
        return failure.message().toStdString();
    }
    // Reached when the payload decodes without error. No row expects this word, so the caller's
    // comparison fails and prints it where the message should be.
    return "decoded";
}

// One payload with the exact message it must fail with. Both point at string literals, which live
// for the whole program, and the message is compared by content because the other side of the
// comparison is a std::string.
struct BrokenCase {
    const char *json;
    const char *message;
};

// --- my islands and write results ---------------------------------------------------------------

TEST(IslandsDto, MyIslandsNestedAndFlatFormsGiveTheSameValues)
{
    // The nested form keeps the membership's own id under "id" and its flag under "isDefault"; the
    // flat form below has one "id" for the island and uses "membershipId" and "default" instead.
    // Both must reach the same domain values.
    const auto nested = MyIslandsDto::fromJson(parseJsonText(R"({"islands":[
        {"island":{"id":"isl_1","name":"汀澜屿","memberCount":3},
         "membership":{"id":"mem_1","role":"OWNER","status":"ACTIVE","isDefault":true}}]})"))
                            .toDomain();
    const auto flat = MyIslandsDto::fromJson(parseJsonText(R"({"islands":[
        {"id":"isl_1","name":"汀澜屿","memberCount":3,"membershipId":"mem_1","role":"OWNER","status":"ACTIVE","default":true}]})"))
                          .toDomain();
    // Fatal, because the lines below index the first entry and would read past the end of an empty
    // list.
    ASSERT_EQ(nested.size(), 1);
    EXPECT_EQ(nested[0].island.id, "isl_1");
    EXPECT_EQ(nested[0].island.memberCount, 3);
    EXPECT_EQ(nested[0].membership.membershipId, "mem_1");
    // The nested membership object carries no island id, so this value has to be filled in from
    // the island beside it.
    EXPECT_EQ(nested[0].membership.islandId, "isl_1");
    EXPECT_TRUE(nested[0].membership.isDefault);
    ASSERT_EQ(flat.size(), 1);
    EXPECT_EQ(flat[0].island, nested[0].island);
    EXPECT_EQ(flat[0].membership.role, "OWNER");
    EXPECT_TRUE(flat[0].membership.isDefault);
    // An empty list is a valid answer, unlike the absent, null or non-list values that the next
    // test refuses.
    EXPECT_TRUE(MyIslandsDto::fromJson(parseJsonText(R"({"islands":[]})")).toDomain().isEmpty());
}

TEST(IslandsDto, BrokenIslandListsAndWriteResults)
{
    // An absent key, an object and null all give the same list message, while a bad element fails
    // with a message of its own. "id/islandId" names the accepted keys in one text, so a change to
    // the aliases changes the expected message too.
    const BrokenCase lists[] = {
        {R"({})", "Missing islands list."},
        {R"({"islands":{}})", "Missing islands list."},
        {R"({"islands":null})", "Missing islands list."},
        {R"({"islands":["isl_1"]})", "Expected JSON object."},
        {R"({"islands":[{"island":{"name":"no id"},"membership":{}}]})", "Missing required string: id/islandId"},
        {R"([])", "Expected JSON object."},
    };
    for (const auto &row : lists)
        EXPECT_EQ(failureOf<MyIslandsDto>(row.json), row.message) << row.json;

    // A write result needs both parts as objects, so the string "mem" counts as missing. In the
    // last row both are present, and the numeric id 7 is refused and not turned into text.
    const BrokenCase writes[] = {
        {R"({"island":{"id":"isl_1"}})", "Missing island or membership."},
        {R"({"island":{"id":"isl_1"},"membership":"mem"})", "Missing island or membership."},
        {R"({"island":{"id":7},"membership":{}})", "Missing required string: id/islandId"},
    };
    for (const auto &row : writes)
        EXPECT_EQ(failureOf<IslandWriteResultDto>(row.json), row.message) << row.json;
}

// --- archipelago -------------------------------------------------------------------------------

TEST(IslandsDto, ArchipelagoPageReadsAliasesDefaultsAndPageInfo)
{
    // The first node takes its id from the inner island but its name from the outer level; the
    // second has only "islandId". The edges use source/target and from/to, and the second one ends
    // at "c", which is not among the nodes, yet is kept.
    const ArchipelagoPage page = ArchipelagoSummaryDto::fromJson(parseJsonText(R"({
        "nodes":[{"island":{"id":"a"},"name":"外名","memberCount":2.5,"default":true},
                 {"islandId":"b"}],
        "edges":[{"source":"a","target":"b","kind":"connection","affinity":0.5},
                 {"from":"b","to":"c","kind":"friendly"}],
        "pageInfo":{"totalNodeCount":3.6,"nextNodeCursor":"","nextEdgeCursor":"e2"}})"))
                                     .toPageDomain();
    ASSERT_EQ(page.summary.nodes.size(), 2);
    EXPECT_EQ(page.summary.nodes[0].name, "外名");
    // The count 2.5 becomes 3, so it is neither cut down nor rounded to the even neighbour; both
    // of those would give 2.
    EXPECT_EQ(page.summary.nodes[0].memberCount, 3);
    EXPECT_TRUE(page.summary.nodes[0].isDefault);
    // The second node sent nothing but its id, so its name and size score are the defaults.
    EXPECT_EQ(page.summary.nodes[1].name, "常驻岛");
    EXPECT_EQ(page.summary.nodes[1].sizeScore, 20.0);
    ASSERT_EQ(page.summary.edges.size(), 2);
    EXPECT_EQ(page.summary.edges[0], (ArchipelagoEdge{"a", "b", ArchipelagoEdgeKind::connection}));
    // "friendly" is not a known kind and reads as affinity instead of failing the page.
    EXPECT_EQ(page.summary.edges[1].kind, ArchipelagoEdgeKind::affinity);
    EXPECT_EQ(page.pageInfo.totalNodeCount, 4);
    // An empty cursor means there is no further page on that side. Kept as an empty string, it
    // would look like a cursor to follow.
    EXPECT_EQ(page.pageInfo.nextNodeCursor, std::nullopt);
    EXPECT_EQ(page.pageInfo.nextEdgeCursor, "e2");

    const ArchipelagoPage bare =
        ArchipelagoSummaryDto::fromJson(parseJsonText(R"({"nodes":[{"id":"a"}],"edges":[],"pageInfo":"x"})"))
            .toPageDomain();
    // A pageInfo that is not an object is tolerated: there are no cursors, and the total is 1, the
    // number of nodes in this page.
    EXPECT_EQ(bare.pageInfo, (ArchipelagoPageInfo{std::nullopt, std::nullopt, 1}));
}

TEST(IslandsDto, BrokenArchipelagoPages)
{
    // Once pageInfo is an object, its total must be a usable number: -1 is negative, "3" is text
    // and 1e300 fits no integer type. The edge messages list the accepted keys, and an empty
    // toIslandId counts as missing.
    const BrokenCase rows[] = {
        {R"({"nodes":[]})", "Missing archipelago nodes or edges."},
        {R"({"nodes":{},"edges":[]})", "Missing archipelago nodes or edges."},
        {R"({"nodes":[3],"edges":[]})", "Expected JSON object."},
        {R"({"nodes":[{"island":{"name":"x"}}],"edges":[]})", "Missing required string: islandId/id"},
        {R"({"nodes":[],"edges":[{"to":"b"}]})", "Missing required string: fromIslandId/from/sourceIslandId/source"},
        {R"({"nodes":[],"edges":[{"from":"a","toIslandId":""}]})",
         "Missing required string: toIslandId/to/targetIslandId/target"},
        {R"({"nodes":[],"edges":[],"pageInfo":{"totalNodeCount":-1}})", "Missing archipelago total node count."},
        {R"({"nodes":[],"edges":[],"pageInfo":{"totalNodeCount":"3"}})", "Missing archipelago total node count."},
        {R"({"nodes":[],"edges":[],"pageInfo":{"totalNodeCount":1e300}})", "Missing archipelago total node count."},
    };
    for (const auto &row : rows)
        EXPECT_EQ(failureOf<ArchipelagoSummaryDto>(row.json), row.message) << row.json;
}

// --- visual state --------------------------------------------------------------------------------

constexpr const char *kBuilding = R"({"id":" ","islandId":"isl_1","type":"GAME_ROOM","name":"海风咖啡",
    "position":{"x":1.5,"y":-2},"rotation":"90","size":{"width":2,"height":3},"source":" ",
    "editCapabilities":{"transform":true,"setLock":"true"},"isLocked":"true","allowAiLayoutAdjust":"false",
    "originalTransformJson":{"x":1},"lastLayoutAdjustedByPatchId":"  "})";

TEST(IslandsDto, VisualStateReadsDefaultsAsSent)
{
    // The std::string around the first literal is what makes the joining with + possible, since
    // two char pointers cannot be added.
    const auto buildings =
        IslandBuildingsDto::fromJson(parseJsonText(std::string(R"({"buildings":[)") + kBuilding + "]}")).toDomain();
    ASSERT_EQ(buildings.size(), 1);
    const IslandBuilding &building = buildings[0];
    // Required strings are refused when empty, but a single blank is kept as sent and is not
    // trimmed.
    EXPECT_EQ(building.id, " ");
    EXPECT_EQ(building.position, (IslandVisualPoint{1.5, -2.0}));
    // The rotation was sent as the text "90". Text is not converted to a number, so the default 0
    // is used.
    EXPECT_EQ(building.rotation, 0.0);
    EXPECT_EQ(building.source, " ");
    EXPECT_TRUE(building.editCapabilities.transform);
    // Flags sent as text do not count as booleans. setLock and isLocked, sent as "true", fall back
    // to false, and allowAiLayoutAdjust, sent as "false", falls back to true.
    EXPECT_FALSE(building.editCapabilities.setLock);
    EXPECT_FALSE(building.isLocked);
    EXPECT_TRUE(building.allowAiLayoutAdjust);
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(building.originalTransformJson);
    EXPECT_EQ(building.originalTransformJson->json()["x"], 1);
    // Here blanks read as no value, unlike the id and the source above, which keep theirs.
    EXPECT_EQ(building.lastLayoutAdjustedByPatchId, std::nullopt);

    // The three entries differ in layer: a positive half, a negative half and a number sent as
    // text. The first also has a null scale, which must read like an absent one.
    const auto decorations = IslandDecorationsDto::fromJson(parseJsonText(R"({"decorations":[
        {"id":"d1","islandId":"isl_1","type":"SIGN","assetKey":"lamp","position":{"x":0,"y":0},"scale":null,"layer":2.5},
        {"id":"d2","islandId":"isl_1","type":"SIGN","assetKey":"lamp","position":{"x":0,"y":0},"layer":-2.5},
        {"id":"d3","islandId":"isl_1","type":"SIGN","assetKey":"lamp","position":{"x":0,"y":0},"layer":"2"}]})"))
                                 .toDomain();
    ASSERT_EQ(decorations.size(), 3);
    EXPECT_EQ(decorations[0].scale, 1.0);
    // Halves move away from zero: 2.5 gives 3 and the next entry's -2.5 gives -3. The text "2" is
    // not converted and gives 0.
    EXPECT_EQ(decorations[0].layer, 3);
    EXPECT_EQ(decorations[0].category, "DECORATION");
    EXPECT_EQ(decorations[1].layer, -3);
    EXPECT_EQ(decorations[2].layer, 0);
}

TEST(IslandsDto, BrokenVisualStatesFailAsVisualStateData)
{
    const QString code = QStringLiteral("INVALID_VISUAL_STATE_DATA");
    // An absent position fails as a non-object, and an absent size is accepted: the row with "x"
    // as text has no size and fails on x alone. The last two rows also lack the type and the name,
    // so they fix the order in which id and islandId are reported.
    const BrokenCase rows[] = {
        {R"({"buildings":{}})", "Missing required list: buildings"},
        {R"({})", "Missing required list: buildings"},
        {R"({"buildings":[1]})", "Expected JSON object."},
        {R"({"buildings":[{"id":"b","islandId":"i","type":"T","name":"n"}]})", "Expected JSON object."},
        {R"({"buildings":[{"id":"b","islandId":"i","type":"T","name":"n","position":{"x":"1","y":2}}]})",
         "Missing required finite number: x"},
        {R"({"buildings":[{"id":"b","islandId":"i","type":"T","name":"n","position":{"x":1,"y":2},"size":{"width":1}}]})",
         "Missing required finite number: height"},
        {R"({"buildings":[{"id":"","islandId":"i"}]})", "Missing required string: id"},
        {R"({"buildings":[{"id":"b","islandId":5}]})", "Missing required string: islandId"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(failureOf<IslandBuildingsDto>(row.json, code), row.message) << row.json;
    EXPECT_EQ(failureOf<IslandDecorationsDto>(
                  R"({"decorations":[{"id":"d","islandId":"i","type":"SIGN","position":{"x":0,"y":0}}]})", code),
              "Missing required string: assetKey");
    // The envelope for one building does not accept a decoration in its place; the absent building
    // fails as a non-object.
    EXPECT_EQ(failureOf<IslandBuildingEnvelopeDto>(R"({"decoration":{}})", code), "Expected JSON object.");
}

// --- activities --------------------------------------------------------------------------------

TEST(IslandsDto, ActivitiesReadAndFail)
{
    // The optional parts are lenient: metadata sent as a list does not fail the entry, an actor id
    // made of blanks reads as none, and the cursor " c2 " is trimmed to "c2".
    const auto list = IslandActivityListDto::fromJson(parseJsonText(R"({"activities":[
        {"id":"a1","islandId":"isl_1","actorMemberId":"   ","type":"MEMBER_JOINED","summary":"画师加入了汀澜屿",
         "metadata":[],"createdAt":"2025-02-01T08:00:00.000Z"}],"nextCursor":" c2 "})"));
    ASSERT_EQ(list.activities.size(), 1);
    EXPECT_EQ(list.activities[0].actorMemberId, std::nullopt);
    EXPECT_EQ(list.nextCursor, "c2");
    EXPECT_EQ(list.toDomain().activities[0].createdAt, QDateTime::fromString("2025-02-01T08:00:00.000Z", Qt::ISODateWithMs));

    const QString code = QStringLiteral("INVALID_ISLAND_ACTIVITY_DATA");
    // The row without a summary has a valid date, so only the summary can fail it. The number 12
    // is refused as a date and is not read as a timestamp.
    const BrokenCase rows[] = {
        {R"({})", "Missing required list: activities"},
        {R"({"activities":[{"id":"a","islandId":"i","type":"T","createdAt":"2025-02-01T08:00:00Z"}]})",
         "Missing required string: summary"},
        {R"({"activities":[{"id":"a","islandId":"i","type":"T","summary":"s","createdAt":"yesterday"}]})",
         "Missing required date: createdAt"},
        {R"({"activities":[{"id":"a","islandId":"i","type":"T","summary":"s","createdAt":12}]})",
         "Missing required date: createdAt"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(failureOf<IslandActivityListDto>(row.json, code), row.message) << row.json;
}

// --- snapshot ----------------------------------------------------------------------------------

Json snapshotWith(const std::string &edit)
{
    // A complete snapshot that decodes as it stands, so a failing case can only come from its
    // edit. Of the five presence entries just m2 is usable: m3 is away, the third has an empty
    // member id, m5 has an unreadable time and the last is not an object.
    Json snapshot = parseJsonText(R"({
        "visualState":{"buildings":[],"decorations":[]},
        "presence":[
            {"islandId":"i","memberId":"m2","userId":"u2","presence":"online","lastActiveAt":"2025-03-03T08:00:00Z","presenceSource":7},
            {"islandId":"i","memberId":"m3","userId":"u3","presence":"away","lastActiveAt":"2025-03-03T08:00:00Z"},
            {"islandId":"i","memberId":"","userId":"u4","presence":"online","lastActiveAt":"2025-03-03T08:00:00Z"},
            {"islandId":"i","memberId":"m5","userId":"u5","presence":"online","lastActiveAt":"soon"},
            "not an entry"],
        "revision":7.5,
        "sceneVersion":0,
        "membership":{"id":"m1","user":{"id":"u1","displayName":"澜屿旅人"},"role":"OWNER","joinedAt":"2025-01-01T00:00:00Z"},
        "permissions":{"canManageMembers":true},
        "members":[{"id":"m1","user":{"id":"u1"},"joinedAt":"2025-01-01T00:00:00Z"}],
        "voiceRooms":[{"id":"vr","islandId":"i","name":"夜谈小屋","purpose":"VOICE","status":"ACTIVE","participants":[]}],
        "voiceBubbles":[{"id":"vb","islandId":"i","createdByMemberId":"m1","mediaAssetId":"med","durationMs":5200,
                         "status":"ACTIVE","createdAt":"2025-03-03T08:00:00Z"}],
        "activities":[]})");
    // In a merge patch null deletes a key, objects merge and anything else replaces the old value.
    // {"membership":{"joinedAt":null}} therefore drops the date alone and keeps the id and the
    // user. An empty edit is skipped because empty text is not a JSON document.
    if (!edit.empty())
        snapshot.merge_patch(parseJsonText(edit));
    return vantrel::test::asReceived(snapshot);
}

// Decodes with the decoder's default code, which the failure test below checks to be
// INVALID_API_DATA.
IslandSnapshotDto readSnapshot(const Json &snapshot)
{
    return apiDataDecoder<IslandSnapshotDto>()(snapshot);
}

TEST(IslandsDto, SnapshotReadsEverySection)
{
    const IslandSnapshot snapshot = readSnapshot(snapshotWith("")).toDomain();
    // The revision 7.5 rounds to 8. The scene version has a stricter rule and must be a whole
    // number from 0 upwards, so 0 is its lowest valid value.
    EXPECT_EQ(snapshot.revision, 8);
    EXPECT_EQ(snapshot.sceneVersion, 0);
    EXPECT_EQ(snapshot.membership.member.role, "OWNER");
    EXPECT_TRUE(snapshot.membership.hints.canManageMembers);
    EXPECT_EQ(snapshot.members.size(), 1);
    ASSERT_EQ(snapshot.voiceRooms.size(), 1);
    EXPECT_EQ(snapshot.voiceRooms[0].status, VoiceRoomStatus::active);
    ASSERT_EQ(snapshot.voiceBubbles.size(), 1);
    EXPECT_EQ(snapshot.voiceBubbles[0].durationMs, 5200);
    ASSERT_EQ(snapshot.presence.size(), 1); // only the well-formed online entry
    EXPECT_EQ(snapshot.presence[0].memberId, "m2");
    // The source was the number 7; the bad optional field is dropped and the entry itself stays.
    EXPECT_EQ(snapshot.presence[0].presenceSource, std::nullopt);
    // No fetch time is in the JSON. It is set because the snapshot had a presence section.
    EXPECT_TRUE(snapshot.presenceFetchedAt);

    EXPECT_EQ(readSnapshot(snapshotWith(R"({"revision":-7.5})")).revision, -8);
    const IslandSnapshotDto noPresence = readSnapshot(snapshotWith(R"({"presence":null,"sceneVersion":null})"));
    EXPECT_TRUE(noPresence.presence.isEmpty());
    EXPECT_FALSE(noPresence.presenceFetchedAt);
    EXPECT_EQ(noPresence.sceneVersion, std::nullopt); // merge_patch removed the key
    // An empty list still counts as a presence answer and gets a fetch time, while the absent
    // section above gets none.
    EXPECT_TRUE(readSnapshot(snapshotWith(R"({"presence":[]})")).presenceFetchedAt);
}

TEST(IslandsDto, BrokenSnapshotsFailOnTheFirstKeyInOrder)
{
    struct Row {
        const char *edit;
        const char *message;
    };
    // The first row breaks visualState and revision together and expects the visualState message,
    // which fixes their order. For sceneVersion even 3.0 is refused, because it arrives as a
    // floating-point number, although the revision accepts 7.5. An object patched over the members
    // list replaces the list as a whole.
    const Row rows[] = {
        {R"({"visualState":null,"revision":"x"})", "Expected JSON object."},
        {R"({"revision":"7"})", "Missing island snapshot revision."},
        {R"({"revision":null})", "Missing island snapshot revision."},
        {R"({"revision":1e300})", "Missing island snapshot revision."},
        {R"({"sceneVersion":-1})", "Invalid island snapshot scene version."},
        {R"({"sceneVersion":3.0})", "Invalid island snapshot scene version."},
        {R"({"sceneVersion":"3"})", "Invalid island snapshot scene version."},
        {R"({"permissions":null})", "Expected JSON object."},
        {R"({"membership":{"joinedAt":null}})", "Missing required date: joinedAt"},
        {R"({"members":{"m1":{}}})", "Missing required list: members"},
        {R"({"members":["m1"]})", "Expected JSON object."},
        {R"({"visualState":{"buildings":null}})", "Missing required list: buildings"},
        {R"({"voiceRooms":{}})", "Missing required list: voiceRooms"},
        {R"({"voiceBubbles":[{"id":"vb","islandId":"i","createdByMemberId":"m1","mediaAssetId":"m","durationMs":"5",
                               "status":"ACTIVE","createdAt":"2025-03-03T08:00:00Z"}]})",
         "Missing required int: durationMs"},
        {R"({"activities":null})", "Missing required list: activities"},
    };
    for (const auto &row : rows) {
        try {
            (void)readSnapshot(snapshotWith(row.edit));
            // Non-fatal, so one payload that decodes by mistake does not hide the results of the
            // later rows.
            ADD_FAILURE() << "decoded " << row.edit;
        } catch (const ApiFailure &failure) {
            EXPECT_EQ(failure.code(), "INVALID_API_DATA");
            EXPECT_EQ(failure.message().toStdString(), row.message) << row.edit;
        }
    }
    // A sceneVersion given as JSON null is refused (the key is present).
    Json explicitNull = snapshotWith("");
    // Assigned directly because a merge patch would delete the key, and an absent scene version is
    // valid.
    explicitNull["sceneVersion"] = nullptr;
    EXPECT_THROW((void)readSnapshot(vantrel::test::asReceived(explicitNull)), ApiFailure);
}

} // namespace
