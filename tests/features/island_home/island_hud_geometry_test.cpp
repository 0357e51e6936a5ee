/*
 * Checks how the HUD's top lane, notice lane, rail or dock, side panel and floating player share
 * one window. The tests fill an inputs struct, resolve it to a geometry and compare the resulting
 * rects, mostly with figures worked out from margins and gaps. The same geometry answers
 * content-room resize drags and carries the viewport the scene receives, so both are checked
 * against the drawn panel. The last test skips the full geometry and builds viewports straight
 * from the layout metrics.
 */
#include "features/island_home/domain/island_hud_geometry.h"

#include <gtest/gtest.h>

namespace {

using K = IslandHudPanelKind;

// View and screen are the same size, so a keyboard inset covers the view by its full height. No
// panel is selected here; tests that need one set it afterwards.
IslandHudGeometryInputs at(QSizeF size)
{
    return {.viewSize = size, .screenSize = size, .railButtons = 4};
}

// The side panel, the rail and the scene's view of them never cover the notice lane, at the
// window sizes people use and with what the lane and the panels really hold.
TEST(IslandHudGeometryTest, NothingCoversTheNoticeLaneAtCommonSizes)
{
    struct Case {
        const char *name;
        QSizeF size;
        double textScale;
        std::optional<K> kind;
        bool notices;
        // Both heights stand for measured content. A panelContent of 0 means not measured yet,
        // which gives the panel the room available and not a height of zero.
        double noticeHeight;
        double panelContent;
        double keyboard;
    };
    const Case cases[] = {
        {"800x600 compact, members panel taller than the room", {800, 600}, 1, K::members, true, 140, 900, 0},
        {"800x600 compact, short panel", {800, 600}, 1, K::status, true, 64, 220, 0},
        {"800x600 compact, keyboard up", {800, 600}, 1, K::sharing, true, 64, 700, 260},
        {"800x600 compact, chat room", {800, 600}, 1, K::textChat, true, 200, 0, 0},
        {"1024x700 desktop, notices and members", {1024, 700}, 1, K::members, true, 152, 900, 0},
        {"1024x700 desktop, wide chat room", {1024, 700}, 1, K::textChat, true, 90, 0, 0},
        {"1024x700 at text scale 1.5 is compact", {1024, 700}, 1.5, K::members, true, 90, 900, 0},
        {"1280x800 desktop, no notices", {1280, 800}, 1, K::sharing, false, 0, 600, 0},
        {"1280x800 desktop, build panel", {1280, 800}, 1, K::build, true, 56, 600, 0},
        {"1920x1080 desktop, music room", {1920, 1080}, 1, K::musicRoom, true, 260, 0, 0},
        {"1920x1080 desktop, keyboard up", {1920, 1080}, 1, K::members, true, 90, 1200, 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IslandHudGeometryInputs in = at(c.size);
        in.textScale = c.textScale;
        in.selected = c.kind;
        in.noticesShown = c.notices;
        in.noticeHeight = c.noticeHeight;
        in.panelContentHeight = c.panelContent;
        in.viewInsetsBottom = c.keyboard;
        // Matters to the content-room kinds, textChat and musicRoom here. It is larger than most
        // of these windows allow, so the panel has to be cut down to fit.
        in.contentRoomSize = QSizeF(720, 1200); // stored at the largest
        const IslandHudGeometry g = IslandHudGeometry::resolve(in);
        // The checks below dereference the panel. A failed ASSERT leaves the whole test, so the
        // remaining cases do not run either.
        ASSERT_TRUE(g.panel);
        const QRectF view(QPointF(0, 0), c.size);
        EXPECT_TRUE(view.contains(*g.panel));
        EXPECT_GE(g.panel->height(), 0);
        EXPECT_FALSE(g.panel->intersects(g.metrics.topLaneRect));
        if (c.notices) {
            // QRectF::intersects is false for a rect without height, so an empty lane would pass
            // the overlap checks below without proving anything.
            EXPECT_GT(g.noticeLane.height(), 0);
            EXPECT_FALSE(g.panel->intersects(g.noticeLane)) << "panel " << g.panel->top() << ".." << g.panel->bottom();
            if (g.rail) {
                EXPECT_FALSE(g.rail->intersects(g.noticeLane));
            }
            // The scene's top inset is below the lane.
            EXPECT_GE(g.viewport.topInset, g.noticeLane.bottom());
        }
        // In compact, g.rail holds the dock, and it is absent while a panel is open. On the
        // desktop the rail stays beside the panel. With the keyboard up at 800x600 the panel may
        // reach down to 600 - 260 - 12 = 328; the 0.01 allows for rounding.
        if (g.metrics.compact) {
            EXPECT_FALSE(g.rail) << "the dock gives way to an open panel";
            EXPECT_LE(g.panel->bottom(), c.size.height() - g.keyboard - 12 + 0.01) << "above the keyboard by 12";
        } else {
            EXPECT_TRUE(g.rail);
            EXPECT_FALSE(g.panel->intersects(*g.rail));
            EXPECT_GE(g.noticeLane.width(), 0);
            EXPECT_LE(g.noticeLane.right(), g.panel->left() - 8 + 0.01);
        }
    }
}

TEST(IslandHudGeometryTest, PanelHeightsByKind)
{
    // The column is 1080 - 88 - 16 = 976 high here, more than either cap, so the 280 and 560 below
    // come from the panel kind and not from the window.
    IslandHudGeometryInputs in = at({1280, 1080});
    in.selected = K::build;
    in.panelContentHeight = 2000;
    EXPECT_EQ(IslandHudGeometry::resolve(in).panel->height(), 280) << "build: never taller than 280";
    in.selected = K::members;
    EXPECT_EQ(IslandHudGeometry::resolve(in).panel->height(), 560) << "others: never taller than 560";
    in.panelContentHeight = 300;
    EXPECT_EQ(IslandHudGeometry::resolve(in).panel->height(), 300) << "as tall as the content";
    in.panelContentHeight = 0;
    EXPECT_EQ(IslandHudGeometry::resolve(in).panel->height(), 560) << "content not measured yet: the room given";

    // A content-room panel on a short column is the column's height and cannot be dragged shorter.
    IslandHudGeometryInputs shortColumn = at({1280, 400});
    shortColumn.selected = K::textChat;
    // The stored height of 200 is less than the column's 296, yet the panel fills the column. The
    // drag below would give 296 - 50 = 246 and is held at 296 too.
    shortColumn.contentRoomSize = QSizeF(520, 200);
    const IslandHudGeometry g = IslandHudGeometry::resolve(shortColumn);
    EXPECT_EQ(g.columnHeight, 400 - 88 - 16);
    EXPECT_EQ(g.panel->height(), g.columnHeight);
    EXPECT_EQ(g.resizedContentRoom(QSizeF(520, 296), QSizeF(0, -50)).height(), g.columnHeight);
}

// At 1000 wide with notices a content-room panel keeps 308 free for them (596 at most); the
// stored size beyond that does not swallow the start of a drag back.
TEST(IslandHudGeometryTest, ContentRoomKeepsRoomForNoticesAndResizesWithoutADeadZone)
{
    IslandHudGeometryInputs in = at({1000, 700});
    in.selected = K::textChat;
    in.noticesShown = true;
    in.noticeHeight = 80;
    in.contentRoomSize = QSizeF(720, 680);
    const IslandHudGeometry g = IslandHudGeometry::resolve(in);
    // The rail starts at 1000 - 16 - 56 = 928, so the panel's right edge is at 920. Leaving 308
    // free after the left margin of 16 gives 920 - 16 - 308 = 596. The panel then starts at 324
    // and the lane is 324 - 8 - 16 = 300 wide.
    EXPECT_EQ(g.panel->width(), 596);
    EXPECT_EQ(g.noticeLane.width(), g.panel->left() - 8 - 16);
    EXPECT_GE(g.noticeLane.width(), 300);
    EXPECT_EQ(g.viewport.sidePanelRect->width(), 596) << "the scene sees the same panel";
    // A drag starts from the drawn width of 596, not the stored 720. Counted from 720, a drag of
    // -40 would give 680, be cut back to 596 and show no movement.
    const QSizeF back = g.resizedContentRoom(in.contentRoomSize, QSizeF(-40, 0));
    EXPECT_EQ(back.width(), 556) << "the first 40 of the drag act";
    // Both ends of the range: 560 + 200 = 760 is cut to 596, and 560 - 400 = 160 is raised to the
    // minimum of 360.
    EXPECT_EQ(g.resizedContentRoom(QSizeF(560, 500), QSizeF(200, 0)).width(), 596);
    EXPECT_EQ(g.resizedContentRoom(QSizeF(560, 500), QSizeF(-400, 0)).width(), 360);
}

TEST(IslandHudGeometryTest, CompactSheetScreeningAndKeyboard)
{
    // A 400-wide compact view with 600 available and the floating player: the player takes 200,
    // the panel 600 - 200 - 8.
    IslandHudGeometryInputs in = at({400, 88 + 600 + 12});
    in.selected = K::members;
    in.screeningPlayerVisible = true;
    IslandHudGeometry g = IslandHudGeometry::resolve(in);
    EXPECT_EQ(g.available, 600);
    EXPECT_TRUE(g.screeningDocked);
    EXPECT_EQ(g.screeningDockedHeight, 200);
    EXPECT_EQ(g.panelMaxHeight, 392);
    EXPECT_EQ(g.screeningArea.height(), 200);

    // Notices under 56 still push the screening area 56 + 8 below the lane's top.
    in.screeningPlayerVisible = false;
    in.noticesShown = true;
    in.noticeHeight = 30;
    g = IslandHudGeometry::resolve(in);
    // The sum is the top margin, the top lane, a gap of 8, the minimum of 56 and another gap: 152.
    // The scene's top inset gives the same 152, while the lane itself keeps its real height of 30.
    EXPECT_EQ(g.screeningTop, 16 + 64 + 8 + 56 + 8);
    EXPECT_EQ(g.viewport.topInset, 88 + 56 + 8);
    EXPECT_EQ(g.noticeLane.height(), 30);

    // In compact the lane takes at most 40 % of the height under it.
    in.noticeHeight = 900;
    g = IslandHudGeometry::resolve(in);
    EXPECT_DOUBLE_EQ(g.noticeLane.height(), (g.bottomLimit - g.metrics.noticeTop) * 0.4);

    // A keyboard over the view hides the dock and lifts the sheet above it by 12.
    IslandHudGeometryInputs typing = at({800, 600});
    typing.viewInsetsBottom = 0;
    // No panel is selected, so the keyboard alone decides whether the dock shows.
    EXPECT_TRUE(IslandHudGeometry::resolve(typing).rail);
    typing.viewInsetsBottom = 250;
    EXPECT_FALSE(IslandHudGeometry::resolve(typing).rail);
    typing.selected = K::sharing;
    EXPECT_EQ(IslandHudGeometry::resolve(typing).panel->bottom(), 600 - 250 - 12);
}

// Arguments are an optional panel rect, whether a panel is open, and the notice height. With an
// open desktop panel and no rect given, the metrics' own panel rect is used.
TEST(IslandHudGeometryTest, ToViewportGivesTheSceneItsInsetsAndObstacles)
{
    const IslandHudLayoutMetrics desktop =
        IslandHudLayoutMetrics::resolve(false, {1280, 800}, {}, 0, {1280, 800});
    const VantrelHudViewportLayout closed = desktop.toViewport(std::nullopt, false, 0);
    EXPECT_EQ(closed.topInset, 88);
    EXPECT_EQ(closed.bottomInset, 16);
    EXPECT_FALSE(closed.sidePanelOpen);
    // The lists compare in order: top lane first, then the notices when their height is above 0,
    // which moves the rail or dock further back.
    EXPECT_EQ(closed.occupiedRects, (QList<QRectF>{desktop.topLaneRect, *desktop.railRect}));
    EXPECT_EQ(closed.desktopOverlayRightInset(), 16);

    const VantrelHudViewportLayout open = desktop.toViewport(std::nullopt, true, 72);
    EXPECT_EQ(open.topInset, 88 + 72 + 8);
    ASSERT_TRUE(open.sidePanelRect);
    EXPECT_EQ(*open.sidePanelRect, *desktop.desktopPanelRect);
    ASSERT_EQ(open.occupiedRects.size(), 4);
    EXPECT_EQ(open.occupiedRects[1], QRectF(16, 88, desktop.noticeWidthBefore(desktop.desktopPanelRect->left()), 72));
    // The open panel starts at 840, so overlays keep 1280 - 840 + 8 = 448 clear on the right,
    // against 16 when it is closed.
    EXPECT_EQ(open.desktopOverlayRightInset(), 1280 - desktop.desktopPanelRect->left() + 8);

    const IslandHudLayoutMetrics compact = IslandHudLayoutMetrics::resolve(true, {800, 600}, {}, 0, {800, 600});
    const VantrelHudViewportLayout sheet = compact.toViewport(std::nullopt, true, 56);
    // An open panel in compact adds no side panel rect. The bottom inset follows the dock, whose
    // top is at 600 - 24 - 64 = 512: 600 - 512 + 8 = 96.
    EXPECT_FALSE(sheet.sidePanelRect);
    EXPECT_EQ(sheet.bottomInset, 600 - (600 - 24 - 64) + 8);
    const double width = compact.noticeWidthBefore(std::nullopt);
    EXPECT_EQ(sheet.occupiedRects[1], QRectF(compact.topLaneRect.center().x() - width / 2, 88, width, 56))
        << "centred in compact";
    EXPECT_EQ(sheet.occupiedRects[2], *compact.compactDockRect);
}

} // namespace
