#pragma once

#include <cstdint>

// Totals of the inbound video; `measured` is false when no usable statistics were read.
struct ScreenVideoProgress {
    std::int64_t framesDecoded = 0;
    std::int64_t bytesReceived = 0;
    bool measured = false;

    [[nodiscard]] static ScreenVideoProgress zero() { return {}; }
    friend bool operator==(const ScreenVideoProgress &, const ScreenVideoProgress &) = default;
};
