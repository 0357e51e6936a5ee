#pragma once

// The named easing curves of the client's motion (cubic Béziers from (0,0) to (1,1)).

#include <QEasingCurve>

namespace VantrelCurves {

[[nodiscard]] QEasingCurve cubic(double x1, double y1, double x2, double y2);

// Menus and dialogs opening, switcher incoming child, presence, press release and hover.
[[nodiscard]] inline QEasingCurve emphasisedEntrance() { return cubic(0.16, 1.0, 0.3, 1.0); }
// HUD menus opening and HUD surface changes.
[[nodiscard]] inline QEasingCurve hudEntrance() { return cubic(0.18, 1.0, 0.3, 1.0); }
// Menus and dialogs closing, switcher outgoing child.
[[nodiscard]] inline QEasingCurve accelerateExit() { return cubic(0.4, 0.0, 1.0, 1.0); }
[[nodiscard]] inline QEasingCurve size() { return cubic(0.2, 0.8, 0.2, 1.0); }
[[nodiscard]] inline QEasingCurve easeOut() { return cubic(0.0, 0.0, 0.58, 1.0); }
[[nodiscard]] inline QEasingCurve easeOutCubic() { return cubic(0.215, 0.61, 0.355, 1.0); }

} // namespace VantrelCurves
