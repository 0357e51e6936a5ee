#pragma once

#include "features/islands/data/island_activity_dto.h"
#include "features/islands/data/island_member_dtos.h"
#include "features/islands/data/island_visual_state_dto.h"
#include "features/islands/data/island_voice_dtos.h"
#include "features/islands/domain/island_snapshot.h"
#include "shared/json/json_fwd.h"

#include <QDateTime>
#include <QList>

#include <cstdint>
#include <optional>

// The snapshot object, read strictly in key order (the first failing key decides the error):
// visualState, presence, revision, sceneVersion, membership, permissions, members,
// visualState.buildings, visualState.decorations, voiceRooms, voiceBubbles, activities.
// FormatError with the English message naming the key; never a partial snapshot.

struct IslandSnapshotVisualStateDto final {
    IslandBuildingsDto buildings;
    IslandDecorationsDto decorations;

    static IslandSnapshotVisualStateDto fromJson(const Json &json);
    [[nodiscard]] IslandVisualState toDomain() const { return {buildings.toDomain(), decorations.toDomain()}; }
};

// The online entries of a presence array, in order; anything malformed is dropped silently, and a
// value that is not an array gives none.
[[nodiscard]] QList<IslandMemberPresence> readPositiveIslandPresence(const Json &value);

struct IslandSnapshotDto final {
    std::int64_t revision = 0;
    std::optional<std::int64_t> sceneVersion;
    MemberDto membership;
    MemberPermissionHintsDto permissions;
    QList<MemberDto> members;
    IslandSnapshotVisualStateDto visualState;
    QList<VoiceRoomDto> voiceRooms;
    QList<VoiceBubbleDto> voiceBubbles;
    QList<IslandActivityDto> activities;
    QList<IslandMemberPresence> presence;
    std::optional<QDateTime> presenceFetchedAt; // the decode time, when the wire carried an array

    static IslandSnapshotDto fromJson(const Json &json);
    [[nodiscard]] IslandSnapshot toDomain() const;
};
