/*
 * Checks the fixed frame of the HUD: from window size, text scale, safe area and keyboard come the
 * top lane, the notice limits and either a rail with a desktop panel or a compact dock. Most tests
 * resolve the metrics once and compare rects, then ask the same metrics how wide the notices or a
 * content-room panel may be. The last test covers the panel kinds, their lookup by name and the
 * lists the policy offers on desktop and in compact.
 */
#include "features/island_home/domain/island_hud_layout_metrics.h"

#include <gtest/gtest.h>

namespace {

// Picks compact from width and text scale as the rules do, with no safe area, no keyboard and a
// screen as large as the layout. Tests that need any of these call resolve directly.
IslandHudLayoutMetrics plain(QSizeF size, double textScale = 1.0)
{
    return IslandHudLayoutMetrics::resolve(islandHudIsCompact(size.width(), textScale), size, QMarginsF(), 0, size);
}

// The rects of the three window sizes people use most, worked out by hand from the rules.
TEST(IslandHudLayoutMetricsTest, DesktopAndCompactRectsAtCommonWindowSizes)
{
    struct Case {
        QSizeF size;
        double textScale;
        bool compact;
        QRectF topLane, rail, panel, dock;
        double sceneBottom;
    };
    // At 1280x800 the rail starts at 1280 - 16 - 56 = 1208, the panel at 1208 - 8 - 360 = 840, and
    // both are 800 - 88 - 16 = 696 high. At 1024x700 in compact the dock's top is 700 - 24 - 64 =
    // 612, and the scene keeps 700 - 612 + 8 = 96 below.
    const std::vector<Case> cases{
        {{1024, 700}, 1.0, false, {16, 16, 992, 64}, {952, 88, 56, 596}, {584, 88, 360, 596}, {}, 16},
        {{1280, 800}, 1.0, false, {16, 16, 1248, 64}, {1208, 88, 56, 696}, {840, 88, 360, 696}, {}, 16},
        {{1920, 1080}, 1.0, false, {16, 16, 1888, 64}, {1848, 88, 56, 976}, {1480, 88, 360, 976}, {}, 16},
        // The same windows with large text fall back to the compact dock.
        {{1024, 700}, 1.5, true, {16, 16, 992, 64}, {}, {}, {16, 612, 992, 64}, 96},
        {{1280, 800}, 2.0, true, {16, 16, 1248, 64}, {}, {}, {16, 712, 1248, 64}, 96},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height() << " @" << c.textScale);
        const IslandHudLayoutMetrics m = plain(c.size, c.textScale);
        EXPECT_EQ(m.compact, c.compact);
        EXPECT_EQ(m.topLaneRect, c.topLane);
        EXPECT_EQ(m.noticeTop, 88);
        EXPECT_EQ(m.sceneTopInset, 88);
        EXPECT_EQ(m.sceneBottomInset, c.sceneBottom);
        // An absent rect turns into an empty one, which is what {} in the table stands for.
        EXPECT_EQ(m.railRect.value_or(QRectF()), c.rail);
        EXPECT_EQ(m.desktopPanelRect.value_or(QRectF()), c.panel);
        EXPECT_EQ(m.compactDockRect.value_or(QRectF()), c.dock);
        EXPECT_EQ(m.railRect.has_value(), !m.compactDockRect.has_value()) << "rail and dock exclude each other";
        // The notice lane stays clear of the top lane, the rail, the panel and the dock.
        const QRectF notice(m.topLaneRect.left(), m.noticeTop, m.noticeWidthBefore(std::nullopt), 56);
        EXPECT_FALSE(notice.intersects(m.topLaneRect));
        if (!m.compact) {
            EXPECT_FALSE(notice.intersects(*m.railRect));
            const QRectF beside(m.topLaneRect.left(), m.noticeTop, m.noticeWidthBefore(m.desktopPanelRect->left()), 56);
            EXPECT_FALSE(beside.intersects(*m.desktopPanelRect));
        } else {
            EXPECT_FALSE(notice.intersects(*m.compactDockRect));
        }
    }
}

TEST(IslandHudLayoutMetricsTest, CompactThresholds)
{
    EXPECT_TRUE(islandHudIsCompact(899, 1.0));
    EXPECT_FALSE(islandHudIsCompact(900, 1.0));
    EXPECT_TRUE(islandHudIsCompact(1000, 1.5));
    EXPECT_FALSE(islandHudIsCompact(1050, 1.5));
}

