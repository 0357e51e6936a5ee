#pragma once

// Which palette assets a member may place: voice rooms only for those who may place them (owners
// and admins), who always get at least the basic voice room.
//
//   const auto offered = filterIslandBuildAssets(catalogue, capabilities.canPlaceVoiceRooms);

#include "features/island_scene/render/island_scene_placeable_catalog.h"

#include <QList>

// The built-in voice room offered when the catalogue has none: "voice-room-basic", "语音房".
[[nodiscard]] IslandScenePlaceableAsset islandBasicVoiceRoomAsset();

// In catalogue order; pure.
[[nodiscard]] QList<IslandScenePlaceableAsset> filterIslandBuildAssets(const QList<IslandScenePlaceableAsset> &assets,
                                                                       bool mayPlaceVoiceRooms);
