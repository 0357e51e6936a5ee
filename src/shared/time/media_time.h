#pragma once

#include <QtGlobal>

#include <optional>

// Media times that a media engine or a file reports as floating-point seconds, taken into whole
// milliseconds only when they mean a playing time: a value that is not finite, is negative or is
// longer than any media the service holds (a day) is no duration at all. Converting such a double
// straight to an integer is undefined behaviour, and a file may declare any length it likes.
namespace media_time {

// The longest media duration any contract holds, in milliseconds.
inline constexpr qint64 maxDurationMs = 86'400'000;

enum class Rounding { down, nearest };

[[nodiscard]] std::optional<qint64> millisFromSeconds(double seconds, Rounding rounding);

} // namespace media_time
