#pragma once

// The shared measures and tones of the panel controls, in the HUD's look: the accent blue of the
// selected rail button, the dark slate of headings, the pale glass fills of the HUD sheets.

#include <QRgb>

namespace VantrelControlTokens {

inline constexpr QRgb accent = 0xFF2C72B1;      // the HUD accent blue
inline constexpr QRgb accentLight = 0xFF4C93D1; // top-left stop of the accent gradient
inline constexpr QRgb accentDeep = 0xFF235F96;  // bottom-right stop, and the pressed fill
inline constexpr QRgb slate = 0xFF243447;       // headings and selected-off icons
inline constexpr QRgb ink = 0xFF29445F;         // body text
inline constexpr QRgb mutedInk = 0xFF526B82;    // secondary lines
inline constexpr QRgb greyBlue = 0xFF5B7A99;    // quiet icons (close, drag handle)
inline constexpr QRgb glassFill = 0xFFF8FCFF;   // fields and secondary buttons
inline constexpr QRgb glassBorder = 0xC4C5DDEF; // hairline border of sheets and fields
inline constexpr QRgb paleBlue = 0xFFEAF5FF;    // list row and tile fill
inline constexpr QRgb mistBlue = 0xFFCFE6FA;
inline constexpr QRgb error = 0xFFBA1A1A;
inline constexpr QRgb errorDeep = 0xFF93000A;
inline constexpr QRgb disabledFill = 0xFFE3EAF1;
inline constexpr QRgb disabledInk = 0xFF98A9B9;

inline constexpr double buttonRadius = 14;
inline constexpr double fieldRadius = 14;
inline constexpr double rowRadius = 16;
inline constexpr double tileRadius = 12;
inline constexpr int buttonHeight = 40;
inline constexpr int largeButtonHeight = 48;
inline constexpr int buttonPadding = 16;
inline constexpr int stateChangeMs = 160;
inline constexpr double hoverOverlay = 0.08;
inline constexpr double pressOverlay = 0.14;

} // namespace VantrelControlTokens
