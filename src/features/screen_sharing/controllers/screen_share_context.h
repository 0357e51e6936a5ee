#pragma once

#include "features/screen_sharing/controllers/screen_share_state.h"

struct SessionIdentity;
struct VoiceRoomsState;
struct IslandMembersState;

// The screening situation of the signed-in user on the island: the room the voice rooms name as
// entered, the user's own member, and the participant of that member in that room.
[[nodiscard]] ScreenShareContext screenShareContextOf(const QString &islandId, const SessionIdentity &identity,
                                                      const VoiceRoomsState &voiceRooms, const IslandMembersState &members);
