#pragma once

// The island home's writes of build mode's edits: one object update (a building, decoration,
// furniture item or voice room) and a voice room's name, capacity or position. True when written.

#include "features/island_scene/interaction/island_scene_build_commands.h"
#include "features/island_scene/interaction/voice_room_settings.h"

#include <qcoro/qcorotask.h>

#include <functional>

struct SceneBuildEditCommands final {
    std::function<QCoro::Task<bool>(IslandSceneObjectUpdate)> updateObject;
    std::function<QCoro::Task<bool>(IslandSceneVoiceRoom, IslandSceneVoiceRoomUpdateConfig)> updateVoiceRoom;

    // Unset commands: build mode offers no edits.
    [[nodiscard]] bool offered() const { return updateObject && updateVoiceRoom; }
};
