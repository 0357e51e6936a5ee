#pragma once

// The settings a voice-room dialog collects, and the change the shell sends for an edit or a move.

#include "features/island_scene_model/render/island_scene_view_model.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <optional>

struct IslandSceneVoiceRoomConfig final {
    QString name;
    int capacity = 8;
    // Absent when the room needs no password; never empty when present.
    std::optional<QString> password;
    friend bool operator==(const IslandSceneVoiceRoomConfig &, const IslandSceneVoiceRoomConfig &) = default;
};

struct VoiceRoomEditConfig final {
    QString name;
    int capacity = 8;
    friend bool operator==(const VoiceRoomEditConfig &, const VoiceRoomEditConfig &) = default;
};

// An absent field leaves that setting of the room untouched.
struct IslandSceneVoiceRoomUpdateConfig final {
    std::optional<QString> name;
    std::optional<int> capacity;
    std::optional<IslandSceneGridPoint> position;

    [[nodiscard]] static IslandSceneVoiceRoomUpdateConfig fromEdit(const VoiceRoomEditConfig &edit)
    {
        return {.name = edit.name, .capacity = edit.capacity, .position = std::nullopt};
    }
};

inline constexpr int voiceRoomMinimumCapacity = 2;
inline constexpr int voiceRoomMaximumCapacity = 50;

[[nodiscard]] inline int voiceRoomCapacityFromSlider(double value)
{
    const double clamped = std::isfinite(value) ? value : double(voiceRoomMinimumCapacity);
    return std::clamp(int(std::lround(clamped)), voiceRoomMinimumCapacity, voiceRoomMaximumCapacity);
}
