// The voice-room records as the service sends them: one valid room, then single changes of it,
// each with the failure or value only that change produces; the token, response and entry
// records; and the request bodies.

#include "features/voice_rooms/data/http_voice_rooms_remote_data_source.h"
#include "features/voice_rooms/controllers/voice_room_runtime_support.h"
#include "features/voice_rooms/data/voice_room_dtos.h"
#include "shared/errors/format_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace voice_rooms;
using vantrel::test::asReceived;
using vantrel::test::parseJsonText;

// The edits in the tests below rely on this shape, including two participants. The second one
// carries the odd values: an avatar id of spaces, no isGloballyMuted, and a leftAt. The dates come
// both with and without milliseconds.
constexpr const char *roomText = R"({
  "id": "vr_1", "islandId": "isl_1", "name": "夜谈", "purpose": "VOICE", "status": "ACTIVE",
  "livekitRoomName": "isl_1-vr_1", "assetKey": "voice-room-basic", "position": {"x": 0.3, "y": 0.4},
  "rotation": 180, "capacity": 6, "hasPassword": true, "createdByMemberId": "mem_1", "closedAt": null,
  "createdAt": "2025-03-01T08:00:00.000Z", "updatedAt": "2025-03-02T08:00:00Z",
  "participants": [
    {"id": "p1", "voiceRoomId": "vr_1", "memberId": "mem_1", "displayName": "阿岚", "avatarMediaId": " med_1 ",
     "isGloballyMuted": true, "joinedAt": "2025-03-02T08:00:00Z", "leftAt": null},
    {"id": "p2", "voiceRoomId": "vr_1", "memberId": "mem_2", "displayName": "小汀", "avatarMediaId": "  ",
     "joinedAt": "2025-03-02T08:00:00Z", "leftAt": "2025-03-02T09:00:00Z"}
  ]
})";

TEST(VoiceRoomDto, ReadsTheRoomWithItsParticipants)
{
    const VoiceRoom room = VoiceRoomDto::fromJson(parseJsonText(roomText)).toDomain();
    EXPECT_EQ(room.id, "vr_1");
    EXPECT_EQ(room.islandId, "isl_1");
    EXPECT_EQ(room.name, "夜谈");
    EXPECT_EQ(room.purpose, VoiceRoomPurpose::voice);
    EXPECT_EQ(room.status, VoiceRoomStatus::active);
    EXPECT_EQ(room.livekitRoomName, "isl_1-vr_1");
    EXPECT_EQ(room.capacity, 6);
    EXPECT_TRUE(room.hasPassword);
    EXPECT_FALSE(room.closedAt);
    ASSERT_EQ(room.participants.size(), 2);
    // Sent as " med_1 ": ids of media are trimmed, and one that is only spaces, like the second
    // participant's, becomes no avatar.
    EXPECT_EQ(room.participants[0].avatarMediaId, "med_1");
    EXPECT_TRUE(room.participants[0].isGloballyMuted);
    EXPECT_EQ(room.participants[1].avatarMediaId, std::nullopt);
    // The key is absent for this participant, and absent means not muted.
    EXPECT_FALSE(room.participants[1].isGloballyMuted);
    // Both participants are kept in the room, but only the one without leftAt is active.
    ASSERT_EQ(room.activeParticipants().size(), 1);
    EXPECT_EQ(room.activeParticipants()[0].memberId, "mem_1");
}

// Either failure is the exact text of the FormatError, or check looks at the decoded room. A case
// with a null failure must bring a check, since calling the empty default would throw.
struct RoomCase {
    const char *name;
    std::function<void(Json &)> edit;
    const char *failure; // nullptr: decodes, then `check`
    std::function<void(const VoiceRoom &)> check = {};
};

