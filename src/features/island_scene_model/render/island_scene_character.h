#pragma once

#include "features/island_scene_model/render/island_scene_view_model.h"

#include <QHashFunctions>
#include <QString>

#include <optional>

// One person shown on the island, built by the island home from co-presence.
struct IslandSceneCharacter final {
    QString userId;
    QString displayName;
    IslandSceneGridPoint position; // where the person wants to be
    bool isSelf = false;
    bool isOnline = true;
    std::optional<QString> avatarMediaId;
    std::optional<QString> voiceRoomName;
    std::optional<bool> isMuted;
    bool isSpeaking = false;

    friend bool operator==(const IslandSceneCharacter &, const IslandSceneCharacter &) = default;
};

[[nodiscard]] size_t qHash(const IslandSceneCharacter &character, size_t seed = 0);
