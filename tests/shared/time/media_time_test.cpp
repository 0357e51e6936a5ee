#include "shared/time/media_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using media_time::millisFromSeconds;
using media_time::Rounding;

// What a file or an engine may declare: only a finite time from zero to a day is a playing time.
TEST(MediaTime, SecondsBecomeMillisOnlyWhenTheyAreAPlayingTime)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;
        std::optional<qint64> down;
        std::optional<qint64> nearest;
    };
    for (const Case &c : {Case{0, 0, 0},
                          Case{1.2346, 1234, 1235},
                          Case{86'400, 86'400'000, 86'400'000},
                          Case{86'400.001, std::nullopt, std::nullopt},
                          Case{1e300, std::nullopt, std::nullopt},
                          Case{9.3e15, std::nullopt, std::nullopt}, // past INT64_MAX once in microseconds
                          Case{-0.001, std::nullopt, std::nullopt},
                          Case{-1e300, std::nullopt, std::nullopt},
                          Case{inf, std::nullopt, std::nullopt},
                          Case{-inf, std::nullopt, std::nullopt},
                          Case{std::nan(""), std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(millisFromSeconds(c.seconds, Rounding::down), c.down);
        EXPECT_EQ(millisFromSeconds(c.seconds, Rounding::nearest), c.nearest);
    }
}

} // namespace
