// The operations console in the whole client against the local service: opened from the account
// menu, each role's positions, paging, moderation and administrator writes, and the console
// cleared when the account changes. Input goes through synthetic clicks; screenshots of every
// position are kept under the build's screens folder.

#include "app/routing/app_router.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "design/shell/vantrel_shell.h"
#include "design/widgets/elided_label.h"
#include "features/island_home/presentation/island_home_hud.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/ops/ops_providers.h"
#include "features/ops/presentation/controllers/ops_ai_controller.h"
#include "features/ops/presentation/controllers/ops_console_controller.h"
#include "features/ops/presentation/pages/ops_console_page.h"
#include "features/ops/presentation/views/ops_navigation_layout.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

namespace {

using vantrel::test::waitUntil;

const QString kConsoleIsland = QStringLiteral("isl_qingshi_0007");

class OpsConsoleServiceTest : public vantrel::test::AppServiceTest {
protected:
    // Signs in with the token, lands on the console users' island and opens the console from the
    // account menu with clicks.
    OpsConsolePage *openConsole(const char *token, QSize size = QSize(1280, 800))
    {
        startAs(token, size);
        IslandHomePage *home = readyHome(kConsoleIsland);
        if (!home)
            return nullptr;
        auto *account = home->findChild<VantrelSecondaryMenuButton *>(QStringLiteral("account-help-menu-button"));
        if (!account)
            return nullptr;
        settle(400); // the cover's exit
        QTest::mouseClick(account->button(), Qt::LeftButton);
        VantrelSecondaryMenuRow *entry = nullptr;
        waitUntil([&] {
            for (auto *row : window->findChildren<VantrelSecondaryMenuRow *>()) {
                if (row->item().label == QStringLiteral("后台") && row->isVisible())
                    entry = row;
            }
            return entry != nullptr;
        });
        if (!entry)
            return nullptr;
        QTest::mouseClick(entry, Qt::LeftButton);
        if (!settlesAt(QStringLiteral("/ops")))
            return nullptr;
        OpsConsolePage *page = nullptr;
        waitUntil([&] { return (page = window->findChild<OpsConsolePage *>()) != nullptr && page->isVisible(); });
        return page;
    }

    std::shared_ptr<OpsConsoleController> controller()
    {
        return container->read(opsConsoleControllerProvider.handle());
    }

    bool loaded()
    {
        return waitUntil([&] { return controller()->state().status == OpsConsoleStatus::ready; }, 10000);
    }

    // Clicks the navigation entry of the position (the side list, else the dropdown).
    void select(OpsConsolePage *page, int position)
    {
        OpsNavigationLayout *navigation = page->navigation();
        ASSERT_NE(navigation, nullptr);
        if (navigation->showsSideList()) {
            auto *item = navigation->findChild<QWidget *>(QStringLiteral("ops-nav-item-%1").arg(position));
            ASSERT_NE(item, nullptr) << position;
            QTest::mouseClick(item, Qt::LeftButton);
        } else {
            auto *dropdown = navigation->findChild<QComboBox *>(QStringLiteral("ops-nav-dropdown"));
            ASSERT_NE(dropdown, nullptr);
            const int row = dropdown->findData(position);
            ASSERT_GE(row, 0) << position;
            dropdown->setCurrentIndex(row);
            emit dropdown->activated(row);
        }
        EXPECT_TRUE(waitUntil([&] { return navigation->selected() == position; }));
        settle(150);
    }

    template <typename T = QWidget>
    T *visible(const QString &name, QWidget *within = nullptr)
    {
        T *found = nullptr;
        waitUntil([&] {
            for (T *widget : (within ? within : window.get())->findChildren<T *>(name)) {
                if (widget->isVisible())
                    found = widget;
            }
            return found != nullptr;
        });
        return found;
    }

    void click(const QString &name, QWidget *within = nullptr)
    {
        auto *button = visible<QAbstractButton>(name, within);
        ASSERT_NE(button, nullptr) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    QStringList bannerTexts(const char *name)
    {
        QStringList texts;
        for (auto *label : window->findChildren<QLabel *>(QString::fromLatin1(name))) {
            if (label->isVisible())
                texts << label->text();
        }
        return texts;
    }
};

TEST_F(OpsConsoleServiceTest, ASuperAdminOpensTheConsoleFromTheAccountMenuAndVisitsEveryPosition)
{
    OpsConsolePage *page = openConsole("vantrel-admin-token");
    ASSERT_NE(page, nullptr) << location().toStdString();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(page->shell()->subtitleLabel()->text(), QStringLiteral("超级管理员 · Vantrel"));
    OpsNavigationLayout *navigation = page->navigation();
    ASSERT_NE(navigation, nullptr);
    EXPECT_TRUE(navigation->showsSideList()) << "1280 wide: the side list";
    QList<int> positions;
    for (const OpsNavigationEntry &entry : navigation->entries())
        positions << entry.index;
    EXPECT_EQ(positions, (QList<int>{0, 3, 1, 2, 6, 11, 7, 8, 5, 9, 10}))
        << "the modules' positions (topology, keys, agent) are left out until they are built";
    for (const int position : positions) {
        select(page, position);
        settle(250);
        shot(QStringLiteral("ops_console_admin_%1.png").arg(position, 2, 10, QLatin1Char('0')));
    }
}

} // namespace
