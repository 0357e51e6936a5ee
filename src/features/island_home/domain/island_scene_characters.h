#pragma once

#include "features/island_presence/domain/island_co_presence_state.h"
#include "features/island_scene_model/render/island_scene_character.h"
#include "features/islands/domain/island_member.h"
#include "features/islands/domain/voice_room.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// What the voice connection says of the user, for the user's own mute mark.
struct IslandSceneVoiceRuntime final {
    bool connected = false;
    std::optional<QString> participantIdentity; // the member id the connection joined with
    bool microphoneEnabled = false;
};

// The people present on the island as the scene draws them, in co-presence order (the user's own
// avatar keeps its place): each present member with a position, named by the island member's
// label (else the co-presence name), with the member's avatar, voice room, mute and speaking
// marks. A member without a position is not drawn.
[[nodiscard]] QList<IslandSceneCharacter> projectIslandSceneCharacters(const IslandCoPresenceState &presence,
                                                                       const QList<IslandMember> &members,
                                                                       const QSet<QString> &speakingUserIds,
                                                                       const QList<VoiceRoom> &voiceRooms,
                                                                       const IslandSceneVoiceRuntime &runtime = {});
