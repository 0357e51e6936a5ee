/*
 * Checks the HUD's colours, derived themes, style scope and layout helpers, partly as plain values
 * and partly on real widgets. The widget tests put a fixed reduced-motion source, and in one case
 * a theme cache, on a root before the surface or button is made beneath it, so that the parts
 * inside find them there. With motion reduced a change lands at once and colours can be read
 * straight after a setter; otherwise the animation is read at its start.
 */
#include "design/hud/hud_facet_light.h"
#include "design/hud/hud_surface_visuals.h"
#include "design/hud/hud_theme_cache.h"
#include "design/hud/vantrel_hud_layout.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "design/motion/vantrel_motion.h"
#include "design/motion/vantrel_press_feedback.h"
#include "design/theme/vantrel_colors.h"
#include "design_test_support.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {

using design_test::near;

TEST(VantrelHudSurface, VisualsAndThemeOfAStyle)
{
    // Packed colours are ARGB, so the leading 0xEB is an opacity of 235/255, about 0.92. There is
    // one shared object per style, which the address comparison below shows.
    const auto &toolbar = HudSurfaceVisuals::resolve(VantrelHudSurfaceStyle::toolbar);
    EXPECT_EQ(toolbar.surface, 0xEBF8FCFFu);
    EXPECT_EQ(toolbar.border, 0xCED6E8F8u);
    EXPECT_EQ(HudSurfaceVisuals::resolve(VantrelHudSurfaceStyle::panel).surface, withOpacity(0xFFF5FAFF, 0.97));
    EXPECT_EQ(HudSurfaceVisuals::resolve(VantrelHudSurfaceStyle::menu).hoverTint, withOpacity(0xFF29445F, 0.06));
    EXPECT_EQ(&HudSurfaceVisuals::resolve(VantrelHudSurfaceStyle::menu), &HudSurfaceVisuals::resolve(VantrelHudSurfaceStyle::menu));

    const VantrelTheme hud = HudThemeCache::createTheme(VantrelTheme::light(), toolbar);
    EXPECT_EQ(hud.colorScheme.surface, toolbar.surface);
    EXPECT_EQ(hud.colorScheme.outlineVariant, toolbar.border);
    EXPECT_EQ(hud.textTheme.bodySmall.color, 0xFF526B82u);
    EXPECT_EQ(hud.textTheme.titleMedium.weight, 600);
    EXPECT_EQ(hud.iconButton->backgroundByState.resolve(true, true, true), withOpacity(0xFF29445F, 0.13));
    EXPECT_EQ(hud.iconButton->backgroundByState.resolve(false, true, true), withOpacity(0xFF29445F, 0.07));
    EXPECT_EQ(hud.tooltip->background, 0xFF29445Fu);
    EXPECT_EQ(hud.filledButton->cornerRadius, 16);
    EXPECT_EQ(hud.outlinedButton->foreground, 0xFF29445Fu);
}

TEST(HudThemeCache, SameThemeObjectForTheSameBaseAndLeastRecentlyUsedOut)
{
    HudThemeCache cache;
    // Equal values in separate objects: a cache that compared contents would hand b the theme made
    // for a.
    auto a = std::make_shared<const VantrelTheme>(VantrelTheme::light());
    auto b = std::make_shared<const VantrelTheme>(VantrelTheme::light());
    auto c = std::make_shared<const VantrelTheme>(VantrelTheme::light());
    const auto first = cache.themeFor(a, VantrelHudSurfaceStyle::menu);
    EXPECT_EQ(cache.themeFor(a, VantrelHudSurfaceStyle::menu), first);
    EXPECT_NE(cache.themeFor(a, VantrelHudSurfaceStyle::toolbar), first);
    const auto fromB = cache.themeFor(b, VantrelHudSurfaceStyle::menu);
    EXPECT_NE(fromB, first); // keyed by identity, not by value
    (void)cache.themeFor(a, VantrelHudSurfaceStyle::menu); // a is the most recent again
    (void)cache.themeFor(c, VantrelHudSurfaceStyle::menu); // evicts b
    // Room is counted in base themes, not in pairs of base and style: a was asked for in two
    // styles and still takes one of the two places, next to c.
    EXPECT_EQ(cache.size(), 2u);
    // a has to be looked up before b. The other way round, b's lookup would push out a, the older
    // of the two left, and a would come back as a new object.
    EXPECT_EQ(cache.themeFor(a, VantrelHudSurfaceStyle::menu), first);
    EXPECT_NE(cache.themeFor(b, VantrelHudSurfaceStyle::menu), fromB);
}

