#pragma once

#include "features/islands/domain/island_activity.h"
#include "features/islands/domain/island_member.h"
#include "features/islands/domain/island_visual_state.h"
#include "features/islands/domain/voice_bubble.h"
#include "features/islands/domain/voice_room.h"

#include <QDateTime>
#include <QList>

#include <cstdint>
#include <optional>

// The full read of one island in one response. The island home publishes it through the
// snapshot seed; each per-island controller adopts its own section.
struct IslandSnapshot final {
    std::int64_t revision = 0; // the island revision the snapshot reflects
    std::optional<std::int64_t> sceneVersion;
    MyIslandMembership membership;
    QList<IslandMember> members;
    IslandVisualState visualState;
    QList<VoiceRoom> voiceRooms;
    QList<VoiceBubble> voiceBubbles;
    QList<IslandActivity> activities;
    QList<IslandMemberPresence> presence; // online entries only
    // When the snapshot was decoded; present exactly when the wire carried a presence array.
    std::optional<QDateTime> presenceFetchedAt;
};
