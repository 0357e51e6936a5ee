#pragma once

#include "features/island_scene_model/data/scene_interaction_dto.h"
#include "features/island_scene_model/data/scene_iso_date_time.h"
#include "features/island_scene_model/data/scene_object_dto.h"
#include "features/island_scene_model/domain/scene_voice_room.h"

#include "shared/json/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// {"expiresAt": "...Z"}; read strictly and never throwing.
struct SceneVoiceWarmthDto final {
    SceneInstant expiresAt;

    // A value that does not fit the format gives nullopt, so callers see a broken warmth as an
    // absent one.
    [[nodiscard]] static std::optional<SceneVoiceWarmthDto> fromJsonValue(const nlohmann::ordered_json &value);
    [[nodiscard]] static nlohmann::ordered_json toJsonValue(const std::optional<SceneVoiceWarmthDto> &dto);
    // Depends on the clock: the same value mapped later may have lost its warmth.
    [[nodiscard]] std::optional<IslandSceneVoiceWarmth> toDomain() const;
    // The domain type accepts an expiry from 1 µs to 7500 s ahead: with now at 12:00:00, 14:05:00
    // is still accepted, while 12:00:00 itself or anything past 14:05:00 gives nullopt.
    [[nodiscard]] std::optional<IslandSceneVoiceWarmth> toDomain(SceneInstant now) const;
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const SceneVoiceWarmthDto &, const SceneVoiceWarmthDto &) = default;
};

struct SceneVoiceRoomParticipantDto final {
    std::string id;
    std::string displayName;
    std::optional<std::string> avatarMediaId;

    [[nodiscard]] static SceneVoiceRoomParticipantDto fromJson(const nlohmann::ordered_json &object);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    [[nodiscard]] SceneVoiceRoomParticipant toDomain() const;
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const SceneVoiceRoomParticipantDto &, const SceneVoiceRoomParticipantDto &) = default;
};

struct SceneVoiceRoomDto final {
    std::string id;
    std::string islandId;
    std::string name;
    std::string status;
    std::string assetKey;
    ScenePositionDto position;
    double rotation = 0.0;
    std::int64_t capacity = 8;
    bool hasPassword = false;
    std::int64_t activeParticipantCount = 0;
    std::vector<SceneVoiceRoomParticipantDto> participants;
    std::optional<SceneInteractionDto> interaction;
    std::optional<SceneVoiceWarmthDto> recentVoiceWarmth;

    [[nodiscard]] static SceneVoiceRoomDto fromJson(const nlohmann::ordered_json &object);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    [[nodiscard]] SceneVoiceRoom toDomain() const;
    // Passing now explicitly makes the result repeatable and lets several rooms be judged against
    // one instant.
    [[nodiscard]] SceneVoiceRoom toDomain(SceneInstant now) const;
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const SceneVoiceRoomDto &, const SceneVoiceRoomDto &) = default;
};
