#pragma once

// Which palette assets building offers to the user: voice rooms only to those who may place them
// (owners and admins), and to them at least the basic voice room even when the catalogue lists none.

#include "features/island_scene_model/render/island_scene_placeable_catalog.h"

#include <QList>

// "voice-room-basic", "语音房": offered when voice rooms may be placed and the catalogue has none.
[[nodiscard]] IslandScenePlaceableAsset builtInVoiceRoomAsset();

// In the catalogue's order; without voice rooms when they may not be placed.
[[nodiscard]] QList<IslandScenePlaceableAsset> filterIslandBuildAssets(const QList<IslandScenePlaceableAsset> &assets,
                                                                       bool mayPlaceVoiceRooms);
