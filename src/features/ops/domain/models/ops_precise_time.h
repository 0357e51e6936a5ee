#pragma once

// A service instant as the finance and key screens show it: local time to the millisecond, or
// to the microsecond when the service's text carried microseconds.

#include "shared/json/json_fwd.h"

#include <QDateTime>
#include <QString>

#include <optional>

struct OpsPreciseTime {
    QDateTime at;                      // UTC
    std::optional<int> microseconds;   // the whole fraction, 0..999999, when the text had more than 3 digits

    // The ISO-8601 text; FormatError "<what>: expected an ISO-8601 date-time" otherwise.
    [[nodiscard]] static OpsPreciseTime parse(const Json &value, const char *what);
    // YYYY-MM-DD HH:MM:SS.mmm in local time (six fractional digits with microseconds).
    [[nodiscard]] QString localText() const;

    friend bool operator==(const OpsPreciseTime &, const OpsPreciseTime &) = default;
};
