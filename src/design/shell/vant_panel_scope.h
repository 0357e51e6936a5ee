#pragma once

// VantPanelScope: marks a subtree whose panels are embedded (the body of each island HUD side
// panel). isEmbedded(widget) reads the nearest mark above the widget, false when there is none.

class QWidget;

class VantPanelScope final {
public:
    static void mark(QWidget *widget, bool embedded);
    [[nodiscard]] static bool isEmbedded(const QWidget *context);
};
