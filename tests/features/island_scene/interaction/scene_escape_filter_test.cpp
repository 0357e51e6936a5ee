/*
 * Sends Escape to a button, a text field and a modal dialog in turn and counts how often the
 * filter runs its callback. Constructing the filter is enough for it to see keys sent to widgets
 * it was not given.
 */
#include "features/island_scene/presentation/interaction/scene_escape_filter.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {

TEST(SceneEscapeFilter, ActsOnlyWithoutModalDialogOrTextFocus)
{
    int cleared = 0;
    SceneEscapeFilter filter([&] {
        ++cleared;
        return true;
    });
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *button = new QPushButton(QStringLiteral("场景"), &window);
    auto *search = new QLineEdit(&window);
    layout->addWidget(button);
    layout->addWidget(search);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    button->setFocus();
    QTest::keyClick(button, Qt::Key_Escape);
    EXPECT_EQ(cleared, 1);

    // Escape belongs to the text field while it has focus, so the count stays at 1.
    search->setFocus();
    search->setText(QStringLiteral("岛"));
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_EQ(cleared, 1);

    QDialog dialog(&window);
    dialog.setModal(true);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape); // the dialog closes, the scene keeps its selection
    EXPECT_EQ(cleared, 1);
    EXPECT_FALSE(dialog.isVisible());

    button->setFocus();
    // Escape with Shift held is not taken as Escape; the plain key right after it shows that the
    // filter still works once the dialog has closed.
    QTest::keyClick(button, Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_EQ(cleared, 1);
    QTest::keyClick(button, Qt::Key_Escape);
    EXPECT_EQ(cleared, 2);
}

} // namespace
