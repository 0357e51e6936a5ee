// Who the scene draws, from co-presence, the island's members and its voice rooms.

#include "features/island_home/domain/island_scene_characters.h"

#include <gtest/gtest.h>

namespace {

// The status defaults to online, so a row names it only when the person is away.
IslandCoPresenceMember present(const QString &userId, std::optional<IslandCoPresencePoint> at,
                               IslandCoPresenceMemberStatus status = IslandCoPresenceMemberStatus::online)
{
    // The "-live" suffix marks a name that came from co-presence, so an expected name tells which
    // source supplied it.
    return {userId, userId + QStringLiteral("-live"), status, QDateTime::currentDateTimeUtc(), at};
}

// The member id and the user id are separate: voice rooms refer to the first, co-presence to the
// second, and the projection has to join them.
IslandMember member(const QString &id, const QString &userId, std::optional<QString> nickname = std::nullopt)
{
    IslandMember m;
    m.id = id;
    m.user = {userId, userId + QStringLiteral("-name"), QStringLiteral("media-") + userId};
    m.nickname = std::move(nickname);
    return m;
}

// The name doubles as the id, which keeps two rooms apart as long as their names differ.
VoiceRoom room(const QString &name, QList<VoiceRoomParticipant> participants)
{
    VoiceRoom r;
    r.id = name;
    r.name = name;
    r.participants = std::move(participants);
    return r;
}

TEST(IslandSceneCharactersTest, ProjectsThePeoplePresent)
{
    IslandCoPresenceState state;
    state.selfUserId = QStringLiteral("me");
    // The user's own entry below is online, so this flag alone makes the user appear offline.
    state.visibleToPeers = false;
    state.membersByUserId.put(present(QStringLiteral("peer"), IslandCoPresencePoint{0.2, 0.3}));
    state.membersByUserId.put(present(QStringLiteral("me"), IslandCoPresencePoint{0.5, 0.5}));
    // This entry is left out, so the ones after it move up: "stranger" is found at index 2 and
    // "gone" at index 3.
    state.membersByUserId.put(present(QStringLiteral("nowhere"), std::nullopt));
    state.membersByUserId.put(present(QStringLiteral("stranger"), IslandCoPresencePoint{0.9, 0.9}));
    state.membersByUserId.put(present(QStringLiteral("gone"), IslandCoPresencePoint{0.1, 0.1},
                                      IslandCoPresenceMemberStatus::offline));
    const QList<IslandMember> members{member(QStringLiteral("m-peer"), QStringLiteral("peer"), QStringLiteral("小岸")),
                                      member(QStringLiteral("m-me"), QStringLiteral("me")),
                                      member(QStringLiteral("m-gone"), QStringLiteral("gone"))};
    // Linked by member id, "m-peer", not by the user id "peer".
    VoiceRoomParticipant peerIn{.id = QStringLiteral("p1"), .memberId = QStringLiteral("m-peer"), .isGloballyMuted = true};
    // The user has two participant entries. This one has a leaving time and stands in the first
    // room, so taking the first match without looking at `leftAt` would give the wrong room.
    VoiceRoomParticipant meLeft{.id = QStringLiteral("p2"), .memberId = QStringLiteral("m-me"),
                                .leftAt = QDateTime::currentDateTimeUtc()};
    VoiceRoomParticipant meIn{.id = QStringLiteral("p3"), .memberId = QStringLiteral("m-me")};
    const QList<VoiceRoom> rooms{room(QStringLiteral("茶室"), {peerIn, meLeft}), room(QStringLiteral("码头"), {meIn})};

    // The set of speakers holds user ids. It names "stranger" too, who is in no voice room, to
    // show that being listed is not enough.
    const QList<IslandSceneCharacter> characters = projectIslandSceneCharacters(
        state, members, {QStringLiteral("peer"), QStringLiteral("stranger")}, rooms,
        {.connected = true, .participantIdentity = QStringLiteral("m-me"), .microphoneEnabled = false});

    // Five people are present and one has no point, which leaves four.
    ASSERT_EQ(characters.size(), 4) << "a member without a position is not drawn";
    const IslandSceneCharacter &peer = characters[0];
    EXPECT_EQ(peer.displayName, QStringLiteral("小岸")) << "the member's label wins";
    EXPECT_EQ(peer.position, (IslandSceneGridPoint{0.2, 0.3}));
    EXPECT_EQ(peer.voiceRoomName, QStringLiteral("茶室"));
    EXPECT_EQ(peer.isMuted, true);
    EXPECT_TRUE(peer.isSpeaking);
    EXPECT_EQ(peer.avatarMediaId, QStringLiteral("media-peer"));

    const IslandSceneCharacter &me = characters[1];
    EXPECT_TRUE(me.isSelf) << "the user keeps its place in the order";
    EXPECT_FALSE(me.isOnline) << "hidden from peers";
    EXPECT_EQ(me.voiceRoomName, QStringLiteral("码头")) << "the room the user did not leave";
    EXPECT_EQ(me.isMuted, true) << "the connected microphone is off";

    const IslandSceneCharacter &stranger = characters[2];
    EXPECT_EQ(stranger.displayName, QStringLiteral("stranger-live")) << "no member: the co-presence name";
    // The avatar id comes from the member record, and this person has none.
    EXPECT_FALSE(stranger.avatarMediaId);
    EXPECT_FALSE(stranger.isSpeaking) << "speaking counts only in a voice room";
    // Someone offline who still has a position is drawn, but marked as offline.
    EXPECT_FALSE(characters[3].isOnline);

    // Without a connected runtime the own mute mark is unknown.
    const auto reconnecting = projectIslandSceneCharacters(state, members, {}, rooms);
    // The runtime argument is left at its default here. The positions have not changed, so the
    // user is still at index 1.
    EXPECT_FALSE(reconnecting[1].isMuted);
}

} // namespace
