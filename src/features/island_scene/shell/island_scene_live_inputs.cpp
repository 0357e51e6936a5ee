/*
 * Keeps the scene's current inputs and emits changed() only when a setter really alters one, after
 * storing it; the signal does not say which value moved, so listeners read the getters again.
 */
#include "features/island_scene/shell/island_scene_live_inputs.h"

void IslandSceneLiveInputs::setCharacters(QList<IslandSceneCharacter> characters)
{
    if (characters == _characters) {
        return;
    }
    _characters = std::move(characters);
    emit changed();
}

void IslandSceneLiveInputs::setPresentation(ScenePresentationTransform presentation)
{
    if (presentation == _presentation) {
        return;
    }
    _presentation = presentation;
    emit changed();
}

void IslandSceneLiveInputs::setFramesSuspended(bool suspended)
{
    if (suspended == _framesSuspended) {
        return;
    }
    _framesSuspended = suspended;
    emit changed();
}

// An empty optional is a value too: clearing a set room notifies, clearing twice does not.
void IslandSceneLiveInputs::setConnectingVoiceRoomId(std::optional<QString> roomId)
{
    if (roomId == _connectingVoiceRoomId) {
        return;
    }
    _connectingVoiceRoomId = std::move(roomId);
    emit changed();
}
