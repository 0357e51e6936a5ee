/*
 * Tests the sign-in frame from its layout arithmetic up to the assembled scaffold: size limits and
 * padding, panel colours, thumbnails, the busy state and the ambient palette. The scaffold tests
 * build a real widget tree through Frame, show it, and read geometry, visibility and text straight
 * from the widgets. Reduced motion is on wherever an opacity is compared, because the content then
 * reaches its final value at once.
 */
#include "design/auth/auth_account_panel.h"
#include "design/auth/auth_ambient_scope.h"
#include "design/auth/auth_brand.h"
#include "design/auth/auth_layout.h"
#include "design/auth/auth_scaffold.h"
#include "design/auth/warm_auth_panel_theme.h"
#include "design/motion/vantrel_motion.h"
#include "design/shell/vantrel_entry_backdrop.h"
#include "design/theme/vantrel_colors.h"
#include "design/widgets/vantrel_progress_line.h"
#include "design_test_support.h"
#include "shared/scene/scene_ambient_clock.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

namespace {

TEST(AuthLayout, ResponsiveRules)
{
    struct Case {
        const char *name;
        QSizeF area;
        double keyboard;
        double textScale;
        bool compact, shortHeight, wide, header;
        double top;
    };
    // A 250 keyboard in a 900 high area leaves 650, the same height as the last case, and both are
    // short. The header goes only in the compact one; the wide frame keeps it, along with the 112
    // top padding.
    const Case cases[] = {
        {"599 wide is compact", {599, 900}, 0, 1, true, false, false, true, 88},
        {"600 wide is not compact", {600, 900}, 0, 1, false, false, false, true, 112},
        {"959 is a column", {959, 900}, 0, 1, false, false, false, true, 112},
        {"960 is a row", {960, 900}, 0, 1, false, false, true, true, 112},
        {"compact with keyboard open is short", {400, 900}, 250, 1, true, true, false, false, 80},
        {"large text is short", {400, 900}, 0, 1.5, true, true, false, false, 80},
        {"wide and short keeps the header", {1200, 650}, 0, 1, false, true, true, true, 112},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AuthLayout layout = AuthLayout::compute(c.area, c.keyboard, c.textScale);
        EXPECT_EQ(layout.compact, c.compact);
        EXPECT_EQ(layout.shortHeight, c.shortHeight);
        EXPECT_EQ(layout.wide, c.wide);
        EXPECT_EQ(layout.showBrandHeader, c.header);
        EXPECT_EQ(layout.padding.top(), c.top);
        // The keyboard height is added below the content: 36 + 250 = 286 in the keyboard case.
        EXPECT_EQ(layout.padding.bottom(), 36 + c.keyboard);
        // Compact frames use a fixed 24, while others scale with the width: 600 gives 42 and 1200
        // gives 84.
        EXPECT_EQ(layout.padding.left(), c.compact ? 24 : 0.07 * c.area.width());
        // 148 is taken off whatever the top padding is: a height of 900 gives 752, or 502 with the
        // 250 keyboard.
        EXPECT_EQ(layout.minContentHeight, std::max(0.0, c.area.height() - 148 - c.keyboard));
    }
}

TEST(WarmAuthPanelTheme, ChangesOnTopOfTheAuthSurface)
{
    const VantrelTheme warm = warmAuthPanelTheme(VantrelTheme::light());
    EXPECT_EQ(warm.colorScheme.primary, 0xFF416F98u);
    // Colours are written alpha first. 0xF5 makes the surface about 96% opaque, so what lies
    // behind the panel shows through slightly.
    EXPECT_EQ(warm.colorScheme.surface, 0xF5F8FCFFu);
    EXPECT_EQ(warm.textTheme.bodyMedium.color, 0xFF29445Fu);
    EXPECT_EQ(warm.filledButton->disabledBackground, 0xFFDCE7F0u);
    EXPECT_EQ(warm.filledButton->cornerRadius, 16);
    EXPECT_EQ(warm.textButton->foreground, 0xFF416F98u);
    EXPECT_EQ(warm.inputDecoration->enabledBorder->color, 0xFFBCD0E3u);
    EXPECT_EQ(warm.inputDecoration->errorBorder->color, warm.colorScheme.error);
    EXPECT_EQ(warm.inputDecoration->fill, withOpacity(0xFFFFFFFF, 0.7));
    // The tooltip style passes through from the base theme unchanged.
    EXPECT_EQ(warm.tooltip, VantrelTheme::light().tooltip);
}

TEST(IslandLifeDetails, PackagedThumbnailsAndEmptyBoxesForMissingOnes)
{
    IslandLifeDetails wide(false);
    ASSERT_EQ(wide.thumbnails().size(), 3);
    for (QLabel *thumbnail : wide.thumbnails()) {
        EXPECT_FALSE(thumbnail->pixmap().isNull()) << thumbnail->objectName().toStdString();
        EXPECT_EQ(thumbnail->size(), QSize(102, 102));
    }
    EXPECT_EQ(wide.labels()[1]->text(), "留下声泡");
    // The third argument is where the pictures are loaded from. With nothing there the boxes keep
    // their 102 by 102 size, so a missing picture does not shift the layout.
    IslandLifeDetails missing(false, nullptr, QStringLiteral(":/nowhere/"));
    for (QLabel *thumbnail : missing.thumbnails()) {
        EXPECT_TRUE(thumbnail->pixmap().isNull());
        EXPECT_EQ(thumbnail->size(), QSize(102, 102));
    }
    IslandLifeDetails compact(true);
    EXPECT_TRUE(compact.thumbnails().isEmpty());
    EXPECT_EQ(compact.labels()[2]->text(), "共同布置");
}

// Holds the root window, the scaffold and its content field for one test. The scaffold is a child
// of root and is destroyed with it, so the raw pointers need no delete and are valid only while
// the Frame lives. The help callback captures this, so a Frame has to stay where it was built.
struct Frame {
    explicit Frame(bool reduced, QSize size, bool developerEntry = false)
    {
        // Attached before the scaffold is built, so its first appearance already follows the
        // chosen motion setting.
        VantrelMotion::attachSource(&root, std::make_shared<FixedReducedMotionSource>(reduced));
        root.resize(size);
        field = new QLineEdit;
        scaffold = new AuthScaffold({.content = field,
                                     .helpAction = [this] { ++helps; },
                                     .busyCover = [] {
                                         auto *cover = new QLabel(QStringLiteral("正在连接"));
                                         cover->setObjectName(QStringLiteral("cover"));
                                         return cover;
                                     },
                                     .flags = {.developerEntry = developerEntry}},
                                    &root);
        scaffold->resize(size);
        root.show();
    }
    QWidget root;
    QLineEdit *field;
    AuthScaffold *scaffold;
    int helps = 0;
};

TEST(AuthScaffold, WideFrameRendersHeadlineBesideThePanel)
{
    Frame f(true, QSize(1200, 820));
    const AuthScaffold &s = *f.scaffold;
    EXPECT_TRUE(s.layoutState().wide);
    EXPECT_EQ(s.accountPanel()->width(), 420);
    EXPECT_EQ(s.brandHeader()->title()->text(), "回到\n你们的岛。");
    EXPECT_TRUE(s.brandHeader()->isVisible());
    EXPECT_LT(s.brandHeader()->geometry().right(), s.accountPanel()->geometry().left());
    // QRect::right() is left + width - 1, so the extra 1 makes this the real gap in pixels between
    // headline and panel.
    EXPECT_EQ(s.accountPanel()->geometry().left() - s.brandHeader()->geometry().right() - 1, 64);
    EXPECT_EQ(s.helpButton()->toolTip(), "帮助");
    EXPECT_EQ(s.helpButton()->geometry().right() + 1, 1200 - AuthScaffold::helpRightInset(1200));
    EXPECT_EQ(s.helpButton()->y(), 16);
    EXPECT_EQ(AuthScaffold::helpRightInset(599), 18);
    EXPECT_DOUBLE_EQ(s.contentOpacity(), 1.0); // reduced: shown at once
    // Scope and theme are looked up from the field, which shows that content handed to the
    // scaffold finds both through its surroundings.
    EXPECT_TRUE(AuthAmbientScope::of(f.field).has_value());
    EXPECT_EQ(VantrelTheme::of(f.field)->colorScheme.primary, 0xFF416F98u);
    QTest::mouseClick(s.helpButton(), Qt::LeftButton);
    EXPECT_EQ(f.helps, 1);

    const QImage image = design_test::render(f.root, "auth_scaffold_wide");
    // Mapped to root because the image uses root's coordinates, while geometry() is relative to
    // the parent widget.
    const QRect panel(s.accountPanel()->mapTo(&f.root, QPoint(0, 0)), s.accountPanel()->size());
    // Inside the panel away from the field: the panel surface over the backdrop.
    const QColor inside = image.pixelColor(panel.center().x(), panel.bottom() - 10);
    // The tolerance of 6 per channel leaves room for the backdrop showing through the slightly
    // translucent surface.
    EXPECT_TRUE(design_test::near(inside, QColor(0xF8, 0xFC, 0xFF), 6)) << inside.name().toStdString();
    EXPECT_EQ(s.backdrop()->objectName(), "auth-scaffold");
    EXPECT_TRUE(s.backdrop()->hasPicture());
}

TEST(AuthScaffold, CompactShortFrameDropsTheHeadline)
{
    Frame f(true, QSize(420, 640));
    EXPECT_TRUE(f.scaffold->layoutState().compact);
    EXPECT_FALSE(f.scaffold->brandHeader()->isVisible());
    EXPECT_EQ(f.scaffold->accountPanel()->mapTo(f.scaffold, QPoint(0, 0)).x(), 24);
    // The same width with more height brings the headline back, now on one line; the wide frame
    // breaks it after the second character.
    Frame tall(true, QSize(420, 900));
    EXPECT_TRUE(tall.scaffold->brandHeader()->isVisible());
    EXPECT_EQ(tall.scaffold->brandHeader()->title()->text(), "回到你们的岛。");
    Frame developer(true, QSize(1200, 820), true);
    EXPECT_EQ(developer.scaffold->brandHeader()->title()->text(), "开发入口");
    EXPECT_EQ(developer.scaffold->brandHeader()->details(), nullptr);
}

TEST(AuthScaffold, BusySignInHidesHelpAndContentBehindTheCover)
{
    for (const bool reduced : {true, false}) {
        SCOPED_TRACE(reduced ? "reduced" : "animated");
        Frame f(reduced, QSize(1200, 820));
        f.scaffold->apply({.busySignIn = true});
        EXPECT_FALSE(f.scaffold->helpButton()->isVisible());
        ASSERT_NE(f.scaffold->busyCover(), nullptr);
        EXPECT_TRUE(f.scaffold->busyCover()->isVisible());
        EXPECT_TRUE(f.scaffold->backdrop()->progressLine()->isVisible());
        // The container two levels above the field lets mouse events pass by, and with it its
        // children, so clicks do not reach the content while sign-in runs.
        EXPECT_TRUE(f.field->parentWidget()->parentWidget()->testAttribute(Qt::WA_TransparentForMouseEvents));
        // With animation the opacity may still be changing right after apply, so only the reduced
        // run has a fixed value to compare.
        if (reduced) {
            EXPECT_DOUBLE_EQ(f.scaffold->contentOpacity(), 0.0);
        }
        f.scaffold->apply({.busySignIn = false});
        // The cover exists only for the busy period; the accessor gives null again once it ends.
        EXPECT_EQ(f.scaffold->busyCover(), nullptr);
        EXPECT_TRUE(f.scaffold->helpButton()->isVisible());
        EXPECT_FALSE(f.scaffold->backdrop()->progressLine()->isVisible());
        if (reduced) {
            EXPECT_DOUBLE_EQ(f.scaffold->contentOpacity(), 1.0);
        }
    }
}

TEST(AuthAmbientScope, NotifiesOnlyForAnotherPalette)
{
    QWidget widget;
    EXPECT_FALSE(AuthAmbientScope::of(&widget).has_value());
    // set reports whether the palette changed: the first one on a bare widget counts as a change,
    // and setting day again does not.
    EXPECT_TRUE(AuthAmbientScope::set(&widget, SceneVisualPalette::day()));
    EXPECT_FALSE(AuthAmbientScope::set(&widget, SceneVisualPalette::day()));
    EXPECT_TRUE(AuthAmbientScope::set(&widget, SceneVisualPalette::night()));
    EXPECT_EQ(AuthAmbientScope::of(&widget), SceneVisualPalette::night());
}

} // namespace
