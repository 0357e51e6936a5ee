#pragma once

// What a publication to the native scene world works on: a snapshot of a view model that nobody
// can change while it is offered, and an identity text that is equal for two view models exactly
// when they carry the same projection document and the same object geometry.

#include "features/island_scene_model/render/island_scene_view_model.h"

#include <string>

// A new view model with the source's values. Its lists and maps are values of their own (Qt's
// implicit sharing detaches on any write to the source) and the result is read-only; the
// projection is shared, being immutable.
[[nodiscard]] IslandSceneViewModelPtr copyIslandSceneViewModel(const IslandSceneViewModel &model);

// JSON text: [projection document or null, "buildings", [id, type, name, x, y, rotation, width,
// height]..., "decorations", [id, type, assetKey, x, y, rotation, scale, layer]..., "furniture",
// ..., "voiceRooms", [id, assetKey, x, y, rotation]...], each kind sorted by id. Compared only
// within one process, never stored or sent.
[[nodiscard]] std::string scenePublicationIdentity(const IslandSceneViewModel &model);
