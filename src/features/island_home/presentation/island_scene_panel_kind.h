#pragma once

// The HUD panel that a scene object's open-panel interaction asks for.

#include "features/island_home/domain/island_hud_layout_metrics.h"
#include "features/island_scene_model/domain/scene_interaction.h"

// voiceBubbles, members, textChat and musicRoom keep their names; activities opens the activity panel.
[[nodiscard]] constexpr IslandHudPanelKind islandHudPanelKindOf(SceneInteractionPanel panel)
{
    switch (panel) {
    case SceneInteractionPanel::voiceBubbles: return IslandHudPanelKind::voiceBubbles;
    case SceneInteractionPanel::activities: return IslandHudPanelKind::activity;
    case SceneInteractionPanel::members: return IslandHudPanelKind::members;
    case SceneInteractionPanel::textChat: return IslandHudPanelKind::textChat;
    case SceneInteractionPanel::musicRoom: return IslandHudPanelKind::musicRoom;
    }
    return IslandHudPanelKind::members;
}