TEST(VoiceRoomDto, SingleChangesOfTheRoom)
{
    // The first case removes two keys and expects the message about participants, which fixes the
    // order of the checks: the list is looked at before the id. Required dates fail when empty or
    // unreadable, while an unreadable closedAt merely counts as absent. Purpose is matched in
    // exact case and falls back to voice; status ignores case and falls back to unknown.
    const std::vector<RoomCase> cases = {
        {"participants missing before the id", [](Json &j) { j.erase("participants"); j.erase("id"); },
         "Missing participants list."},
        {"participants not a list", [](Json &j) { j["participants"] = Json::object(); }, "Missing participants list."},
        {"livekitRoomName missing", [](Json &j) { j.erase("livekitRoomName"); },
         "Missing required string: livekitRoomName"},
        {"empty name", [](Json &j) { j["name"] = ""; }, "Missing required string: name"},
        {"empty createdAt", [](Json &j) { j["createdAt"] = ""; }, "Missing required date: createdAt"},
        {"updatedAt not a date", [](Json &j) { j["updatedAt"] = "yesterday"; }, "Missing required date: updatedAt"},
        {"participant not an object", [](Json &j) { j["participants"][0] = "p1"; }, "Expected JSON object."},
        {"participant without joinedAt", [](Json &j) { j["participants"][1].erase("joinedAt"); },
         "Missing required date: joinedAt"},
        {"participant without memberId", [](Json &j) { j["participants"][0].erase("memberId"); },
         "Missing required string: memberId"},
        {"defaults", [](Json &j) {
             // Removes the optional keys together: none of them may be needed for decoding.
             for (const char *key : {"purpose", "assetKey", "position", "rotation", "capacity", "hasPassword"})
                 j.erase(key);
         }, nullptr, [](const VoiceRoom &r) {
             EXPECT_EQ(r.purpose, VoiceRoomPurpose::voice);
             // The fixture says 6, so 8 can only be the default. That is also why the 7.5 case
             // alone could not tell rounding from falling back; -2.5 giving -3 can, and it shows
             // that negative values are not clamped. Text and 1e300, which no int holds, give the
             // default.
             EXPECT_EQ(r.capacity, 8);
             EXPECT_FALSE(r.hasPassword);
         }},
        {"capacity 7.5 rounds up", [](Json &j) { j["capacity"] = 7.5; }, nullptr,
         [](const VoiceRoom &r) { EXPECT_EQ(r.capacity, 8); }},
        {"capacity -2.5 rounds away from zero", [](Json &j) { j["capacity"] = -2.5; }, nullptr,
         [](const VoiceRoom &r) { EXPECT_EQ(r.capacity, -3); }},
        {"capacity as text is the default", [](Json &j) { j["capacity"] = "6"; }, nullptr,
         [](const VoiceRoom &r) { EXPECT_EQ(r.capacity, 8); }},
        {"capacity 1e300 is the default", [](Json &j) { j["capacity"] = 1e300; }, nullptr,
         [](const VoiceRoom &r) { EXPECT_EQ(r.capacity, 8); }},
        {"screening in lower case is a voice room", [](Json &j) { j["purpose"] = "screening"; }, nullptr,
         [](const VoiceRoom &r) { EXPECT_EQ(r.purpose, VoiceRoomPurpose::voice); }},
        {"SCREENING", [](Json &j) { j["purpose"] = "SCREENING"; }, nullptr,
         [](const VoiceRoom &r) { EXPECT_EQ(r.purpose, VoiceRoomPurpose::screening); }},
        {"status in lower case", [](Json &j) { j["status"] = "closed"; }, nullptr,
         [](const VoiceRoom &r) { EXPECT_EQ(r.status, VoiceRoomStatus::closed); }},
        {"unknown status", [](Json &j) { j["status"] = "OPEN"; }, nullptr,
         [](const VoiceRoom &r) { EXPECT_EQ(r.status, VoiceRoomStatus::unknown); }},
        {"closedAt not a date", [](Json &j) { j["closedAt"] = "soon"; }, nullptr,
         [](const VoiceRoom &r) { EXPECT_FALSE(r.closedAt); }},
        {"closedAt", [](Json &j) { j["closedAt"] = "2025-03-03T08:00:00Z"; }, nullptr,
         [](const VoiceRoom &r) { EXPECT_TRUE(r.closedAt); }},
        {"hasPassword as text", [](Json &j) { j["hasPassword"] = "true"; }, nullptr,
         [](const VoiceRoom &r) { EXPECT_FALSE(r.hasPassword); }},
    };
    for (const RoomCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed afresh for each case, so one case's edit cannot reach the next.
        Json json = parseJsonText(roomText);
        c.edit(json);
        const Json received = asReceived(json);
        if (c.failure) {
            try {
                (void)VoiceRoomDto::fromJson(received);
                // Reached only if decoding did not throw. Without it, a case that wrongly decodes
                // would pass unnoticed.
                ADD_FAILURE() << "decoded";
            } catch (const FormatError &error) {
                EXPECT_STREQ(error.what(), c.failure);
            }
        } else {
            c.check(VoiceRoomDto::fromJson(received).toDomain());
        }
    }
}

