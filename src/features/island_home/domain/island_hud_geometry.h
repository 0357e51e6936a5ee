#pragma once

// Where every piece of the island HUD stands at one size of the home: the side panel (a column
// beside the rail on desktop, a sheet over the lower part in compact), the rail or dock, the
// notice lane's limits, the screening area, the bounds of a content-room resize, and the
// viewport layout the scene's overlays keep clear of. One pure function of the home's size, the
// display, the open panel and the measured notice lane; the HUD places its widgets from it.
//
//   const IslandHudGeometry g = IslandHudGeometry::resolve({.viewSize = size(), .screenSize = screen,
//       .selected = kind, .noticesShown = true, .noticeHeight = measured, .panelContentHeight = frameHeight});
//   panel->setGeometry(g.panel->toAlignedRect());

#include "design/hud/vantrel_hud_viewport_layout.h"
#include "features/island_home/domain/island_hud_layout_metrics.h"

#include <QMarginsF>
#include <QRectF>
#include <QSizeF>

#include <optional>

struct IslandHudGeometryInputs final {
    QSizeF viewSize;            // the home's own size
    QSizeF screenSize;          // the display's; the view size when unknown
    QMarginsF safeInsets;
    double viewInsetsBottom = 0; // an on-screen keyboard's height over the screen
    double textScale = 1;
    std::optional<IslandHudPanelKind> selected;
    bool noticesShown = false;
    double noticeHeight = 0;        // the notice lane as measured (its content's height)
    QSizeF contentRoomSize{520, 680}; // the stored size of the text chat and music room panels
    // The open panel's natural height (frame and content) at its width; 0 when not known yet.
    double panelContentHeight = 0;
    bool screeningPlayerVisible = false;
    bool screeningFullscreen = false;
    int railButtons = 0; // buttons of the rail or build navigation, the more button included
};

struct IslandHudGeometry final {
    static constexpr double railButtonHeight = 56;
    static constexpr double railButtonWidth = 48;
    static constexpr double railInset = 4;
    static constexpr double dockButtonMaxWidth = 80;
    static constexpr double minimumNoticeHeight = 56;
    static constexpr double buildPanelMaxHeight = 280;
    static constexpr double defaultPanelMaxHeight = 560;

    IslandHudLayoutMetrics metrics;
    double keyboard = 0;      // the part of an on-screen keyboard over the view
    double bottomLimit = 0;   // the lowest a panel or the screening area reaches
    double screeningTop = 0;  // under the top lane and the notices
    double available = 0;     // from screeningTop to bottomLimit
    double columnHeight = 0;  // of the desktop column (0 in compact)
    double maxPanelWidth = 0; // the widest a content-room panel may be dragged
    QSizeF minContentRoomSize; // and the narrowest and lowest
    QSizeF maxContentRoomSize;
    bool contentRoom = false;
    std::optional<QRectF> panel; // the open panel, none while no kind is selected
    double panelMaxHeight = 0;   // the height the panel may take (its content scrolls beyond)
    std::optional<QRectF> rail;  // the rail (desktop) or dock (compact, hidden while a panel is
                                 // open or a keyboard is up), as tall or wide as its buttons
    double noticeMaxWidth = 0;
    double noticeMaxHeight = 0;
    QRectF noticeLane;           // the lane's place at its measured height (bounded)
    bool screeningDocked = false;
    double screeningDockedHeight = 0;
    QRectF screeningArea;
    VantrelHudViewportLayout viewport;

    [[nodiscard]] static IslandHudGeometry resolve(const IslandHudGeometryInputs &inputs);
    // The stored content-room size after a drag by `delta` (x widens, y heightens), kept within
    // what the panel can show, so dragging back acts at once.
    [[nodiscard]] QSizeF resizedContentRoom(QSizeF stored, QSizeF delta) const;
    // The pieces the HUD draws over the scene, for a test of overlaps and for their shadows.
    [[nodiscard]] QList<QRectF> pieces() const;
};
