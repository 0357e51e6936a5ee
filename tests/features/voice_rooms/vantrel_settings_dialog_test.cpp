// The settings dialog over a window: the tabs beside the content while it is at least 680 wide
// and the text is not scaled to 1.5, above it otherwise; sections built when first shown and kept;
// no way to close it while the account page saves.

#include "features/voice_rooms/presentation/settings/vantrel_settings_dialog.h"

#include "design/theme/vantrel_text_scale.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QScrollArea>

#include <gtest/gtest.h>

namespace {

class VantrelSettingsDialogTest : public ::testing::Test {
protected:
    VantrelSettingsDialog *open(QSize window, VantrelSettingsSection initial = VantrelSettingsSection::sound)
    {
        host.resize(window);
        host.show();
        VantrelSettingsDialog::Inputs inputs;
        inputs.initialSection = initial;
        inputs.sections = {VantrelSettingsSection::account, VantrelSettingsSection::sound, VantrelSettingsSection::about};
        inputs.section = [this](VantrelSettingsSection section, QWidget *slot) {
            built.append(VantrelSettingsDialog::keyName(section));
            return new QWidget(slot);
        };
        inputs.saving = [this] { return saving; };
        auto *dialog = new VantrelSettingsDialog(std::move(inputs), &host);
        dialog->open();
        QApplication::processEvents();
        return dialog;
    }

    QWidget host;
    QStringList built;
    bool saving = false;
};

TEST_F(VantrelSettingsDialogTest, TheTabsMoveAboveTheContentWhenItIsNarrowerThan680OrTheTextIsLarge)
{
    // The card keeps 24 from the window on each side and has 24 of padding: a content width of W
    // needs a window of W + 96.
    struct Row {
        int window;
        double textScale;
        bool onTop;
    };
    for (const Row &row : {Row{1280, 1.0, false}, Row{776, 1.0, false}, Row{775, 1.0, true}, Row{420, 1.0, true},
                           Row{1280, 1.5, true}, Row{1280, 1.49, false}}) {
        VantrelTextScale::attach(&host, row.textScale);
        VantrelSettingsDialog *dialog = open(QSize(row.window, 760));
        EXPECT_EQ(dialog->tabsOnTop(), row.onTop) << row.window << " at " << row.textScale;
        auto *tab = dialog->findChild<QAbstractButton *>(QStringLiteral("settings-tab-about"));
        auto *content = dialog->content(VantrelSettingsSection::sound);
        ASSERT_NE(tab, nullptr);
        ASSERT_NE(content, nullptr);
        const QPoint tabAt = tab->mapTo(dialog, QPoint(0, 0));
        const QPoint contentAt = content->mapTo(dialog, QPoint(0, 0));
        if (row.onTop)
            EXPECT_LT(tabAt.y() + tab->height(), contentAt.y()) << row.window;
        else
            EXPECT_LT(tabAt.x() + tab->width(), contentAt.x()) << row.window;
        EXPECT_LE(dialog->card()->geometry().right(), dialog->width()) << "the card stays inside the window";
        delete dialog;
    }
}

TEST_F(VantrelSettingsDialogTest, ASectionIsBuiltWhenFirstShownAndTheDialogStaysWhileSaving)
{
    VantrelSettingsDialog *dialog = open(QSize(1280, 760));
    EXPECT_EQ(built, (QStringList{QStringLiteral("sound"), QStringLiteral("about")})) << "the account page waits";
    EXPECT_FALSE(dialog->isBuilt(VantrelSettingsSection::account));
    dialog->select(VantrelSettingsSection::account);
    dialog->select(VantrelSettingsSection::sound);
    dialog->select(VantrelSettingsSection::account);
    EXPECT_EQ(built.size(), 3) << "each section once";

    saving = true;
    QPointer<VantrelSettingsDialog> alive(dialog);
    dialog->reject();
    QApplication::processEvents();
    ASSERT_TRUE(alive);
    EXPECT_TRUE(dialog->isVisible()) << "no closing while the account page saves";
    saving = false;
    dialog->reject();
    EXPECT_FALSE(dialog->isVisible());
    delete dialog;
}

} // namespace
