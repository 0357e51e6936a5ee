#pragma once

// The scene's password prompt for entering a voice room: the password dialog over the given
// view, completing when it closes. A dialog still open when the view goes is closed with it.

#include "features/island_scene/interaction/voice_room_scene_actions.h"

class QWidget;

[[nodiscard]] VoiceRoomSceneActionCoordinator::AskPassword voiceRoomPasswordPrompt(QWidget *view);
