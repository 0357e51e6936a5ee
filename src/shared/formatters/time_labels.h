#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>

// "刚刚", "5 分钟前", "3 小时前", "2 天前", else the local month/day ("3/7"). `now` is the
// scheduler's wall clock; a time in the future reads as "刚刚".
[[nodiscard]] QString relativeTimeLabel(const QDateTime &at, const QDateTime &now);

// Whole minutes, ":" and the seconds in two digits; minutes are not limited to 59 ("62:05").
[[nodiscard]] QString mediaDurationLabel(std::chrono::milliseconds duration);

// The seconds with exactly one decimal, then " 秒" ("3.0 秒").
[[nodiscard]] QString audioSecondsLabel(std::int64_t milliseconds);
