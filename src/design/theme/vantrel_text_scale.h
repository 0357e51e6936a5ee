#pragma once

// VantrelTextScale: the factor the platform applies to font sizes (the user's text size or
// font DPI setting: 1 at the standard 96 dpi, 1.5 at 144), which layouts that switch to a
// compact form read along with their width. A factor attached to a widget (tests; a window that
// scales its own text) applies to it and its descendants instead.
//
//   const bool compact = islandHudIsCompact(width(), VantrelTextScale::of(this));
//   VantrelTextScale::attach(&window, 1.5);

class QWidget;

class VantrelTextScale final {
public:
    [[nodiscard]] static double of(const QWidget *context);
    static void attach(QWidget *widget, double factor);
};