TEST(VoiceRoomListDto, RoomsAndCursor)
{
    // The cursor is padded on purpose: it has to arrive as "c2". A JSON null means there is no
    // next page.
    const std::string list = std::string(R"({"voiceRooms": [)") + roomText + R"(], "nextCursor": " c2 "})";
    const VoiceRoomList rooms = VoiceRoomListDto::fromJson(parseJsonText(list)).toDomain();
    ASSERT_EQ(rooms.rooms.size(), 1);
    EXPECT_EQ(rooms.nextCursor, "c2");
    EXPECT_EQ(VoiceRoomListDto::fromJson(parseJsonText(R"({"voiceRooms": [], "nextCursor": null})")).nextCursor,
              std::nullopt);
    try {
        (void)VoiceRoomListDto::fromJson(parseJsonText(R"({"rooms": []})"));
        ADD_FAILURE() << "decoded";
    } catch (const FormatError &error) {
        // A missing list is an error, not an empty page, so a reader cannot take a malformed
        // answer for an island without rooms.
        EXPECT_STREQ(error.what(), "Missing voiceRooms list.");
    }
}

TEST(VoiceRoomResponseDto, ReportsWhetherTheSyncKeyCame)
{
    // What counts is that the key came with null or an object. A null is a report that there was
    // nothing to sync; an absent key or a bare string is no report. The leave notices further down
    // depend on this difference.
    const struct {
        const char *sync;
        bool reported;
    } cases[] = {{R"(, "liveKitSync": null)", true}, {"", false}, {R"(, "liveKitSync": "applied")", false},
                 {R"(, "liveKitSync": {"mode": "mock", "status": "applied"})", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sync);
        const std::string text = std::string(R"({"voiceRoom": )") + roomText + c.sync + "}";
        EXPECT_EQ(VoiceRoomResponseDto::fromJson(parseJsonText(text)).toLeaveResult().liveKitSyncReported, c.reported);
    }
    // The room is required, and a null in its place fails with the same message as a participant
    // that is not an object.
    try {
        (void)VoiceRoomResponseDto::fromJson(parseJsonText(R"({"voiceRoom": null})"));
        ADD_FAILURE() << "decoded";
    } catch (const FormatError &error) {
        EXPECT_STREQ(error.what(), "Expected JSON object.");
    }
}