TEST(VantrelHudSurface, StyleScopeDividersAndStyleChanges)
{
    QWidget root;
    VantrelMotion::attachSource(&root, std::make_shared<FixedReducedMotionSource>(true));
    const auto cache = std::make_shared<HudThemeCache>();
    HudThemeCache::attachTo(&root, cache);
    auto *row = new QWidget;
    auto *divider = new VantrelHudDivider(Qt::Vertical, 24, row);
    // The row becomes the surface's content, which puts its divider inside the style scope; the
    // other divider hangs on the root and sees no style.
    auto *surface = new VantrelHudSurface(row, VantrelHudSurfaceStyle::toolbar, QMargins(12, 8, 12, 8), &root);
    auto *outside = new VantrelHudDivider(Qt::Vertical, 24, &root);
    surface->setGeometry(10, 10, 300, 80);
    root.resize(400, 200);
    root.show();

    EXPECT_EQ(VantrelHudSurfaceStyleScope::maybeOf(divider), VantrelHudSurfaceStyle::toolbar);
    EXPECT_EQ(VantrelHudSurfaceStyleScope::maybeOf(outside), std::nullopt);
    EXPECT_EQ(VantrelHudDivider::colorFor(divider), argb(withOpacity(0xFF29445F, 0.13)));
    EXPECT_EQ(VantrelHudDivider::colorFor(outside), argb(withOpacity(0xFF29445F, 0.12)));
    EXPECT_EQ(VantrelTheme::of(divider), surface->hudTheme());
    EXPECT_EQ(surface->hudTheme(), cache->themeFor(VantrelTheme::of(&root), VantrelHudSurfaceStyle::toolbar))
        << "the surface takes its theme from the window's cache";
    EXPECT_EQ(cache->size(), 1u);

    const QImage image = design_test::render(root, "hud_surface");
    // Mid-surface left, well away from the facet: between the lightened and the plain surface colour.
    const QColor mid = image.pixelColor(20, 50);
    const auto stops = surface->fillStops();
    EXPECT_GE(mid.red(), stops[1].red() - 2);
    EXPECT_LE(mid.red(), stops[0].red() + 2);

    QSignalSpy spy(surface, &VantrelHudSurface::styleChanged);
    surface->setSurfaceStyle(VantrelHudSurfaceStyle::toolbar);
    EXPECT_EQ(spy.count(), 0);
    surface->setSurfaceStyle(VantrelHudSurfaceStyle::menu);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(VantrelHudDivider::colorFor(divider), argb(withOpacity(0xFF29445F, 0.12)));
    EXPECT_TRUE(near(surface->fillStops()[1], argb(0xFFF8FCFF), 1)); // reduced: no animation
    EXPECT_EQ(surface->runningChangeMs(), 0);
}

TEST(VantrelHudSurface, StyleChangeAnimatesOver130Ms)
{
    QWidget root;
    VantrelMotion::attachSource(&root, std::make_shared<FixedReducedMotionSource>(false));
    auto *surface = new VantrelHudSurface(new QLabel("x"), VantrelHudSurfaceStyle::identity, {}, &root);
    surface->setSurfaceStyle(VantrelHudSurfaceStyle::menu);
    // No event loop runs between the setter and this read, so the animation has not advanced and
    // the identity colour is still in place.
    EXPECT_TRUE(near(surface->fillStops()[1], argb(0xE3EFF7FF), 1)); // starts at the old colours
    EXPECT_EQ(surface->runningChangeMs(), 130);
}

TEST(HudFacetLight, QuadrilateralOfTheSize)
{
    const QPolygonF facet = HudFacetLight::facet(QSizeF(200, 100));
    ASSERT_EQ(facet.size(), 4);
    // For 200 × 100 the top edge starts at 0.54 of the width (108) and the right side ends at 0.45
    // of the height (45). At height 400 that share would be 180, but the depth stops at 84.
    EXPECT_EQ(facet[0], QPointF(108, 0));
    EXPECT_EQ(facet[2], QPointF(200, 45));
    EXPECT_EQ(facet[3], QPointF(158, 0.64 * 45));
    EXPECT_EQ(HudFacetLight::facet(QSizeF(200, 400))[2], QPointF(200, 84)); // capped
}

