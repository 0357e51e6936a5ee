// Characters of VantrelIslandGame: the people on the island, their motion and avatar pictures.

#include "features/island_scene_model/game/vantrel_island_game.h"

// Gives the new list to the motion state and the avatar cache. The list is stored even when the
// motion reports no change, and the result speaks of the motion only.
bool VantrelIslandGame::updateCharacters(const QList<IslandSceneCharacter> &characters)
{
    if (isInactive()) {
        return false;
    }
    const bool changed = _motion.sync(characters, _animationsDisabled || _runtimeDegraded);
    _characters = characters;
    if (_avatarCache) {
        _avatarCache->sync(_characters);
    }
    if (changed) {
        requestCharacterFrame();
    }
    return changed;
}

void VantrelIslandGame::requestCharacterFrame()
{
    if (!isInactive() && _callbacks.onFollowUpFrameRequested) {
        _callbacks.onFollowUpFrameRequested();
    }
}

void VantrelIslandGame::stepCharacterMotion(double dt)
{
    const bool moved = _motion.step(_animationsDisabled || _runtimeDegraded, dt);
    // The step that ends the movement asks for no further frame, so the chain of requests stops by
    // itself.
    if (moved && _motion.isMoving() && _callbacks.onFrameRequested) {
        _callbacks.onFrameRequested();
    }
}
