// The my-islands panel over a my-islands controller fed by a held fake repository.

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_list_row.h"
#include "design/controls/vantrel_section_heading.h"
#include "features/island_sharing/presentation/my_islands_panel.h"
#include "features/islands/controllers/island_switcher_controller.h"
#include "features/islands/controllers/my_islands_controller.h"
#include "features/islands/fake_islands_repository.h"
#include "support/test_paths.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

IslandMembershipSummary entry(const char *id, const char *role, bool isDefault = false, int members = 3)
{
    IslandMembershipSummary e;
    e.island.id = QString::fromLatin1(id);
    e.island.name = QStringLiteral("岛") + QString::fromLatin1(id);
    e.island.memberCount = members;
    e.membership.islandId = e.island.id;
    e.membership.role = QString::fromLatin1(role);
    e.membership.status = QStringLiteral("ACTIVE");
    e.membership.isDefault = isDefault;
    return e;
}

class MyIslandsPanelTest : public ::testing::Test {
protected:
    void load(QList<IslandMembershipSummary> islands, ArchipelagoPage page = {})
    {
        auto refreshed = controller->refresh();
        repository->myIslands.answer(std::move(islands));
        repository->archipelago.answer(std::move(page));
        ASSERT_TRUE(refreshed.isReady());
    }

    MyIslandsPanel::Dependencies dependencies(const QString &current)
    {
        return {.islandId = current,
                .onIslandSelected = [this](const QString &id) { selected << id; },
                .myIslands = controller,
                .switcher = switcher,
                .openSettings = {},
                .onOpenShareCode = [this](const QString &code) { codes << code; },
                .createOwnIsland = [this]() -> QCoro::Task<std::optional<QString>> {
                    ++creates;
                    co_return QStringLiteral("isl_new");
                }};
    }

    std::shared_ptr<FakeIslandsRepository> repository = std::make_shared<FakeIslandsRepository>();
    std::shared_ptr<MyIslandsController> controller = std::make_shared<MyIslandsController>(repository);
    HeldCalls<CurrentUser, QString> defaults;
    std::shared_ptr<IslandSwitcherController> switcher = std::make_shared<IslandSwitcherController>(IslandSwitcherController::Dependencies{
        .userIdAtCreation = QStringLiteral("usr_1"),
        .currentUserId = [] { return std::optional<QString>(QStringLiteral("usr_1")); },
        .setDefaultIsland = [this](QString id) { return defaults.call(id); },
        .applyCurrentUser = [](CurrentUser) {},
        .applyDefaultIsland = [this](QString id) { controller->applyDefaultIsland(id); }});
    QStringList selected;
    QStringList codes;
    int creates = 0;
};

TEST_F(MyIslandsPanelTest, GroupsLinesAndTheArchipelagoLine)
{
    ArchipelagoPage page;
    page.summary.nodes = {ArchipelagoNode{.islandId = "a", .name = "a", .sizeScore = 64.5, .isDefault = true}};
    page.summary.edges = {ArchipelagoEdge{"a", "b", ArchipelagoEdgeKind::connection},
                          ArchipelagoEdge{"a", "c", ArchipelagoEdgeKind::affinity}};
    page.pageInfo.totalNodeCount = 12;
    load({entry("a", "OWNER", true), entry("b", "BUILDER"), entry("c", "visitor")}, page);
    MyIslandsPanel panel(dependencies(QStringLiteral("a")));
    panel.resize(400, 700);
    panel.show();

    QStringList groups;
    for (auto *heading : panel.findChildren<VantrelSectionHeading *>(QStringLiteral("my-islands-group")))
        groups << heading->title();
    EXPECT_EQ(groups, (QStringList{"我拥有的岛", "我协助管理的岛", "我访问的岛"}));
    auto *own = panel.findChild<VantrelListRow *>(QStringLiteral("my-island-a"));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->subtitles(), (QStringList{"当前访问 · 常驻入口 · 我的岛", "岛主 · 3 位成员"}));
    QTest::mouseClick(own, Qt::LeftButton);
    EXPECT_TRUE(selected.isEmpty()); // the current island is not opened again
    EXPECT_NE(own->findChild<QWidget *>(QStringLiteral("my-island-current-default")), nullptr);
    EXPECT_EQ(own->findChild<QAbstractButton *>(), nullptr);
    EXPECT_EQ(panel.findChild<QAbstractButton *>(QStringLiteral("create-owned-island-button")), nullptr);
    EXPECT_EQ(panel.archipelagoSummaryText(), "12 个岛 · 默认岛 64.5 · 1 条已连接");
    EXPECT_EQ(panel.findChild<QAbstractButton *>(QStringLiteral("my-islands-load-more")), nullptr);
    EXPECT_TRUE(panel.grab().save(QDir(vantrel::test::outputDir("screenshots")).filePath("my_islands_panel.png")));

    QTest::mouseClick(panel.findChild<QWidget *>(QStringLiteral("my-island-b")), Qt::LeftButton);
    EXPECT_EQ(selected, QStringList{"b"});
}

TEST_F(MyIslandsPanelTest, ABuilderOnlyUserCanCreateAnIsland)
{
    load({entry("b", "BUILDER")});
    MyIslandsPanel panel(dependencies(QStringLiteral("b")));
    QStringList groups;
    for (auto *heading : panel.findChildren<VantrelSectionHeading *>(QStringLiteral("my-islands-group")))
        groups << heading->title();
    EXPECT_EQ(groups, QStringList{"我协助管理的岛"});
    EXPECT_EQ(panel.archipelagoSummaryText(), "0 个岛 · 0 条已连接");
    auto *create = panel.findChild<VantrelButton *>(QStringLiteral("create-owned-island-button"));
    ASSERT_NE(create, nullptr);
    create->click();
    EXPECT_EQ(creates, 1);
    EXPECT_EQ(selected, QStringList{"isl_new"});
}

TEST_F(MyIslandsPanelTest, OneSwitchAtATime)
{
    load({entry("a", "OWNER", true), entry("b", "MEMBER"), entry("c", "MEMBER")});
    MyIslandsPanel panel(dependencies(QStringLiteral("b")));
    const auto pin = [&panel](const char *id) {
        return panel.findChild<VantrelButton *>(QStringLiteral("set-default-island-") + QString::fromLatin1(id));
    };
    ASSERT_NE(pin("b"), nullptr);
    pin("b")->click();
    EXPECT_FALSE(pin("c")->isEnabled());
    EXPECT_TRUE(pin("b")->isBusy());
    CurrentUser user;
    defaults.answer(user);
    EXPECT_EQ(pin("b"), nullptr); // b is the default now
    EXPECT_TRUE(pin("c")->isEnabled());
}

} // namespace
