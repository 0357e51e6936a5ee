/*
 * Checks the small action card over the scene and the information dialog with real windows and
 * synthetic input. The card is judged by how often its two callbacks run for presses inside, on a
 * neighbouring widget and on the scene itself. The dialog is a coroutine, so its tests keep the
 * task alive, look at the open dialog in between and then wait for the task to end after each way
 * of closing.
 */
#include "features/island_scene/presentation/interaction/scene_contextual_action_card.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_dialog.h"
#include "design/widgets/vantrel_text.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

TEST(SceneContextualActionCard, ActsDismissesAndClosesOnOutsidePress)
{
    QWidget canvas;
    canvas.resize(800, 600);
    int activated = 0, dismissed = 0;
    // The card is a child of the canvas, which owns it. Its place leaves both the HUD button in
    // the corner and the canvas point pressed later uncovered.
    auto *card = new SceneContextualActionCard({"夜谈", "3/8 人在线", "加入通话", SceneContextualActionIcon::voiceOver, true},
                                               [&] { ++activated; }, [&] { ++dismissed; }, &canvas);
    card->setFixedWidth(320);
    card->move(180, 268);
    QWidget hudButton(&canvas);
    hudButton.setGeometry(0, 0, 60, 60);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    EXPECT_EQ(card->findChild<QLabel *>("scene-contextual-action-subtitle")->text(), "3/8 人在线");
    auto *primary = card->findChild<QPushButton *>("scene-contextual-action-primary");
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->text(), "加入通话");
    QTest::mouseClick(primary, Qt::LeftButton);
    EXPECT_EQ(activated, 1);
    EXPECT_EQ(dismissed, 0) << "a press inside the card does not dismiss it";
    auto *close = card->findChild<QToolButton *>("scene-contextual-action-close");
    EXPECT_EQ(close->toolTip(), "收起物件操作");
    // The last argument is a delay in milliseconds before the click, which sets it apart from the
    // press before.
    QTest::mouseClick(close, Qt::LeftButton, {}, QPoint(), 400);
    EXPECT_EQ(dismissed, 1);
    // The card only reports a dismissal and does not hide itself, so it is still there to notice
    // this press on a sibling widget and the count goes from 1 to 2.
    QTest::mouseClick(&hudButton, Qt::LeftButton, {}, QPoint(20, 20), 400);
    EXPECT_EQ(dismissed, 2) << "once per outside press";
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(700, 40), 400);
    EXPECT_EQ(dismissed, 2) << "a press on the scene under the card is the scene's own tap";
    canvas.grab().save(vantrel::test::outputDir(QStringLiteral("scene_contextual_action")) + QStringLiteral("/card.png"));

    // The subtitle repeats the title, so no subtitle label is built. The final false disables the
    // action while the call is connecting.
    SceneContextualActionCard joining({"夜谈", "夜谈", "连接中", SceneContextualActionIcon::voiceOver, false}, {}, {});
    EXPECT_FALSE(joining.findChild<QPushButton *>("scene-contextual-action-primary")->isEnabled());
    EXPECT_EQ(joining.findChild<QLabel *>("scene-contextual-action-subtitle"), nullptr);
}

// The design system's dialog over the window: the label as its title, the kind word as its
// content and one button "关闭"; it ends once closed, with the button or with Escape.
TEST(SceneContextualActionCard, InformationDialog)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "关闭");
        bool ended = false;
        // The captures live in the lambda object, not in the coroutine, so the lambda must outlast
        // the task. The wait at the end of each round sees to that.
        auto showing = [&]() -> QCoro::Task<void> {
            auto task = showSceneInteractionInfo(&window, QStringLiteral("装饰"), QStringLiteral("路灯"));
            co_await std::move(task);
            ended = true;
        };
        // The task runs up to its first suspension at once, so the dialog is already open when
        // this returns. Keeping the task holds on to the running coroutine.
        auto running = showing();
        VantrelDialog *dialog = nullptr;
        // In the second round the closed dialog of the first may still be a child of the window,
        // so the visible one is picked.
        for (VantrelDialog *shown : window.findChildren<VantrelDialog *>(QStringLiteral("scene-interaction-info"))) {
            dialog = shown->isVisible() ? shown : dialog;
        }
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_EQ(dialog->windowTitle(), "路灯");
        EXPECT_EQ(dialog->findChild<VantrelText *>(QStringLiteral("dialog-title"))->text(), "路灯");
        EXPECT_EQ(dialog->findChild<VantrelText *>(QStringLiteral("dialog-message"))->text(), "装饰");
        const auto buttons = dialog->findChildren<VantrelButton *>();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons.front()->text(), "关闭");
        EXPECT_EQ(dialog->focusWidget(), buttons.front()) << "the button takes the focus";
        EXPECT_FALSE(ended);
        if (escape) {
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else {
            buttons.front()->click();
        }
        EXPECT_TRUE(vantrel::test::waitUntil([&] { return ended; })) << "ends once closed";
    }
    // Closed dialogs are not just hidden but go away, possibly only after further turns of the
    // event loop, hence the wait.
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return window.findChildren<VantrelDialog *>().isEmpty(); }));

    // A context that dies before the dialog is closed: the dialog must go with it, and the
    // awaiting caller must not hang.
    auto *shell = new QWidget(&window);
    auto orphaned = [&]() -> QCoro::Task<bool> {
        auto task = showSceneInteractionInfo(shell, QStringLiteral("建筑"), QStringLiteral("灯塔"));
        co_await std::move(task);
        co_return true;
    };
    auto waiting = orphaned();
    ASSERT_NE(window.findChild<VantrelDialog *>(QStringLiteral("scene-interaction-info")), nullptr);
    delete shell;
    // Checked without turning the event loop, so the dialog has to be gone as soon as the delete
    // returns. The task's end may come later and is waited for.
    EXPECT_EQ(window.findChild<VantrelDialog *>(QStringLiteral("scene-interaction-info")), nullptr)
        << "closes with its context";
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return waiting.isReady(); })) << "and ends";
}

} // namespace
