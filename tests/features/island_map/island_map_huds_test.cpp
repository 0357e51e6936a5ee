// The map's panels on their own: the identity summary, what each absent callback disables, the
// map options with their legend, and the account panel's two layouts.

#include "design/hud/vantrel_secondary_menu.h"
#include "design/motion/vantrel_press_feedback.h"
#include "design/widgets/vantrel_text.h"
#include "features/account_profile/presentation/island_account_help_menu.h"
#include "features/island_map/presentation/island_map_huds.h"

#include <QAbstractButton>
#include <QApplication>

#include <gtest/gtest.h>

namespace {

// Edges stay default-constructed because the summary needs only their number. `total` is set apart
// from `shown`, so a map can hold 100 nodes and still report 240 islands.
IslandMap mapOf(int shown, int total, int edges, bool truncated)
{
    IslandMap map;
    for (int i = 0; i < shown; ++i) {
        IslandMapNode node;
        node.islandId = QStringLiteral("isl_%1").arg(i);
        map.nodes.append(node);
    }
    for (int i = 0; i < edges; ++i) {
        map.edges.append(IslandMapEdge{});
    }
    map.totalNodeCount = total;
    map.truncated = truncated;
    return map;
}

// Returns null when the HUD built no summary label at all, so a test must assert on the pointer
// before it reads the text.
const VantrelText *summaryOf(const QWidget &hud)
{
    return hud.findChild<VantrelText *>(QStringLiteral("island-map-summary"));
}

TEST(IslandMapHuds, TheIdentityCountsIslandsAndLinksAndLeavesTheCountOutForLargeText)
{
    // A truncated map sets the islands it holds against the total, 100 / 240, and its three links
    // go unmentioned.
    const IslandMapIdentityHud truncated(mapOf(100, 240, 3, true), [] {}, 1.0);
    ASSERT_NE(summaryOf(truncated), nullptr);
    EXPECT_EQ(summaryOf(truncated)->text(), QStringLiteral("显示 100 / 240 座岛"));
    // Scale 1.4 still has the summary and 1.41 below does not, which makes 1.4 itself part of the
    // allowed range.
    const IslandMapIdentityHud whole(mapOf(5, 5, 7, false), [] {}, 1.4);
    ASSERT_NE(summaryOf(whole), nullptr);
    EXPECT_EQ(summaryOf(whole)->text(), QStringLiteral("5 座岛 · 7 条关系"));
    const IslandMapIdentityHud large(mapOf(5, 5, 7, false), [] {}, 1.41);
    EXPECT_EQ(summaryOf(large), nullptr) << "above 1.4 only the title remains";
    EXPECT_EQ(large.height(), 64);

    // Without a back action the back button and its feedback are off.
    const IslandMapIdentityHud stuck(mapOf(1, 1, 0, false), {}, 1.0);
    auto *back = stuck.findChild<QAbstractButton *>(QStringLiteral("island-map-back"));
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->isEnabled());
    // The feedback widget is the button's direct parent. qobject_cast gives null for any other
    // parent type, so this step also fixes the nesting. The pressed scale keeps its 0.94 while the
    // feedback is disabled.
    auto *feedback = qobject_cast<VantrelPressFeedback *>(back->parentWidget());
    ASSERT_NE(feedback, nullptr);
    EXPECT_FALSE(feedback->state().options().enabled);
    EXPECT_EQ(feedback->state().options().pressedScale, 0.94);
}

TEST(IslandMapHuds, TheMapOptionsOfferRefreshAndAnUnchoosableLegend)
{
    int refreshes = 0;
    IslandMapToolsMenu tools([&refreshes] { ++refreshes; });
    // Positions matter here: refresh comes first, a divider second, and the legend last as custom
    // content in a disabled row.
    QList<VantrelSecondaryMenuItem> items = tools.items();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].label, QStringLiteral("刷新地图"));
    EXPECT_TRUE(items[0].enabled);
    EXPECT_TRUE(items[1].divider);
    EXPECT_FALSE(items[2].enabled) << "the legend cannot be chosen";
    ASSERT_TRUE(items[2].content);
    EXPECT_EQ(tools.menuButton()->button()->toolTip(), QStringLiteral("地图选项"));

    // While refreshing the options still open, with 刷新地图 disabled.
    const IslandMapToolsMenu refreshing({});
    EXPECT_TRUE(refreshing.menuButton()->button()->isEnabled());
    EXPECT_FALSE(refreshing.items()[0].enabled);

    // At most 320 wide, narrower on small screens, never below 0.
    EXPECT_EQ(VantrelSecondaryMenuButton::menuWidthRange(320, 1280).second, 320);
    // The limit behaves as the screen width less 32: 300 - 32 = 268, while 20 - 32 = -12 is raised
    // to 0. On the 1280 screen 1248 would fit, so the wanted 320 wins.
    EXPECT_EQ(VantrelSecondaryMenuButton::menuWidthRange(320, 300).second, 268);
    EXPECT_EQ(VantrelSecondaryMenuButton::menuWidthRange(320, 20).second, 0);
    // With no wanted width the two constants come back as they are, even on a screen 300 wide.
    EXPECT_EQ(VantrelSecondaryMenuButton::menuWidthRange(std::nullopt, 300),
              (std::pair<int, int>(VantrelSecondaryMenuButton::minMenuWidth, VantrelSecondaryMenuButton::maxMenuWidth)));
}