TEST(IslandHudLayoutMetricsTest, ShortLayoutsKeyboardsAndSafeAreas)
{
    // 100 - 88 - 16 is -4, which has to be held at 0 for both the rail and the panel.
    const IslandHudLayoutMetrics tooShort = plain({1024, 100});
    EXPECT_EQ(tooShort.railRect->height(), 0) << "never negative";
    EXPECT_EQ(tooShort.desktopPanelRect->height(), 0);

    // A keyboard of 300 on a screen 200 taller than the layout covers 100 of it.
    const auto lifted = IslandHudLayoutMetrics::resolve(true, {400, 900}, {}, 300, {400, 700});
    EXPECT_EQ(lifted.compactDockRect->top(), 700 - 100 - 24 - 64);
    const auto outside = IslandHudLayoutMetrics::resolve(true, {400, 900}, {}, 150, {400, 700});
    EXPECT_EQ(outside.compactDockRect->top(), 700 - 24 - 64) << "a keyboard outside the layout moves nothing";

    const auto safe = IslandHudLayoutMetrics::resolve(false, {1280, 800}, QMarginsF(40, 20, 30, 10), 0, {1280, 800});
    // The safe area adds to the margin of 16: left 40 + 16 = 56, top 20 + 16 = 36, and the right
    // edge is at 1280 - 30 - 16 = 1234.
    EXPECT_EQ(safe.topLaneRect, QRectF(56, 36, 1280 - 30 - 16 - 56, 64));
    EXPECT_EQ(safe.noticeWidthBefore(-100.0), 0) << "a panel edge left of the safe area gives no room";
    EXPECT_EQ(plain({1920, 1080}).noticeWidthBefore(std::nullopt), 560) << "never wider than 560";
}

TEST(IslandHudLayoutMetricsTest, ContentRoomPanelLimits)
{
    const IslandHudLayoutMetrics m = plain({1000, 700});
    // The flag says whether notices need room. Without them the fixed limit of 720 applies, as the
    // panel's right edge at 920 leaves more than that.
    EXPECT_EQ(m.maxDesktopPanelWidth(true), 596);
    EXPECT_EQ(m.maxDesktopPanelWidth(false), 720);
    EXPECT_EQ(plain({600, 700}).maxDesktopPanelWidth(false), 0) << "compact has no desktop panel";
    // A height of 5000 is cut to the column and a width of 100 raised to 360. The column is 700 -
    // 88 - 16 = 596 high, which happens to equal the width limit with notices, so keep the two
    // apart when changing these numbers.
    const QRectF tall = *m.desktopPanelFor(true, 5000.0, 100.0);
    EXPECT_EQ(tall.height(), m.desktopPanelRect->height());
    EXPECT_EQ(tall.width(), 360);
    EXPECT_EQ(tall.right(), m.desktopPanelRect->right()) << "a panel grows to the left";
    EXPECT_EQ(m.desktopPanelFor(true, std::nullopt, 900.0)->width(), 596);
}

TEST(IslandHudLayoutMetricsTest, PanelKindsAndPolicy)
{
    // A new panel kind has to change this count as well.
    EXPECT_EQ(allIslandHudPanelKinds().size(), 14);
    EXPECT_EQ(islandHudPanelKindForName(QStringLiteral("musicRoom")), IslandHudPanelKind::musicRoom);
    EXPECT_EQ(islandHudPanelKindForName(QStringLiteral("MusicRoom")), std::nullopt) << "names match exactly";
    EXPECT_EQ(islandHudPanelKindInfo(IslandHudPanelKind::aiStylist).title, QStringLiteral("AI 造景"));

    using K = IslandHudPanelKind;
    // Order counts in these lists. The second and third calls differ in the third flag alone, and
    // it adds creation at the end.
    EXPECT_EQ(IslandHudPanelPolicy::desktopKinds(true, true, false, true), QList<K>{K::voiceRooms});
    EXPECT_EQ(IslandHudPanelPolicy::desktopKinds(false, false, false, false), (QList<K>{K::voiceRooms, K::voiceBubbles}));
    EXPECT_EQ(IslandHudPanelPolicy::desktopKinds(false, false, true, false),
              (QList<K>{K::voiceRooms, K::voiceBubbles, K::creation}));
    EXPECT_EQ(IslandHudPanelPolicy::compactOverflowKinds(true), QList<K>{K::status});
    EXPECT_EQ(IslandHudPanelPolicy::compactOverflowKinds(false), (QList<K>{K::status, K::activity, K::members}));
}

} // namespace
