/*
 * Drives the page for a user without an island through its real widgets: clicks, keys and
 * input-method events go in, and the recorded requests, the message box and the callbacks' lists
 * are read back. Fixture puts the page in a root widget and keeps the controller outside it, so a
 * page can be deleted and made again over the same state. The outcome of a submitted write is
 * awaited with waitUntil. With hold set, a test can act between the submit and its answer.
 */
#include "design/motion/reduced_motion_source.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_theme.h"
#include "fake_onboarding_islands_repository.h"
#include "features/default_island/controllers/default_island_onboarding_controller.h"
#include "features/default_island/presentation/no_default_island_page.h"
#include "features/default_island/presentation/onboarding_forms.h"
#include "features/island_sharing/presentation/share_link_quick_open.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

struct Fixture {
    // The body runs after the member initialisers, so makePage can already use the controller.
    // Theme and motion source are set on root before the page is made as its child.
    Fixture()
    {
        VantrelTheme::install(&root, std::make_shared<const VantrelTheme>(VantrelTheme::light()));
        // Motion is reduced here so that the checks and pictures do not hang on the timing of an
        // animation.
        VantrelMotion::attachSource(&root, std::make_shared<FixedReducedMotionSource>(true));
        root.resize(1024, 700);
        page = makePage();
        root.show();
    }
    // The page belongs to root, which deletes it unless a test does so first. The callbacks only
    // record their argument; signOut and openProfile stay empty. currentUserId reads the member at
    // each call, so a test can change the account while a write is running.
    NoDefaultIslandPage *makePage()
    {
        auto *made = new NoDefaultIslandPage({.onboarding = onboarding,
                                              .enterIsland = [this](const IslandWriteResult &r) { entered << r.island.id; },
                                              .signOut = {},
                                              .currentUserId = [this] { return userId; },
                                              .openProfile = {},
                                              .openShareCode = [this](const QString &code) { shareCodes << code; }},
                                             &root);
        made->resize(root.size());
        made->show();
        return made;
    }
    // Pending layout and paint events are handled first, so the picture shows the current state.
    // It is saved for viewing and compared with nothing.
    void shot(const char *name)
    {
        QApplication::processEvents();
        root.grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/") + QString::fromLatin1(name));
    }

    QWidget root;
    std::shared_ptr<FakeOnboardingIslandsRepository> repository = std::make_shared<FakeOnboardingIslandsRepository>();
    std::shared_ptr<DefaultIslandOnboardingController> onboarding =
        std::make_shared<DefaultIslandOnboardingController>(repository);
    NoDefaultIslandPage *page = nullptr;
    QStringList entered;
    QStringList shareCodes;
    QString userId = QStringLiteral("usr_2");
};

TEST(NoDefaultIslandPageTest, CreatesShowsTheFailureBoxAndEntersTheIsland)
{
    Fixture f;
    // isVisibleTo asks whether the form would show if the page did, so the answer does not depend
    // on the state of the window.
    EXPECT_FALSE(f.page->createForm()->isVisibleTo(f.page)) << "both sections are closed at first";
    EXPECT_FALSE(f.page->joinForm()->isVisibleTo(f.page));
    f.shot("onboarding_page.png");
    f.page->createSection()->click();
    ASSERT_TRUE(f.page->createForm()->isVisibleTo(f.page));
    f.page->createForm()->nameField()->setText(QStringLiteral("晨雾岛"));
    // Hold and failure are set before the click: the hold keeps the write open while the disabled
    // controls are checked, and the failure is thrown once it is resolved.
    f.repository->hold.emplace();
    f.repository->answers = {std::make_exception_ptr(ApiFailure(ApiFailureKind::offline, QStringLiteral("NETWORK_OFFLINE"),
                                                                QStringLiteral("服务端的说明")))};
    f.page->createForm()->submitButton()->click();
    ASSERT_EQ(f.repository->creates.size(), 1u);
    EXPECT_FALSE(f.page->createForm()->submitButton()->isEnabled()) << "one write at a time";
    EXPECT_FALSE(f.page->joinForm()->submitButton()->isEnabled());
    EXPECT_FALSE(f.page->quickOpen()->isEnabled()) << "the quick-open box follows the submitting status";
    f.repository->hold->resolve();
    // Takes the hold off, so the second create of this test is answered without waiting.
    f.repository->hold.reset();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return f.page->message()->isVisibleTo(f.page); }));
    EXPECT_EQ(f.page->message()->title(), QStringLiteral("暂时无法连接 Vantrel"));
    EXPECT_EQ(f.page->message()->message(), QStringLiteral("网络连接不稳定，请检查后重试。"));
    EXPECT_TRUE(f.page->createForm()->submitButton()->isEnabled());
    EXPECT_TRUE(f.entered.isEmpty());
    f.shot("onboarding_failure.png");

    // The failure is kept by the controller: the page opened again shows it at once.
    delete f.page;
    // Deleting the page has already removed it from root's children, so only the pointer is
    // replaced. The new page gets the same controller, with the offline failure still in its
    // state.
    f.page = f.makePage();
    EXPECT_TRUE(f.page->message()->isVisibleTo(f.page)) << "a failure left from an earlier visit shows again";

    // The new page starts closed and empty, so the form is opened and filled again. The queue is
    // used up by now and this create succeeds.
    f.page->createSection()->click();
    f.page->createForm()->nameField()->setText(QStringLiteral("晨雾岛"));
    f.page->createForm()->submitButton()->click();
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return f.entered == QStringList{QStringLiteral("isl_new")}; }));
    EXPECT_FALSE(f.page->message()->isVisibleTo(f.page));
}

