#pragma once

#include <clocale>

// libmpv refuses to start unless numbers are formatted the C way; every engine of the process
// (players and duration probes) sets it before its first mpv_initialize.
inline void ensureMpvNumericLocale()
{
    static const bool set = [] {
        std::setlocale(LC_NUMERIC, "C");
        return true;
    }();
    (void)set;
}
