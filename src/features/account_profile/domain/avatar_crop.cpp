/*
 * Checks that a crop lies within its source at a zoom of 1 to 4, and hashes the same five fields
 * that its defaulted equality compares.
 */
#include "features/account_profile/domain/avatar_crop.h"

#include <QHashFunctions>

#include <cmath>

namespace {
// Absorbs rounding when an offset and a side add up to just over 1.
constexpr double kEdgeTolerance = 1.000000001;
}

bool AvatarCropSpec::isNormalized() const
{
    for (const double value : {left, top, width, height, zoom}) {
        if (!std::isfinite(value)) {
            return false;
        }
    }
    return left >= 0 && top >= 0 && width > 0 && height > 0 && left + width <= kEdgeTolerance
        && top + height <= kEdgeTolerance && zoom >= 1 && zoom <= 4;
}

std::size_t qHash(const AvatarCropSpec &spec, std::size_t seed) noexcept
{
    return qHashMulti(seed, spec.left, spec.top, spec.width, spec.height, spec.zoom);
}
