#pragma once

// The responsive layout rule of the sign-in frame, from the size of its area.

#include <QMarginsF>
#include <QSizeF>

struct AuthLayout final {
    bool compact = false;     // width below 600
    bool shortHeight = false; // less than 700 left above the keyboard, or large text
    bool wide = false;        // width of at least 960: headline beside the panel
    bool showBrandHeader = true;
    QMarginsF padding;
    double minContentHeight = 0;

    [[nodiscard]] static AuthLayout compute(QSizeF area, double keyboardInset = 0, double textScale = 1);
};
