#pragma once

#include <QList>

#include <cmath>
#include <numbers>

namespace vantrel::test {

// How strongly `frequency` sounds in `samples` (16-bit, at `rate`): the Goertzel magnitude of the
// tone, as a fraction of full scale (a full-scale sine gives about 0.5).
inline double toneLevel(const QList<qint16> &samples, int rate, double frequency)
{
    if (samples.isEmpty())
        return 0;
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double previous = 0;
    double beforePrevious = 0;
    for (const qint16 sample : samples) {
        const double current = sample / 32768.0 + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    return std::sqrt(std::max(power, 0.0)) / samples.size();
}

} // namespace vantrel::test
