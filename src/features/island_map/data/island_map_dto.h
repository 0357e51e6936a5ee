#pragma once

#include "features/island_map/domain/island_map.h"
#include "shared/json/json_fwd.h"

// The strict readers of the island map. A broken graph rule is a FormatError for the whole map
// ("Invalid island map edge."); a broken visual only leaves its node without a picture.
struct IslandMapDto final {
    IslandMap map;

    static IslandMapDto fromJson(const Json &json);
    [[nodiscard]] const IslandMap &toDomain() const { return map; }
};

// None for a missing or null value and for any visual that breaks a rule.
[[nodiscard]] std::optional<IslandMapVisual> islandMapVisualFromJson(const Json &value);
