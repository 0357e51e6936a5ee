/*
 * Joins three sources into the characters the scene draws: co-presence says who is here and where,
 * the member list gives label and avatar, and the voice rooms give room and mute. Co-presence
 * knows people by user id and rooms know them by member id, so the member record is the bridge
 * between the two lookup tables built first. Both tables point into the argument lists and do not
 * outlive the call.
 */
#include "features/island_home/domain/island_scene_characters.h"

#include <QHash>

namespace {

// Both pointers are set together or both stay null, so a test of `participant` also covers `room`.
struct RoomEntry {
    const VoiceRoom *room = nullptr;
    const VoiceRoomParticipant *participant = nullptr;
};

} // namespace

QList<IslandSceneCharacter> projectIslandSceneCharacters(const IslandCoPresenceState &presence,
                                                         const QList<IslandMember> &members,
                                                         const QSet<QString> &speakingUserIds,
                                                         const QList<VoiceRoom> &voiceRooms,
                                                         const IslandSceneVoiceRuntime &runtime)
{
    QHash<QString, const IslandMember *> memberByUserId;
    for (const IslandMember &member : members) {
        memberByUserId.insert(member.user.id, &member);
    }
    // A later room overwrites an earlier one for the same member.
    QHash<QString, RoomEntry> entryByMemberId;
    for (const VoiceRoom &room : voiceRooms) {
        for (const VoiceRoomParticipant &participant : room.participants) {
            // Someone who left a later room but is still in an earlier one keeps the earlier
            // entry.
            if (!participant.leftAt) {
                entryByMemberId.insert(participant.memberId, {&room, &participant});
            }
        }
    }

    QList<IslandSceneCharacter> characters;
    for (const IslandCoPresenceMember &present : presence.membersByUserId) {
        if (!present.position) {
            continue;
        }
        const IslandMember *member = memberByUserId.value(present.userId);
        // Without a member record there is no member id to look up, so such a person gets no room,
        // mute or speaking mark.
        const RoomEntry entry = member ? entryByMemberId.value(member->id) : RoomEntry{};
        IslandSceneCharacter character;
        character.userId = present.userId;
        character.isSelf = presence.selfUserId == present.userId;
        character.displayName = member ? member->displayLabel() : present.displayName;
        character.position = {present.position->x, present.position->y};
        // Being hidden from peers turns only the user's own avatar offline; others go by status
        // alone.
        character.isOnline = present.status == IslandCoPresenceMemberStatus::online &&
                             (!character.isSelf || presence.visibleToPeers);
        character.avatarMediaId = member ? member->user.avatarMediaId : std::nullopt;
        if (entry.participant) {
            character.voiceRoomName = entry.room->name;
            // A global mute wins over the local microphone. The microphone counts only for the
            // user's own avatar, and only when the connection joined as this very member:
            // connected with a matching id and the microphone off gives muted.
            if (entry.participant->isGloballyMuted) {
                character.isMuted = true;
            } else if (character.isSelf && runtime.connected && runtime.participantIdentity == member->id) {
                character.isMuted = !runtime.microphoneEnabled;
            }
        }
        character.isSpeaking = entry.participant && speakingUserIds.contains(present.userId);
        characters.append(std::move(character));
    }
    return characters;
}
