/*
 * Carries a width and height as a plain value; the with-methods return changed copies without
 * checking them, so isValid must be asked before a size is relied on.
 */
#pragma once

#include <cmath>

// The size of the content-room side panel, in logical pixels.
struct ContentRoomPanelSizePreference {
    double width = 0;
    double height = 0;

    // The bounds are inclusive: 360 by 1200 passes, while 359.5 by 1200 and the default 0 by 0 do
    // not.
    [[nodiscard]] bool isValid() const
    {
        return std::isfinite(width) && std::isfinite(height) && width >= 360 && width <= 720 && height >= 360
            && height <= 1200;
    }

    [[nodiscard]] ContentRoomPanelSizePreference withWidth(double value) const
    {
        auto copy = *this;
        copy.width = value;
        return copy;
    }
    [[nodiscard]] ContentRoomPanelSizePreference withHeight(double value) const
    {
        auto copy = *this;
        copy.height = value;
        return copy;
    }

    friend bool operator==(const ContentRoomPanelSizePreference &, const ContentRoomPanelSizePreference &) = default;
};
