#pragma once

// VantrelHudViewportLayout: the HUD of one viewport as the scene's overlays see it: the top and
// bottom insets they stay between, the rectangles the HUD covers (which a card placed next to a
// scene target avoids), whether a side panel is open and where. The island HUD fills it from its
// metrics; the scene canvas lays its overlays out from it. A plain value without widgets.
//
//   const VantrelHudViewportLayout layout = metrics.toViewport(panel, /*panelOpen=*/true, noticeHeight);
//   const double right = layout.desktopOverlayRightInset();

#include <QList>
#include <QRectF>
#include <QSizeF>

#include <algorithm>
#include <optional>

struct VantrelHudViewportLayout final {
    static constexpr double minimumInset = 16;
    static constexpr double panelGap = 8;

    QSizeF viewportSize;
    bool compact = false;
    bool sidePanelOpen = false;
    double topInset = 0;
    double bottomInset = 0;
    std::optional<QRectF> sidePanelRect;
    QList<QRectF> occupiedRects;

    // Right edge inset of the scene's bottom overlays, clear of an open side panel.
    [[nodiscard]] double desktopOverlayRightInset() const
    {
        if (compact || !sidePanelRect) {
            return minimumInset;
        }
        const double width = viewportSize.width();
        return std::clamp(width - sidePanelRect->left() + panelGap, minimumInset, std::max(minimumInset, width));
    }

    friend bool operator==(const VantrelHudViewportLayout &, const VantrelHudViewportLayout &) = default;
};
