#include "features/island_scene/presentation/interaction/scene_contextual_action_card.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

TEST(SceneContextualActionCard, ActsDismissesAndClosesOnOutsidePress)
{
    QWidget canvas;
    canvas.resize(800, 600);
    int activated = 0, dismissed = 0;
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
    QTest::mouseClick(close, Qt::LeftButton, {}, QPoint(), 400);
    EXPECT_EQ(dismissed, 1);
    QTest::mouseClick(&hudButton, Qt::LeftButton, {}, QPoint(20, 20), 400);
    EXPECT_EQ(dismissed, 2) << "once per outside press";
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(700, 40), 400);
    EXPECT_EQ(dismissed, 2) << "a press on the scene under the card is the scene's own tap";
    canvas.grab().save(vantrel::test::outputDir(QStringLiteral("scene_contextual_action")) + QStringLiteral("/card.png"));

    SceneContextualActionCard joining({"夜谈", "夜谈", "连接中", SceneContextualActionIcon::voiceOver, false}, {}, {});
    EXPECT_FALSE(joining.findChild<QPushButton *>("scene-contextual-action-primary")->isEnabled());
    EXPECT_EQ(joining.findChild<QLabel *>("scene-contextual-action-subtitle"), nullptr);
}

TEST(SceneContextualActionCard, InformationDialog)
{
    QString shownTitle, shownMessage, button;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shownTitle = box->windowTitle();
        shownMessage = box->informativeText();
        auto *close = box->buttons().front();
        button = close->text();
        close->click();
    });
    showSceneInteractionInfo(nullptr, QStringLiteral("装饰"), QStringLiteral("路灯"));
    EXPECT_EQ(shownTitle, "路灯");
    EXPECT_EQ(shownMessage, "装饰");
    EXPECT_EQ(button, "关闭");
}

} // namespace
