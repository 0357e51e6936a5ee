#pragma once

#include <cstdint>

// The size of an island node on the archipelago map, a real from 20 to 100: members count up to
// 50, active members up to 20 and the interaction intensity up to 1.
[[nodiscard]] double islandSizeScore(std::int64_t activeMemberCount, std::int64_t memberCount,
                                     double interactionIntensity);