// A friend's share code goes to its preview; the share-link flow takes it from there.
TEST(NoDefaultIslandPageTest, AFriendsShareCodeOpensItsPreview)
{
    Fixture f;
    auto *field = f.page->quickOpen()->findChild<QLineEdit *>(QStringLiteral("shareQuickOpenField"));
    ASSERT_NE(field, nullptr);
    field->setText(QStringLiteral("  vant-ab12cd34 "));
    f.page->quickOpen()->open();
    ASSERT_EQ(f.shareCodes.size(), 1);
    // A share code is trimmed and put in upper case, unlike a member invite code, which the
    // controller sends with its case kept.
    EXPECT_EQ(f.shareCodes[0], QStringLiteral("VANT-AB12CD34"));
}

TEST(NoDefaultIslandPageTest, EnterDoesNotSubmitWhileAnInputMethodComposes)
{
    Fixture f;
    f.page->createSection()->click();
    QLineEdit *name = f.page->createForm()->nameField();
    name->setFocus();
    // Preedit text without a commit string: the composition is open and the letters are not yet
    // part of the field's text. sendEvent delivers at once, so the result can be checked without a
    // wait.
    QInputMethodEvent composing(QStringLiteral("chenwu"), {});
    QApplication::sendEvent(name, &composing);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(name, &enter);
    EXPECT_TRUE(f.repository->creates.empty()) << "confirming a candidate with Enter creates nothing";

    // An empty preedit with a commit string ends the composition and inserts the name. The same
    // Enter event, sent again, now submits the form.
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("晨雾岛"));
    QApplication::sendEvent(name, &committed);
    QApplication::sendEvent(name, &enter);
    ASSERT_EQ(f.repository->creates.size(), 1u);
    EXPECT_EQ(f.repository->creates[0].name, QStringLiteral("晨雾岛"));
}

TEST(NoDefaultIslandPageTest, JoinsByMemberCodeAndDropsAWriteForAnotherAccount)
{
    Fixture f;
    f.page->joinSection()->click();
    f.page->joinForm()->submitButton()->click();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return f.page->message()->isVisibleTo(f.page); }));
    // The box shows its own wording for INVITE_CODE_REQUIRED, not the message stored in the
    // controller's failure.
    EXPECT_EQ(f.page->message()->message(), QStringLiteral("请输入成员邀请码。"));
    // Typed as key events, so the field reports an edit by the user, which setText would not do.
    QTest::keyClicks(f.page->joinForm()->codeField(), QStringLiteral(" VANT-HW000004 "));
    EXPECT_FALSE(f.page->message()->isVisibleTo(f.page)) << "the corrected field takes the error away";
    f.page->joinForm()->submitButton()->click();
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return f.entered.size() == 1; }));
    ASSERT_EQ(f.repository->joins.size(), 1u);
    EXPECT_EQ(f.repository->joins[0], QStringLiteral("VANT-HW000004"));

    // Set before the second submit, so that the account can change while the join is open. The
    // code is still in the field from the first join.
    f.repository->hold.emplace();
    f.page->joinForm()->submitButton()->click();
    f.userId = QStringLiteral("usr_3"); // signed out and in as someone else meanwhile
    f.repository->hold->resolve();
    // Waits on the controller, since the page is expected to do nothing. The count of joins makes
    // sure that the success is that of the second join, not the one left from the first.
    EXPECT_TRUE(vantrel::test::waitUntil(
        [&] { return f.onboarding->state().status == DefaultIslandOnboardingStatus::success && f.repository->joins.size() == 2; }));
    // Gives a late callback the chance to arrive before the unchanged count is checked.
    QApplication::processEvents();
    EXPECT_EQ(f.entered.size(), 1) << "the other account does not enter the island";
}

} // namespace
