#include "base/async/shared_future.h"
#include "design/motion/reduced_motion_source.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_theme.h"
#include "features/island_home/presentation/island_home_page.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

struct Window {
    explicit Window(QSize size)
    {
        VantrelTheme::install(&root, std::make_shared<const VantrelTheme>(VantrelTheme::light()));
        VantrelMotion::attachSource(&root, std::make_shared<FixedReducedMotionSource>(true));
        root.resize(size);
    }
    QWidget root;
};

// The signed-in page of this build is a way out, not an endless wait.
TEST(IslandHomePageTest, SaysTheIslandCannotBeShownAndOffersTheWaysOut)
{
    for (const QSize size : {QSize(1024, 700), QSize(1280, 800), QSize(1920, 1080)}) {
        SCOPED_TRACE(size.width());
        Window window(size);
        int unavailable = 0;
        int diagnostics = 0;
        auto *page = new IslandHomePage(QStringLiteral("isl_1"), std::nullopt, {}, [&] { ++unavailable; },
                                        {.signOut = []() -> QCoro::Task<bool> { co_return true; },
                                         .openDiagnostics = [&] { ++diagnostics; }},
                                        &window.root);
        page->resize(size);
        window.root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.root));
        EXPECT_TRUE(vantrel::test::waitUntil([&] { return unavailable == 1; })) << "the cover gives way at once";
        EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("title"))->text(), QStringLiteral("暂时无法显示这座岛"));
        EXPECT_TRUE(page->findChildren<QWidget *>(QStringLiteral("vantrel-journey-progress")).isEmpty())
            << "no loading card";
        for (QPushButton *button : {page->signOutButton(), page->helpButton(), page->diagnosticsButton()}) {
            EXPECT_TRUE(button->isVisible() && button->isEnabled()) << button->text().toStdString();
            const QRect box(button->mapTo(&window.root, QPoint()), button->size());
            EXPECT_TRUE(window.root.rect().contains(box)) << "on screen: " << button->text().toStdString();
        }
        const QString shot = vantrel::test::outputDir(QStringLiteral("screens")) +
                             QStringLiteral("/island_home_%1x%2.png").arg(size.width()).arg(size.height());
        window.root.grab().save(shot);

        page->helpButton()->setFocus();
        QTest::keyClick(page->helpButton(), Qt::Key_Return);
        EXPECT_TRUE(page->helpText()->isVisible()) << "Enter on the focused help button shows the help";
        QTest::mouseClick(page->diagnosticsButton(), Qt::LeftButton);
        EXPECT_EQ(diagnostics, 1);
    }
}

TEST(IslandHomePageTest, SignOutWaitsOnceAndSaysWhenItDidNotFinish)
{
    Window window(QSize(1024, 700));
    async::SharedPromise<bool> answer;
    int calls = 0;
    auto *page = new IslandHomePage(QStringLiteral("isl_1"), std::nullopt, {}, {},
                                    {.signOut = [&]() -> QCoro::Task<bool> {
                                         ++calls;
                                         const auto decided = answer.future();
                                         co_return co_await decided;
                                     },
                                     .openDiagnostics = {}},
                                    &window.root);
    page->resize(1024, 700);
    window.root.show();
    EXPECT_FALSE(page->diagnosticsButton()->isEnabled()) << "no action, no button to press";

    QTest::mouseClick(page->signOutButton(), Qt::LeftButton);
    QTest::mouseClick(page->signOutButton(), Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(page->signOutButton()->isEnabled());
    EXPECT_EQ(page->statusText()->text(), QStringLiteral("正在退出登录…"));
    answer.resolve(false);
    EXPECT_TRUE(page->signOutButton()->isEnabled());
    EXPECT_EQ(page->statusText()->text(), QStringLiteral("退出登录没有完成，请稍后重试。"));
}

} // namespace
