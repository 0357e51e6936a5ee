/*
 * Builds a fresh context from the session, voice room and member states on each call and keeps
 * nothing between calls. The lookups depend on each other in order: the user's own member, the
 * entered room, then the participant in that room with that member's id. What isn't found stays as
 * the blank context left it.
 */
#include "features/screen_sharing/controllers/screen_share_context.h"

#include "core/session/session_identity.h"
#include "features/island_members/controllers/island_members_state.h"
#include "features/voice_rooms/controllers/voice_rooms_state.h"

ScreenShareContext screenShareContextOf(const QString &islandId, const SessionIdentity &identity,
                                        const VoiceRoomsState &voiceRooms, const IslandMembersState &members)
{
    ScreenShareContext context = ScreenShareContext::blank(islandId);
    const bool active = identity.lifecycle == SessionIdentityLifecycle::active;
    context.userId = identity.userId;
    const IslandMember *own = members.myMembership ? &members.myMembership->member : nullptr;
    if (own) {
        context.memberId = own->id;
    }
    context.entryAttemptId = voiceRooms.entryAttemptId;
    if (voiceRooms.entryRoomId) {
        for (const VoiceRoom &room : voiceRooms.rooms) {
            if (room.id == *voiceRooms.entryRoomId) {
                context.voiceRoom = room;
                break;
            }
        }
    }
    // Needs an active session as well as the exact status "ACTIVE"; memberId is filled in even
    // when this is false.
    const bool activeMember = active && own && own->status == u"ACTIVE";
    std::optional<VoiceRoomParticipant> participant;
    if (context.voiceRoom && own) {
        for (const VoiceRoomParticipant &candidate : context.voiceRoom->activeParticipants()) {
            if (candidate.memberId == own->id) {
                participant = candidate;
                break;
            }
        }
    }
    context.participating = activeMember && participant.has_value();
    // Read without activeMember, so a muted participant counts as muted even while participating
    // is false.
    context.globallyMuted = participant && participant->isGloballyMuted;
    context.activeMember = activeMember;
    return context;
}
