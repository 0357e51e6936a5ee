#include "base/async/shared_future.h"
#include "design/motion/reduced_motion_source.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_theme.h"
#include "features/default_island/controllers/default_island_onboarding_controller.h"
#include "features/default_island/presentation/no_default_island_page.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <deque>

namespace {

struct Fixture {
    Fixture()
    {
        VantrelTheme::install(&root, std::make_shared<const VantrelTheme>(VantrelTheme::light()));
        VantrelMotion::attachSource(&root, std::make_shared<FixedReducedMotionSource>(true));
        root.resize(1024, 700);
        onboarding = std::make_shared<DefaultIslandOnboardingController>(
            [this](QString name, std::optional<QString>, QString) -> QCoro::Task<IslandWriteResult> {
                answers.emplace_back();
                const auto answer = answers.back().future();
                const bool ok = co_await answer;
                if (!ok) {
                    throw ApiFailure(ApiFailureKind::offline, QStringLiteral("NETWORK_OFFLINE"),
                                     QStringLiteral("网络不可用，请检查网络后重试。"));
                }
                co_return IslandWriteResult{IslandSummary{.id = QStringLiteral("isl_new"), .name = name}, {}};
            });
        page = new NoDefaultIslandPage({.onboarding = onboarding,
                                        .enterIsland = [this](const IslandWriteResult &r) { entered << r.island.id; },
                                        .signOut = {},
                                        .currentUserId = [this] { return userId; }},
                                       &root);
        page->resize(root.size());
        root.show();
    }
    QWidget root;
    std::deque<async::SharedPromise<bool>> answers;
    std::shared_ptr<DefaultIslandOnboardingController> onboarding;
    NoDefaultIslandPage *page = nullptr;
    QStringList entered;
    QString userId = QStringLiteral("usr_2");
};

TEST(NoDefaultIslandPageTest, CreatesShowsTheFailureAndEntersTheIsland)
{
    Fixture f;
    f.page->nameField()->setText(QStringLiteral("晨雾岛"));
    f.page->createButton()->click();
    ASSERT_EQ(f.answers.size(), 1u);
    EXPECT_FALSE(f.page->createButton()->isEnabled()) << "one create at a time";
    EXPECT_EQ(f.page->createButton()->text(), QStringLiteral("正在创建…"));
    f.answers[0].resolve(false);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return f.page->messageText()->isVisibleTo(f.page); }));
    EXPECT_EQ(f.page->messageText()->text(), QStringLiteral("网络不可用，请检查网络后重试。"));
    EXPECT_TRUE(f.entered.isEmpty());
    f.root.grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/onboarding_failure.png"));

    f.page->createButton()->click();
    ASSERT_EQ(f.answers.size(), 2u);
    f.answers[1].resolve(true);
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return f.entered == QStringList{QStringLiteral("isl_new")}; }));
    EXPECT_FALSE(f.page->messageText()->isVisibleTo(f.page));
}

TEST(NoDefaultIslandPageTest, ACreateFinishedForAnotherAccountDoesNotNavigate)
{
    Fixture f;
    f.page->nameField()->setText(QStringLiteral("晨雾岛"));
    f.page->createButton()->click();
    ASSERT_EQ(f.answers.size(), 1u);
    f.userId = QStringLiteral("usr_3"); // signed out and in as someone else meanwhile
    f.answers[0].resolve(true);
    EXPECT_TRUE(vantrel::test::waitUntil(
        [&] { return f.onboarding->state().status == DefaultIslandOnboardingStatus::succeeded; }));
    EXPECT_TRUE(f.entered.isEmpty());
}

} // namespace
