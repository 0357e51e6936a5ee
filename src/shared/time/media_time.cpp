/*
 * Range-checks floating-point seconds before casting them to whole milliseconds.
 */
#include "shared/time/media_time.h"

#include <cmath>

namespace media_time {

std::optional<qint64> millisFromSeconds(double seconds, Rounding rounding)
{
    if (!std::isfinite(seconds) || seconds < 0 || seconds * 1000.0 > double(maxDurationMs)) {
        return std::nullopt;
    }
    const double ms = seconds * 1000.0;
    // 1.9996 s gives 1999 rounded down and 2000 rounded to nearest.
    return qint64(rounding == Rounding::down ? std::floor(ms) : std::round(ms));
}

} // namespace media_time