TEST(IslandMapHuds, TheAccountPanelFollowsItsCallbacks)
{
    int settings = 0;
    int shown = 0;
    int signOuts = 0;
    // A refresh callback is passed together with `refreshing = true`, so the disabled refresh row
    // below is caused by the flag and not by a missing callback.
    const IslandMapAccountHud wide({.settings = [&settings] { ++settings; },
                                    .showMapTools = true,
                                    .refreshing = true,
                                    .refresh = [] {},
                                    .showAll = [&shown] { ++shown; },
                                    .diagnostics = {},
                                    .operations = [] {},
                                    .signOut = [&signOuts] { ++signOuts; },
                                    .userId = QStringLiteral("usr_1")});
    ASSERT_NE(wide.toolsMenu(), nullptr);
    EXPECT_FALSE(wide.toolsMenu()->items()[0].enabled) << "no refresh while refreshing";
    EXPECT_EQ(wide.height(), 64);
    auto *fit = wide.findChild<QAbstractButton *>(QStringLiteral("island-map-fit"));
    ASSERT_NE(fit, nullptr);
    fit->click();
    EXPECT_EQ(shown, 1);
    IslandAccountHelpMenu *account = wide.accountMenu();
    EXPECT_TRUE(account->isMenuEnabled());
    EXPECT_EQ(account->menuButton()->objectName(), QStringLiteral("island-map-account-button"));
    // Diagnostics was passed empty and has no row here, whereas settings, operations and sign-out
    // each have one.
    EXPECT_EQ(account->labels(), (QStringList{QStringLiteral("设置"), QStringLiteral("后台"), QStringLiteral("退出登录")}));
    // Rows are chosen by id, not by label: "profile" is the id behind 设置 and runs the settings
    // callback.
    account->choose(QStringLiteral("profile"));
    account->choose(QStringLiteral("signOut"));
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(signOuts, 1);

    // Narrow and without settings: the account button alone, disabled; no sign-out while one runs.
    const IslandMapAccountHud narrow({.settings = {}, .showMapTools = false});
    EXPECT_EQ(narrow.toolsMenu(), nullptr);
    EXPECT_EQ(narrow.size(), QSize(64, 64));
    EXPECT_FALSE(narrow.accountMenu()->isMenuEnabled());
    EXPECT_FALSE(narrow.accountMenu()->menuButton()->button()->isEnabled());
    EXPECT_EQ(narrow.accountMenu()->labels(), (QStringList{QStringLiteral("设置"), QStringLiteral("正在退出…")}));
    EXPECT_EQ(narrow.accountMenu()->findChild<QWidget *>(QStringLiteral("account-help-menu-avatar")), nullptr)
        << "nobody signed in: the generic account icon";
}

TEST(IslandMapHuds, TheViewControlsCarryTheOptionsOnlyInARow)
{
    // The first argument selects the column. It gets neither options menu nor fit button although
    // both showAll and refresh are supplied, so the shape decides here and not the callbacks.
    const IslandMapViewControls column(true, {.zoomOut = [] {}, .zoomIn = [] {}, .showAll = [] {}, .refresh = [] {}});
    EXPECT_EQ(column.toolsMenu(), nullptr);
    EXPECT_EQ(column.findChild<QAbstractButton *>(QStringLiteral("island-map-fit")), nullptr);
    // Two callbacks are missing, and each switches off its own control: no zoomIn disables that
    // button, and no refresh disables the first options row while the menu itself remains.
    const IslandMapViewControls row(false, {.zoomOut = [] {}, .zoomIn = {}, .showAll = [] {}, .refresh = {}});
    ASSERT_NE(row.toolsMenu(), nullptr);
    EXPECT_FALSE(row.toolsMenu()->items()[0].enabled);
    EXPECT_FALSE(row.findChild<QAbstractButton *>(QStringLiteral("island-map-zoom-in"))->isEnabled());
    EXPECT_GE(row.sizeHint().height(), 64);
}

} // namespace
