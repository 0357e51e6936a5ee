/*
 * Derives the sign-in frame's flags, margins and minimum content height from the area's size, the
 * keyboard inset and the text scale; it keeps no state between calls.
 */
#include "design/auth/auth_layout.h"

#include <algorithm>

namespace {

constexpr double kCompactBelow = 600;
constexpr double kShortBelow = 700;
constexpr double kLargeTextAbove = 1.4;
constexpr double kWideFrom = 960;
constexpr double kCompactSide = 24;
constexpr double kSideShare = 0.07;
constexpr double kTopCompactShort = 80;
constexpr double kTopCompact = 88;
constexpr double kTopWide = 112;
constexpr double kBottom = 36;
// Equals kTopWide + kBottom (112 + 36), so in a wide frame the padding and the minimum content
// together fill the height exactly.
constexpr double kReservedHeight = 148;

} // namespace

AuthLayout AuthLayout::compute(QSizeF area, double keyboardInset, double textScale)
{
    AuthLayout layout;
    const double width = area.width();
    const double height = area.height();
    layout.compact = width < kCompactBelow;
    // A height of 900 with an inset of 250 leaves 650, which counts as short.
    layout.shortHeight = height - keyboardInset < kShortBelow || textScale > kLargeTextAbove;
    layout.wide = width >= kWideFrom;
    const double side = layout.compact ? kCompactSide : kSideShare * width;
    const double top = layout.compact ? (layout.shortHeight ? kTopCompactShort : kTopCompact) : kTopWide;
    layout.padding = QMarginsF(side, top, side, kBottom + keyboardInset);
    layout.minContentHeight = std::max(0.0, height - kReservedHeight - keyboardInset);
    layout.showBrandHeader = layout.wide || !layout.shortHeight;
    return layout;
}
