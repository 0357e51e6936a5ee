#pragma once

class QWidget;

// Whether the window system blends a translucent top-level window (a popup's rounded card) with
// what lies beneath it. On X11 that needs a running compositing manager, without which the clear
// pixels show black; Windows, macOS, Wayland and the offscreen platform always blend.
[[nodiscard]] bool translucentWindowsComposited();

// Gives a frameless top-level window of rounded-rectangle shape its shape where clear pixels would
// show black (see above), and none where they blend. Call it whenever the window is resized.
void shapeRoundedWindow(QWidget &window, double radius);
