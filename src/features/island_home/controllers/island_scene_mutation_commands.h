#pragma once

// IslandSceneMutationCommands: turns the scene's gestures (placing a palette asset, moving or
// reshaping an object, editing a voice room, entering and leaving one) into commands of the
// island's two write paths: the visual-state controller for buildings and decorations, the
// voice-rooms controller for voice rooms. It picks the path and translates the values; both
// controllers send their own writes and keep their own failures. The scene host builds a fresh one
// for every command, so nothing here outlives the call but the futures it returns.
//
//   IslandSceneMutationCommands commands(islandId, visualState, voiceRooms);
//   const bool entered = co_await commands.enterVoiceRoom(roomId, password);   // may throw ApiFailure

#include "features/island_scene/interaction/island_scene_build_commands.h"
#include "features/island_scene/interaction/voice_room_settings.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ApiFailure;
class IslandVisualStateController;
class VoiceRoomsController;

class IslandSceneMutationCommands final {
public:
    IslandSceneMutationCommands(QString islandId, std::shared_ptr<IslandVisualStateController> visualState,
                                std::shared_ptr<VoiceRoomsController> voiceRooms);

    // True when the room was entered. Throws the voice rooms' new action failure when the service
    // refused this very room's entry during the call (the password prompt shows its message);
    // every other failure answers false and stays in the voice-rooms state.
    [[nodiscard]] QCoro::Task<bool> enterVoiceRoom(QString roomId, std::optional<QString> password) const;
    [[nodiscard]] QCoro::Task<void> leaveVoiceRoom(QString roomId) const;
    // By the object's kind; false at once for a kind without a write path.
    [[nodiscard]] QCoro::Task<bool> updateObject(IslandSceneObjectUpdate update) const;
    [[nodiscard]] QCoro::Task<bool> updateVoiceRoom(IslandSceneVoiceRoom room,
                                                    IslandSceneVoiceRoomUpdateConfig config) const;
    // False at once for an asset without a building (decoration) type.
    [[nodiscard]] QCoro::Task<bool> placeBuilding(IslandScenePlacementRequest request) const;
    [[nodiscard]] QCoro::Task<bool> placeDecoration(IslandScenePlacementRequest request) const;
    // Throws ScenePlacementFailure with the Chinese reason when the creation failed with a
    // recorded failure.
    [[nodiscard]] QCoro::Task<bool> placeVoiceRoom(IslandScenePlacementRequest request,
                                                   IslandSceneVoiceRoomConfig config) const;

    [[nodiscard]] const QString &islandId() const { return _islandId; }

private:
    QString _islandId;
    std::shared_ptr<IslandVisualStateController> _visualState;
    std::shared_ptr<VoiceRoomsController> _voiceRooms;
};

// What the scene shows for a voice room that could not be placed.
[[nodiscard]] QString voiceRoomPlacementFailureText(const ApiFailure &failure);
