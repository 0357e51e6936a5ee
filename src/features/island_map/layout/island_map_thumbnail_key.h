#pragma once

// Which packaged landmark thumbnail stands for a map object, and the landmark sizes the
// miniature geometry reads for it.

#include "features/island_map/domain/island_map.h"

#include <QString>

#include <functional>
#include <optional>

// The modelled landmark's size in grid units.
struct IslandMapThumbnailDimensions final {
    double width = 0;
    double depth = 0;
    double height = 0;

    friend bool operator==(const IslandMapThumbnailDimensions &, const IslandMapThumbnailDimensions &) = default;
};

// The dimensions stored for a visual key, none when there are none.
using IslandMapThumbnailDimensionsLookup = std::function<std::optional<IslandMapThumbnailDimensions>(const QString &)>;

// The thumbnail visual key of an object; `sceneGrid` is set for "SCENE_GRID" visuals.
[[nodiscard]] std::optional<QString> islandMapThumbnailKey(const IslandMapObject &object, bool sceneGrid);

// Whether a kind has a landmark thumbnail ("HOUSE", "VOICE_ROOM", ...).
[[nodiscard]] bool isIslandMapLandmarkKind(const QString &kind);

// The dimensions of an object's thumbnail: by its key, "VOICE_ROOM_SCREENING" falling back to
// "VOICE_ROOM_A".
[[nodiscard]] std::optional<IslandMapThumbnailDimensions>
islandMapObjectThumbnailDimensions(const IslandMapObject &object, const IslandMapVisual &visual,
                                   const IslandMapThumbnailDimensionsLookup &lookup);