TEST(VantrelHudViewportLayout, DesktopOverlayRightInset)
{
    struct Case {
        bool compact;
        std::optional<QRectF> panel;
        double expected;
    };
    // The inset is the viewport's width minus the panel's left edge plus 8, kept between 16 and
    // the width: 1000 - 700 + 8 = 308; a panel starting at 1100 gives -92 and ends at 16; one at
    // -500 gives 1508 and ends at 1000. Compact, or without a panel, it is 16.
    const Case cases[] = {
        {false, QRectF(700, 0, 300, 600), 308},
        {false, QRectF(1100, 0, 300, 600), 16},
        {true, QRectF(700, 0, 300, 600), 16},
        {false, std::nullopt, 16},
        {false, QRectF(-500, 0, 300, 600), 1000},
    };
    for (const Case &c : cases) {
        VantrelHudViewportLayout layout{.viewportSize = QSizeF(1000, 600), .compact = c.compact, .sidePanelRect = c.panel};
        EXPECT_DOUBLE_EQ(layout.desktopOverlayRightInset(), c.expected);
    }
    // A viewport narrower than the minimum inset keeps the minimum (no clamp with crossed bounds).
    const VantrelHudViewportLayout tiny{.viewportSize = QSizeF(10, 600), .sidePanelRect = QRectF(5, 0, 5, 600)};
    EXPECT_DOUBLE_EQ(tiny.desktopOverlayRightInset(), 16);
}

TEST(VantrelHudTopLane, SameKeyKeepsThePart)
{
    VantrelHudTopLane lane;
    auto *first = new QLabel("a");
    lane.setLeading(first, "identity");
    lane.setTrailing(new QLabel("t"), "actions");
    QPointer<QLabel> replacement = new QLabel("b");
    // The lane owns what it is handed: under a key it already shows, it keeps the old part and
    // deletes the new one at once, which the QPointer reveals by turning null.
    lane.setLeading(replacement, "identity");
    EXPECT_EQ(lane.leading(), first);
    EXPECT_TRUE(replacement.isNull());
    lane.setLeading(new QLabel("c"), "chip");
    // The new label is created while the first still exists, so their addresses must differ; first
    // is only compared here, not read.
    EXPECT_NE(lane.leading(), first);
}

TEST(VantrelSecondaryMenuButton, OpensOnlyWhileEnabledAndReportsTheSelection)
{
    QWidget root;
    VantrelMotion::attachSource(&root, std::make_shared<FixedReducedMotionSource>(true));
    QVariant selected;
    auto *button = new VantrelSecondaryMenuButton(
        {.tooltip = "更多岛屿功能",
         .items = [] {
             return QList<VantrelSecondaryMenuItem>{{VantrelIcon::help, "帮助", false, QStringLiteral("help")},
                                                    {VantrelIcon::errorOutline, "退出登录", true, QStringLiteral("out")}};
         },
         .onSelected = [&](const QVariant &value) { selected = value; },
         .enabled = false},
        &root);
    root.show();
    QTest::mouseClick(button->button(), Qt::LeftButton);
    EXPECT_EQ(button->menu(), nullptr);
    // Press and release are sent apart so that the feedback can be asked while the mouse button is
    // still down; the release leaves nothing held for the click that follows.
    QTest::mousePress(button->button(), Qt::LeftButton);
    EXPECT_FALSE(button->feedback()->state().pressed());
    QTest::mouseRelease(button->button(), Qt::LeftButton);

    button->setMenuEnabled(true);
    QTest::mouseClick(button->button(), Qt::LeftButton);
    ASSERT_NE(button->menu(), nullptr);
    EXPECT_GE(button->menu()->width(), 228);
    EXPECT_LE(button->menu()->width(), 260);
    const auto rows = button->menu()->findChildren<VantrelSecondaryMenuRow *>();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->height(), 48);
    // Choosing a row passes that item's value to onSelected and closes the menu within the same
    // click, before an event loop runs.
    QTest::mouseClick(rows[1], Qt::LeftButton);
    EXPECT_EQ(selected, QVariant(QStringLiteral("out")));
    EXPECT_EQ(button->menu(), nullptr);
}

TEST(VantrelSecondaryMenuRow, DestructiveTileFallsBackToTheErrorColour)
{
    VantrelTheme theme = VantrelTheme::light();
    theme.colorScheme.errorContainer.reset();
    // Without an error container the tile takes the error colour, with one it takes the container;
    // the 0.62 opacity applies to both.
    EXPECT_EQ(VantrelSecondaryMenuRow::destructiveTileColor(theme), argb(withOpacity(theme.colorScheme.error, 0.62)));
    theme.colorScheme.errorContainer = 0xFFFFDAD6;
    EXPECT_EQ(VantrelSecondaryMenuRow::destructiveTileColor(theme), argb(withOpacity(0xFFFFDAD6, 0.62)));
}

} // namespace
