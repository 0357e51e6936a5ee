#pragma once

#include "features/island_scene_model/domain/island_scene_voice_warmth.h"
#include "features/island_scene_model/domain/scene_interaction.h"
#include "features/island_scene_model/domain/scene_object.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

struct SceneVoiceRoomParticipant final {
    QString id;
    QString displayName;
    std::optional<QString> avatarMediaId;
};

// A voice room's presence in the island scene: place, look, occupancy and warmth.
struct SceneVoiceRoom final {
    QString id;
    QString islandId;
    QString name;
    QString assetKey;
    ScenePosition position;
    double rotation = 0.0;
    std::int64_t capacity = 8;
    bool hasPassword = false;
    std::int64_t activeParticipantCount = 0;
    QList<SceneVoiceRoomParticipant> participants;
    std::optional<SceneInteraction> interaction;
    std::optional<IslandSceneVoiceWarmth> recentVoiceWarmth;

    // What a room without an "interaction" key does: enter it.
    [[nodiscard]] static const SceneInteraction &defaultInteraction();
};
