/*
 * Checks the arithmetic that places the scene's controls on the canvas, with no widget involved.
 * Each test builds a HUD layout and a canvas environment, passes them to the layout functions and
 * compares the result with edges worked out by hand. boundedArea gives the free room and place
 * then fits a control into it, while the confirmation row and the bottom area are computed
 * separately. The margin is 16 at the canvas edges and 8 beside a panel or above a keyboard.
 */
#include "features/island_scene/canvas/scene_canvas_layout.h"

#include <gtest/gtest.h>

namespace {

// Notices push the top inset down by their height and a gap of 8: with 120 it is 88 + 120 + 8 =
// 216, and with none it stays at 88.
VantrelHudViewportLayout desktop(bool panelOpen, double notices = 0)
{
    VantrelHudViewportLayout layout{.viewportSize = QSizeF(1280, 800),
                                    .compact = false,
                                    .sidePanelOpen = panelOpen,
                                    .topInset = 88 + (notices > 0 ? notices + 8 : 0),
                                    .bottomInset = 16};
    if (panelOpen) {
        layout.sidePanelRect = QRectF(840, 88, 360, 560);
    }
    return layout;
}

// The room of the scene's bounded controls: below the HUD (and the safe area), above the bottom
// inset and the part of a keyboard over the canvas, clear of an open panel.
TEST(SceneCanvasLayoutTest, BoundedControlsStayBetweenTheInsets)
{
    struct Case {
        const char *name;
        VantrelHudViewportLayout hud;
        SceneCanvasEnvironment environment;
        QRectF expected;
    };
    const SceneCanvasEnvironment plain{.canvas = QSizeF(1280, 800)};
    // The safe-area case adds the margin to the safe edge: 40 + 16 = 56 at the top and 800 - 30 -
    // 16 = 754 at the bottom. In the keyboard cases the screen reaches 900 - 800 = 100 below the
    // canvas, so a keyboard of 300 covers 200 of it and one of 80 covers nothing.
    const Case cases[] = {
        {"nothing open", desktop(false), plain, QRectF(QPointF(16, 88), QPointF(1264, 784))},
        {"panel and notices", desktop(true, 120), plain, QRectF(QPointF(16, 216), QPointF(840 - 8, 784))},
        {"safe area taller than the inset", {.viewportSize = QSizeF(1280, 800), .topInset = 0, .bottomInset = 0},
         {.canvas = QSizeF(1280, 800), .safeInsets = QMarginsF(0, 40, 0, 30)}, QRectF(QPointF(16, 56), QPointF(1264, 754))},
        {"a keyboard over half its height", desktop(false), {.canvas = QSizeF(1280, 800), .viewInsetsBottom = 300,
                                                            .screenHeight = 900},
         QRectF(QPointF(16, 88), QPointF(1264, 800 - 200 - 16))},
        {"a keyboard wholly below", desktop(false), {.canvas = QSizeF(1280, 800), .viewInsetsBottom = 80, .screenHeight = 900},
         QRectF(QPointF(16, 88), QPointF(1264, 784))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SceneCanvasLayout::boundedArea(c.hud, c.environment), c.expected);
    }
    // This area runs from x = 16 to 832 and is 816 wide, so a control 440 wide is centred at 16 +
    // 188 = 204.
    const QRectF area = SceneCanvasLayout::boundedArea(desktop(true, 120), plain);
    EXPECT_EQ(SceneCanvasLayout::place(area, QSizeF(440, 60), Qt::AlignTop | Qt::AlignHCenter),
              QRectF(16 + (area.width() - 440) / 2, 216, 440, 60));
    EXPECT_EQ(SceneCanvasLayout::place(area, QSizeF(2000, 2000), Qt::AlignTop).size(), area.size()) << "never larger";
}

// The confirmation row lifts 8 above a keyboard and never stands higher than 80 from the top.
TEST(SceneCanvasLayoutTest, TheConfirmationRowLiftsAboveTheKeyboard)
{
    const VantrelHudViewportLayout hud = desktop(false);
    EXPECT_EQ(SceneCanvasLayout::confirmationRowBottom(hud, {.canvas = QSizeF(1280, 800)}), 16);
    EXPECT_EQ(SceneCanvasLayout::confirmationRowBottom(hud, {.canvas = QSizeF(1280, 800), .viewInsetsBottom = 300,
                                                             .screenHeight = 900}),
              200 + 8);
    // The keyboard covers the whole canvas, so lifting the row above it would push the row out of
    // view. The limit of 120 - 80 = 40 applies instead.
    EXPECT_EQ(SceneCanvasLayout::confirmationRowBottom(hud, {.canvas = QSizeF(1280, 120), .viewInsetsBottom = 500,
                                                             .screenHeight = 120}),
              40) << "canvas height - 80";
    // Here 60 - 80 would be negative, so the limit stops at 0.
    EXPECT_EQ(SceneCanvasLayout::confirmationRowBottom(hud, {.canvas = QSizeF(1280, 60), .viewInsetsBottom = 500,
                                                             .screenHeight = 60}),
              0) << "a canvas lower than 80";
    EXPECT_EQ(SceneCanvasLayout::bottomArea(desktop(true), QSizeF(1280, 800)),
              QRectF(QPointF(16, 88), QPointF(840 - 8, 784)));
}

} // namespace