TEST(VoiceRoomEnterResponseDto, EntryWithGrantAndPolicy)
{
    // Blank values are mixed in: a token of three spaces and an empty microphone reason must both
    // come out as absent, without failing the entry.
    const std::string text = std::string(R"({"voiceRoom": )") + roomText + R"(,
      "entryAttemptId": "a-1", "disposition": "joined",
      "grant": {"mode": "mock", "token": "   ", "roomName": "isl_1-vr_1", "participantIdentity": "mem_1"},
      "microphonePolicy": {"allowed": true, "reason": ""}})";
    const VoiceRoomEntryResult entry = VoiceRoomEnterResponseDto::fromJson(parseJsonText(text)).toDomain();
    EXPECT_EQ(entry.room.id, "vr_1");
    EXPECT_EQ(entry.entryAttemptId, "a-1");
    EXPECT_EQ(entry.grant.token.mode, VoiceRoomTokenMode::mock);
    EXPECT_EQ(entry.grant.token.participantIdentity, "mem_1");
    EXPECT_FALSE(entry.grant.token.hasToken) << "a token of spaces is no token";
    EXPECT_EQ(entry.grant.accessToken, std::nullopt);
    EXPECT_TRUE(entry.microphonePolicy.allowed);
    EXPECT_EQ(entry.microphonePolicy.reason, std::nullopt);

    const VoiceRoomTokenGrant livekit =
        VoiceRoomTokenDto::fromJson(parseJsonText(R"({"mode": "LiveKit", "token": "t", "url": "wss://x"})")).toGrant();
    // The mode is matched in exact case, so "LiveKit" is unknown although a token and a url came
    // with it. The missing room name and identity do not stop the decoding either.
    EXPECT_EQ(livekit.token.mode, VoiceRoomTokenMode::unknown);
    EXPECT_TRUE(livekit.token.hasToken);
    // Both keys are required, and the message names the one that is missing, so each is removed
    // alone from a freshly parsed entry.
    for (const char *missing : {"entryAttemptId", "disposition"}) {
        Json json = parseJsonText(text);
        json.erase(missing);
        try {
            (void)VoiceRoomEnterResponseDto::fromJson(json);
            ADD_FAILURE() << missing;
        } catch (const FormatError &error) {
            EXPECT_EQ(std::string(error.what()), std::string("Missing required string: ") + missing);
        }
    }
}

TEST(VoiceRoomParticipantMovedEvent, ParsesOnlyAMoveBetweenTwoRooms)
{
    // The ids are trimmed before they are compared: "vr_a" to " vr_a " is no move. Blank ids, a
    // number in place of an id, and payloads that are a list or a string give no event instead of
    // an exception, and unknown keys are ignored.
    const struct {
        const char *payload;
        bool parsed;
    } cases[] = {
        {R"({"sourceVoiceRoomId": " vr_a ", "targetVoiceRoomId": "vr_b", "targetMemberId": "mem_1", "extra": 1})", true},
        {R"({"sourceVoiceRoomId": "vr_a", "targetVoiceRoomId": " vr_a ", "targetMemberId": "mem_1"})", false},
        {R"({"sourceVoiceRoomId": "vr_a", "targetVoiceRoomId": "vr_b", "targetMemberId": "  "})", false},
        {R"({"sourceVoiceRoomId": "vr_a", "targetVoiceRoomId": 7, "targetMemberId": "mem_1"})", false},
        {R"([{"sourceVoiceRoomId": "vr_a", "targetVoiceRoomId": "vr_b", "targetMemberId": "mem_1"}])", false},
        {R"("vr_a")", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.payload);
        const auto event = VoiceRoomParticipantMovedEvent::tryParse(parseJsonText(c.payload));
        // An ASSERT, because the lines below dereference the event.
        ASSERT_EQ(event.has_value(), c.parsed);
        if (!event)
            continue;
        // The first payload sends " vr_a " and the event holds "vr_a", so later comparisons work
        // on trimmed ids.
        EXPECT_EQ(*event, (VoiceRoomParticipantMovedEvent{QStringLiteral("vr_a"), QStringLiteral("vr_b"), QStringLiteral("mem_1")}));
        EXPECT_TRUE(isVoiceRoomParticipantMoveForMember(*event, QStringLiteral("mem_1")));
        // Only the payload is trimmed. The member id given here is compared as it stands, so a
        // padded one does not match, and neither does having no member.
        EXPECT_FALSE(isVoiceRoomParticipantMoveForMember(*event, QStringLiteral(" mem_1")));
        EXPECT_FALSE(isVoiceRoomParticipantMoveForMember(*event, std::nullopt));
    }
}

// What the member reads after a leave or a global mute, from the service's sync reports as sent.
TEST(VoiceRoomLiveKitSyncNotices, FollowTheReport)
{
    const auto sync = [](const char *text) { return VoiceRoomLiveKitSyncDto::fromJson(parseJsonText(text)).toDomain(); };
    // Five reports that differ in the fields the notice is chosen by: the status, the provider's
    // effect and the fallback. The clean one is the reference that must stay silent.
    const char *clean = R"({"mode": "livekit", "applied": true, "status": "applied", "providerEffect": "permissions_updated"})";
    const char *pending = R"({"mode": "livekit", "applied": true, "status": "applied", "providerEffect": "pending"})";
    const char *removed = R"({"mode": "livekit", "applied": true, "status": "applied", "fallback": "participant_removed"})";
    const char *failed = R"({"mode": "livekit", "applied": false, "status": "failed", "providerEffect": 3})";
    const char *unapplied = R"({"mode": "livekit", "applied": false, "status": "applied"})";

    EXPECT_EQ(voiceRoomLiveKitSyncNoticeFor(std::nullopt), std::nullopt);
    EXPECT_EQ(voiceRoomLiveKitSyncNoticeFor(sync(clean)), std::nullopt);
    // Applied, yet the provider's effect is still pending: the change is saved but the member is
    // told that it has not taken hold.
    EXPECT_EQ(voiceRoomLiveKitSyncNoticeFor(sync(pending)), QString::fromUtf16(voice_room_texts::settingsSavedPending));
    // This report has no providerEffect at all; the fallback alone is enough to tell the member to
    // join again.
    EXPECT_EQ(voiceRoomLiveKitSyncNoticeFor(sync(removed)), QString::fromUtf16(voice_room_texts::removedRejoin));
    EXPECT_EQ(voiceRoomLiveKitSyncNoticeFor(sync(failed)), QString::fromUtf16(voice_room_texts::muteSyncDelayed));
    // The effect was sent as the number 3. A value of the wrong type becomes unknown and does not
    // lose the rest of the report, whose failed status still gives the notice.
    EXPECT_EQ(sync(failed).providerEffect, VoiceRoomProviderEffect::unknown);
    // The report says applied false but status "applied": the flag by itself does not call for
    // attention.
    EXPECT_FALSE(sync(unapplied).requiresAttention());

    // Runs the sync text through the whole leave response, since whether the key was present is
    // known only there. An empty syncPart leaves the key out.
    const auto leave = [](const std::string &syncPart) {
        return VoiceRoomResponseDto::fromJson(parseJsonText(std::string(R"({"voiceRoom": )") + roomText + syncPart + "}"))
            .toLeaveResult();
    };
    EXPECT_EQ(voiceRoomLeaveSyncNoticeFor(leave(R"(, "liveKitSync": null)"), true), std::nullopt);
    EXPECT_EQ(voiceRoomLeaveSyncNoticeFor(leave(std::string(R"(, "liveKitSync": )") + clean), true), std::nullopt);
    // The key is absent, so nothing is known about the cleanup and the member is told it is
    // pending; the null in the case above was a report and stays silent.
    EXPECT_EQ(voiceRoomLeaveSyncNoticeFor(leave(""), true), QString::fromUtf16(voice_room_texts::leftCleanupPending));
    // With false as the second argument there is a notice even though the same null report gave
    // none with true.
    EXPECT_EQ(voiceRoomLeaveSyncNoticeFor(leave(R"(, "liveKitSync": null)"), false),
              QString::fromUtf16(voice_room_texts::leftMicrophonePending));
}

TEST(HttpVoiceRoomsRemoteDataSource, Bodies)
{
    // Compared as dumped text, so the order of the keys and the number format count too: rotation
    // is written as 180.0, capacity as 6. The island id and the publication source are set here
    // but must not appear in the body, a name of spaces is left out, and " moon " is sent as
    // "moon".
    VoiceRoomPlacement placement{.islandId = QStringLiteral("isl_1"),
                                 .purpose = VoiceRoomPurpose::screening,
                                 .assetKey = QStringLiteral("voice-room-screening"),
                                 .position = {0.25, 0.5},
                                 .name = QStringLiteral("  "),
                                 .rotation = 180,
                                 .capacity = 6,
                                 .password = QStringLiteral(" moon "),
                                 .publicationSource = ScenePublicationSource{3, 4}};
    EXPECT_EQ(dumpJson(HttpVoiceRoomsRemoteDataSource::placementBody(placement)),
              R"({"purpose":"SCREENING","assetKey":"voice-room-screening","position":{"x":0.25,"y":0.5},)"
              R"("rotation":180.0,"capacity":6,"password":"moon"})");
    // A voice room sends no purpose, which the room decoder above also reads as voice when the key
    // is missing. The name is now real and goes out trimmed, while the password of spaces
    // disappears.
    placement.purpose = VoiceRoomPurpose::voice;
    placement.name = QStringLiteral(" 夜谈 ");
    placement.password = QStringLiteral("   ");
    EXPECT_EQ(dumpJson(HttpVoiceRoomsRemoteDataSource::placementBody(placement)),
              R"({"name":"夜谈","assetKey":"voice-room-screening","position":{"x":0.25,"y":0.5},)"
              R"("rotation":180.0,"capacity":6})");

    // An update carries only the fields that were set, so unset ones cannot overwrite what the
    // service holds. The island and room ids stay out of the body.
    VoiceRoomUpdate update{.islandId = QStringLiteral("isl_1"), .voiceRoomId = QStringLiteral("vr_1"), .capacity = 10};
    EXPECT_EQ(dumpJson(HttpVoiceRoomsRemoteDataSource::updateBody(update)), R"({"capacity":10})");
    // Unlike a placement, an update sends the name as typed: the spaces around it are still there
    // in the expected text.
    update.name = QStringLiteral(" 新名 ");
    update.position = VoiceRoomPosition{0.5, 0.75};
    EXPECT_EQ(dumpJson(HttpVoiceRoomsRemoteDataSource::updateBody(update)),
              R"({"name":" 新名 ","position":{"x":0.5,"y":0.75},"capacity":10})");

    // The device is the first argument but the second key. The password is trimmed as for a
    // placement, and one of only spaces leaves no password key at all.
    EXPECT_EQ(dumpJson(HttpVoiceRoomsRemoteDataSource::enterBody(QStringLiteral("windows"), QStringLiteral("a-1"),
                                                                 QStringLiteral(" moon "))),
              R"({"entryAttemptId":"a-1","device":"windows","password":"moon"})");
    EXPECT_EQ(dumpJson(HttpVoiceRoomsRemoteDataSource::enterBody(QStringLiteral("windows"), QStringLiteral("a-1"),
                                                                 QStringLiteral("  "))),
              R"({"entryAttemptId":"a-1","device":"windows"})");
}

} // namespace
