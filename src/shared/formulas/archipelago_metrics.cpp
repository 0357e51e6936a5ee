/*
 * Adds a base of 20 to three capped shares, treating negative inputs as zero.
 */
#include "shared/formulas/archipelago_metrics.h"

#include <algorithm>

double islandSizeScore(std::int64_t activeMemberCount, std::int64_t memberCount,
                       double interactionIntensity)
{
    const auto members = static_cast<double>(std::clamp<std::int64_t>(memberCount, 0, 50));
    const auto active = static_cast<double>(std::clamp<std::int64_t>(activeMemberCount, 0, 20));
    // std::clamp keeps NaN, so a non-finite intensity is read as none.
    const double intensity = interactionIntensity >= 0 ? std::min(interactionIntensity, 1.0) : 0.0;
    // The weights total 100: 25 members, 10 active and intensity 0.5 give 20 + 15 + 15 + 10 = 60.
    return 20 + 30 * members / 50 + 30 * active / 20 + 20 * intensity;
}
