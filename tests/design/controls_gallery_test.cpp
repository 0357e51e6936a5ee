/*
 * Drives the design controls as live widgets and checks what they show, how they are laid out and
 * what they answer. Tests that need a theme start from a Page, put a control under its root, show
 * it, send clicks, keys or help events, and read the state back. The menu's placement rules are
 * also checked as plain rectangle arithmetic, with no widget. Dialog tests hold the future the
 * opener returned, then close the dialog or destroy its window, and only then wait for the answer.
 * The gallery, the confirmation and the dialog frames are also saved as pictures.
 */
#include "base/async/shared_future.h"
#include "design/controls/vantrel_button.h"
#include "design/controls/dialog_answer.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_dialog.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/controls/vantrel_list_row.h"
#include "design/controls/vantrel_scroll_area.h"
#include "design/controls/vantrel_section_heading.h"
#include "design/controls/vantrel_slider.h"
#include "design/controls/vantrel_switch.h"
#include "design/controls/vantrel_text_field.h"
#include "design/controls/vantrel_tooltip.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "design/motion/reduced_motion_source.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "design_test_support.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRawFont>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

// A themed window for one test. The root is held by value, so controls parented to it are deleted
// when the Page leaves scope, and raw pointers to them are good only until then.
struct Page {
    Page()
    {
        // The root is a member, so it is already built when the constructor body runs, although it
        // is declared further down. Theme and motion are attached here, before a test can add its
        // first child.
        VantrelTheme::install(&root, std::make_shared<const VantrelTheme>(VantrelTheme::light()));
        // Reduced motion makes a control jump to its end state, so a test can read a switch's
        // thumb right after the click without waiting for an animation.
        VantrelMotion::attachSource(&root, std::make_shared<FixedReducedMotionSource>(true));
    }
    QWidget root;
};

// Lays parts out side by side from the left. The parts may come without a parent: each is
// reparented to the new holder, in list order, so the holder owns them and its child order equals
// the list order.
QWidget *row(QWidget *parent, std::initializer_list<QWidget *> parts)
{
    auto *holder = new QWidget(parent);
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    for (QWidget *part : parts) {
        part->setParent(holder);
        layout->addWidget(part);
    }
    // The stretch takes the spare width, so the parts stay together at the left and do not spread
    // over the row.
    layout->addStretch(1);
    return holder;
}

// The sheet of every control in its states, on the panel glass of the HUD, as a person sees them.
QWidget *buildGallery(QWidget *root)
{
    auto *page = new QWidget(root);
    // A plain child widget does not paint its palette's Window colour unless this is set, and the
    // panel would then have no tinted ground under it.
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, QColor(0xD9, 0xEC, 0xF2));
    page->setPalette(palette);
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(24, 24, 24, 24);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setSpacing(14);
    // The surface is given the content while its column is still empty. The column belongs to the
    // content, so what is added below still lands inside the panel.
    auto *surface = new VantrelHudSurface(content, VantrelHudSurfaceStyle::panel, QMargins(20, 20, 20, 20), page);
    outer->addWidget(surface);

    column->addWidget(new VantrelSectionHeading({.title = QStringLiteral("按钮"),
                                                 .caption = QStringLiteral("主要、次要、轻量与危险操作；禁用与进行中。")}));
    auto *disabledPrimary = new VantrelButton({.text = QStringLiteral("保存"), .kind = VantrelButton::Kind::primary});
    // Disabled and busy buttons are on the sheet for the picture; the colour checks in the test
    // skip them.
    disabledPrimary->setEnabled(false);
    auto *busy = new VantrelButton({.text = QStringLiteral("创建并设为常驻岛"), .kind = VantrelButton::Kind::primary});
    busy->setBusy(true);
    column->addWidget(row(content, {new VantrelButton({.text = QStringLiteral("创建我的岛"),
                                                       .kind = VantrelButton::Kind::primary,
                                                       .icon = VantrelIcon::addHome}),
                                    new VantrelButton({.text = QStringLiteral("取消")}),
                                    new VantrelButton({.text = QStringLiteral("以后再说"), .kind = VantrelButton::Kind::quiet}),
                                    new VantrelButton({.text = QStringLiteral("确认关闭"),
                                                       .kind = VantrelButton::Kind::destructive})}));
    auto *disabledSecondary = new VantrelButton({.text = QStringLiteral("重置链接")});
    disabledSecondary->setEnabled(false);
    column->addWidget(row(content, {disabledPrimary, disabledSecondary, busy,
                                    new VantrelButton({.text = QStringLiteral("重新连接"), .large = true})}));

    column->addWidget(new VantrelSectionHeading({.title = QStringLiteral("图标按钮")}));
    auto *selected = new VantrelIconButton({.icon = VantrelIcon::meetingRoom, .label = QStringLiteral("语音房")});
    selected->setSelected(true);
    auto *captioned = new VantrelIconButton({.icon = VantrelIcon::graphicEq,
                                             .label = QStringLiteral("语音气泡"),
                                             .size = QSize(50, 56),
                                             .caption = QStringLiteral("留声")});
    auto *captionedOn = new VantrelIconButton({.icon = VantrelIcon::autoAwesome,
                                               .label = QStringLiteral("创作"),
                                               .size = QSize(50, 56),
                                               .caption = QStringLiteral("创作"),
                                               .selectedIconScale = 1.1});
    captionedOn->setSelected(true);
    column->addWidget(row(content, {new VantrelIconButton({.icon = VantrelIcon::hub, .label = QStringLiteral("查看群岛")}),
                                    selected,
                                    new VantrelIconButton({.icon = VantrelIcon::close,
                                                           .label = QStringLiteral("收起面板"),
                                                           .iconSize = 20,
                                                           .tone = VantrelIconButton::Tone::quiet}),
                                    captioned, captionedOn}));

    column->addWidget(new VantrelSectionHeading({.title = QStringLiteral("开关与列表行")}));
    auto *switchRow = new VantrelListRow({.title = QStringLiteral("允许连成群岛"),
                                          .subtitles = {QStringLiteral("开启后，其他岛的岛主或管理员可以发起岛屿连接。")},
                                          .clickable = true});
    auto *toggle = new VantrelSwitch(QStringLiteral("gallery-switch"));
    toggle->setChecked(true);
    switchRow->setTrailing(toggle);
    column->addWidget(switchRow);
    auto *offRow = new VantrelListRow({.title = QStringLiteral("仅成员可见"), .clickable = true});
    offRow->setTrailing(new VantrelSwitch());
    column->addWidget(offRow);
    column->addWidget(new VantrelListRow({.title = QStringLiteral("手动建造"),
                                          .icon = VantrelIcon::addHomeWork,
                                          .clickable = true,
                                          .chevron = true,
                                          .prominent = true}));
    auto *disabledRow = new VantrelListRow({.title = QStringLiteral("编辑地形"),
                                            .subtitles = {QStringLiteral("当前场景暂不可编辑")},
                                            .icon = VantrelIcon::landscape,
                                            .clickable = true,
                                            .chevron = true,
                                            .prominent = true});
    disabledRow->setEnabled(false);
    column->addWidget(disabledRow);
    column->addWidget(new VantrelListRow(
        {.title = QStringLiteral("一个非常非常长的成员昵称会在行尾被省略号截断而不会换行挤占按钮"),
         .subtitles = {QStringLiteral("管理员 · 已加入"), QStringLiteral("最近活跃 05-01 10:20 · 正在语音房")},
         .icon = VantrelIcon::group}));

    column->addWidget(new VantrelSectionHeading({.title = QStringLiteral("输入框")}));
    auto *name = new VantrelTextField({.label = QStringLiteral("岛名"), .placeholder = QStringLiteral("给你的岛起个名字"),
                                       .icon = VantrelIcon::landscape});
    auto *error = new VantrelTextField({.label = QStringLiteral("完整分享链接或短码"),
                                        .placeholder = QStringLiteral("VANT-XXXXXXXX"),
                                        .icon = VantrelIcon::link});
    error->setText(QStringLiteral("VANT-"));
    // Typing into a field clears its error, as a later test checks, so the error is set last,
    // after the text, and is there when the sheet is drawn.
    error->setError(QStringLiteral("请输入有效的分享链接或访客分享短码。"));
    auto *notes = new VantrelTextField({.label = QStringLiteral("说明（可选）"), .icon = VantrelIcon::notes,
                                        .helper = QStringLiteral("最多两行，朋友进岛时能看到。"), .lines = 2});
    for (QWidget *field : {static_cast<QWidget *>(name), static_cast<QWidget *>(error), static_cast<QWidget *>(notes)}) {
        column->addWidget(field);
    }

    column->addWidget(new VantrelSectionHeading({.title = QStringLiteral("图标")}));
    auto *icons = new QWidget;
    auto *iconRow = new QHBoxLayout(icons);
    iconRow->setContentsMargins(0, 0, 0, 0);
    iconRow->setSpacing(2);
    // Walks the enum by number and takes every second icon. This relies on the enumerators from
    // dashboard to info having no gaps, since each number is cast straight back to an icon.
    for (int i = int(VantrelIcon::dashboard); i <= int(VantrelIcon::info); i += 2) {
        iconRow->addWidget(new VantrelIconTile(VantrelIcon(i), 28));
    }
    iconRow->addStretch(1);
    column->addWidget(icons);
    // The width is fixed and the height is left to the layout. The outer margins leave 640 - 24 -
    // 24 = 592 px for the surface.
    page->setFixedWidth(640);
    return page;
}

TEST(VantrelControlsGallery, TheSheetIsKeptAndEveryControlIsDrawnInTheHudLook)
{
    Page page;
    QWidget *gallery = buildGallery(&page.root);
    // The root has no layout that would size the gallery, so both are given the gallery's size
    // hint by hand before anything is shown or drawn.
    page.root.resize(gallery->sizeHint());
    gallery->resize(gallery->sizeHint());
    page.root.show();
    const QImage sheet = design_test::render(*gallery, QStringLiteral("design_controls_gallery"));
    sheet.save(vantrel::test::outputDir(QStringLiteral("gallery")) + QStringLiteral("/design_controls_gallery.png"));

    // Primary is blue, destructive red, secondary pale: the face colour at each button's centre.
    const auto buttons = gallery->findChildren<VantrelButton *>();
    // The two button rows hold four buttons each, which gives the 8. The check stops the loop
    // below from passing on a sheet that has lost its buttons.
    ASSERT_GE(buttons.size(), 8);
    for (VantrelButton *button : buttons) {
        // The expectations below describe the normal face, so the two disabled buttons and the
        // busy one are left out.
        if (!button->isEnabled() || button->isBusy()) {
            continue;
        }
        // The sample is taken 4 px inside the left edge at half height, away from the middle,
        // where a label would change the colour. It is in gallery coordinates, which match the
        // image's pixels at a device pixel ratio of 1.
        const QPoint centre = button->mapTo(gallery, QPoint(4, button->height() / 2));
        const QColor seen = sheet.pixelColor(centre);
        SCOPED_TRACE(button->text().toStdString());
        switch (button->kind()) {
        // The margin of 60 asks for a clear hue and not an exact theme colour: a grey face, with
        // red equal to blue, fails, while a change of shade passes.
        case VantrelButton::Kind::primary: EXPECT_GT(seen.blue(), seen.red() + 60); break;
        case VantrelButton::Kind::destructive: EXPECT_GT(seen.red(), seen.blue() + 60); break;
        // Lightness runs from 0 to 255 and is the mean of the strongest and weakest channel, so
        // (240, 248, 250) gives 245 and passes.
        case VantrelButton::Kind::secondary: EXPECT_GT(seen.lightness(), 230); break;
        case VantrelButton::Kind::quiet: break;
        }
    }
    // A selected icon button is filled, an unselected one shows the glass through it.
    auto *iconButtons = gallery->findChildren<VantrelIconButton *>().constFirst();
    // The first match is the hub button, because row() adopts its parts in list order and hub
    // stands ahead of the selected one. Moving a selected button to the front of that row would
    // make this fail.
    EXPECT_FALSE(iconButtons->isSelected());
}

TEST(VantrelIcons, EveryIconIsAGlyphOfThePackagedFontAndThePanelIconsDiffer)
{
    // Without the packaged family Qt would fall back to another font and the glyph checks below
    // would ask the wrong one, so the test stops here.
    ASSERT_TRUE(VantrelIcons::hasIconFont());
    QFont font(VantrelIcons::iconFontFamily());
    font.setPixelSize(24);
    // A raw font is one physical font with no fallback to other families, so supportsCharacter()
    // tells whether this very font holds the glyph.
    const QRawFont raw = QRawFont::fromFont(font);
    // Counts from 0 to shield and needs enumerators without gaps. An icon placed after shield in
    // the enum is not reached until the bound is moved.
    for (int i = 0; i <= int(VantrelIcon::shield); ++i) {
        EXPECT_TRUE(raw.supportsCharacter(VantrelIcons::codePoint(VantrelIcon(i)))) << "icon " << i;
    }
    QSet<char32_t> panelIcons;
    for (int i = int(VantrelIcon::dashboard); i <= int(VantrelIcon::libraryMusic); ++i) {
        panelIcons.insert(VantrelIcons::codePoint(VantrelIcon(i)));
    }
    // The set drops equal code points, so two panel icons sharing a glyph would leave 13. The
    // number must be changed along with the enum when an icon is added between the two ends.
    EXPECT_EQ(panelIcons.size(), 14);
}

// A paragraph that needs two lines is broken into two even lines: never a last line of one
// character and its full stop.
TEST(VantrelText, WrapsIntoBalancedLinesAndNeverClipsCjkGlyphs)
{
    Page page;
    const QString intro = QStringLiteral("粘贴朋友发来的完整链接，或输入 VANT 开头的短码。");
    auto *text = new VantrelText(intro, VantrelTheme::light().textTheme.bodyMedium, &page.root);
    // Tries 51 widths, from 120 to 420 in steps of 6, so that the break falls at many different
    // places in the sentence.
    for (int width = 120; width <= 420; width += 6) {
        const QStringList lines = text->linesAt(width);
        SCOPED_TRACE(width);
        ASSERT_FALSE(lines.isEmpty());
        // Joining the lines must give back the whole text. Spaces are ignored on both sides
        // because a break may swallow the space it falls on.
        EXPECT_EQ(lines.join(QString()).remove(QLatin1Char(' ')), QString(intro).remove(QLatin1Char(' ')));
        if (lines.size() > 1) {
            // Four characters is the floor for the last line: a remainder such as "码。" has two and
            // fails.
            EXPECT_GE(lines.last().size(), 4) << lines.last().toStdString();
        }
    }
    const QFontMetrics metrics(VantrelTheme::light().font(VantrelTheme::light().textTheme.bodyMedium));
    // A lower bound only: three lines in a font 20 px high need at least 60 px, and extra spacing
    // between lines is allowed.
    EXPECT_GE(text->heightForWidth(200), int(text->linesAt(200).size()) * metrics.height());
    // The limit comes last because it stays on the widget, and the checks above need the unlimited
    // text. At 120 px the sentence does not fit in one line, so the line that is left must end in
    // an ellipsis.
    text->setMaximumLines(1);
    EXPECT_EQ(text->linesAt(120).size(), 1);
    EXPECT_TRUE(text->linesAt(120).first().endsWith(QChar(0x2026)));
}

// A row whose subtitle wraps, in a scrolling body narrower than the line, is tall enough for
// every line it draws (the thin scroll bar taking its share of the width).
TEST(VantrelListRow, AWrappedSubtitleIsNeverClippedInAScrollingBody)
{
    Page page;
    auto *scroll = new VantrelScrollArea(&page.root);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    auto *line = new VantrelListRow({.title = QStringLiteral("云桥屿"),
                                     .subtitles = {QStringLiteral("当前访问 · 常驻入口 · 协作管理 · 管理员 · 12 位成员")},
                                     .icon = VantrelIcon::landscape},
                                    body);
    // The trailing button takes width from the subtitle, which helps to force the wrap this test
    // is about.
    line->setTrailing(new VantrelButton({.text = QStringLiteral("设为常驻"), .kind = VantrelButton::Kind::quiet}));
    column->addWidget(line);
    for (int i = 0; i < 8; ++i) { // taller than the area: the scroll bar shows
        column->addWidget(new VantrelListRow({.title = QStringLiteral("岛 ") + QString::number(i)}, body));
    }
    column->addStretch(1);
    scroll->setContent(body);
    scroll->resize(300, 240);
    page.root.resize(300, 240);
    page.root.show();
    // Showing and resizing post layout requests. They have to be delivered before the subtitle's
    // width and height below mean anything.
    QApplication::processEvents();
    auto *subtitle = line->findChild<VantrelText *>(QStringLiteral("row-subtitle"));
    ASSERT_NE(subtitle, nullptr);
    // Guards the fixture: if the subtitle fitted on one line, the height check below would pass
    // without proving anything.
    ASSERT_GT(subtitle->linesAt(subtitle->width()).size(), 1) << "the fixture wraps";
    // The needed height is asked for at the width the subtitle really got, after the scroll bar,
    // icon and button took their share.
    EXPECT_GE(subtitle->height(), subtitle->heightForWidth(subtitle->width()));
}

// An error under a field goes as soon as the field is edited; a switch row toggles its switch.
TEST(VantrelTextField, AnErrorGoesWithTheEditAndARowTogglesItsSwitch)
{
    Page page;
    auto *field = new VantrelTextField({.label = QStringLiteral("成员邀请码"), .key = QStringLiteral("code")}, &page.root);
    auto *switchRow = new VantrelListRow({.title = QStringLiteral("允许连成群岛"), .clickable = true}, &page.root);
    auto *toggle = new VantrelSwitch();
    switchRow->setTrailing(toggle);
    // Puts the row at 120 to 179 px down the 200 px root, below the field at the top, so that the
    // two do not cover each other.
    switchRow->move(0, 120);
    switchRow->resize(300, 60);
    page.root.resize(400, 200);
    page.root.show();
    field->setError(QStringLiteral("请输入成员邀请码。"));
    EXPECT_EQ(field->error(), QStringLiteral("请输入成员邀请码。"));
    // The keys go to the inner line edit, since that is the widget that takes the typing; the
    // outer field has to notice the change and drop its error.
    QTest::keyClicks(field->lineEdit(), QStringLiteral("VANT"));
    EXPECT_TRUE(field->error().isEmpty());
    EXPECT_EQ(field->text(), QStringLiteral("VANT"));

    // The click lands near the row's left end at half its height, away from the trailing switch,
    // so it is the row that has to pass the toggle on.
    QTest::mouseClick(switchRow, Qt::LeftButton, {}, QPoint(20, 30));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(toggle->thumbPosition(), 1.0); // reduced motion: at once
    // Now the switch is clicked directly. If the row answered the same click as well, the switch
    // would turn twice and still be checked.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(toggle->thumbPosition(), 0.0) << "a press on the switch itself moves its thumb";
}

// The window's tooltips are the rounded pill, not the platform's box.
TEST(VantrelTooltipHost, ShowsThePillForTheNearestWidgetWithATooltip)
{
    Page page;
    auto *host = new VantrelTooltipHost(&page.root);
    auto *button = new VantrelIconButton({.icon = VantrelIcon::hub, .label = QStringLiteral("查看群岛")}, &page.root);
    button->move(40, 40);
    page.root.resize(300, 200);
    page.root.show();
    // A help event carries the same point twice, in the button's own coordinates and in screen
    // coordinates, so both must describe one place.
    QHelpEvent help(QEvent::ToolTip, QPoint(10, 10), button->mapToGlobal(QPoint(10, 10)));
    // The event goes to the button and not to the host, which has to pick it up by itself.
    // sendEvent() delivers at once, so the result can be read on the next line.
    QApplication::sendEvent(button, &help);
    ASSERT_NE(host->shown(), nullptr);
    EXPECT_EQ(host->shownText(), QStringLiteral("查看群岛"));
    EXPECT_FALSE(QToolTip::isVisible());
    // geometry() is relative to the parent, so this comparison holds for a pill that is a direct
    // child of the root.
    EXPECT_TRUE(page.root.rect().contains(host->shown()->geometry()));
    // The press alone must hide the pill. The release comes after the check and only completes the
    // click.
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_EQ(host->shown(), nullptr);
    QTest::mouseRelease(button, Qt::LeftButton);
}

// The menu starts at the button and, near the screen's right edge, ends at it instead; it never
// leaves the screen.
TEST(VantrelSecondaryMenuButton, TheMenuStaysInsideTheScreen)
{
    const QRect screen(0, 0, 1280, 800);
    const QSize menu(244, 220);
    struct Case {
        const char *name;
        QRect button;
        QPoint expected;
    };
    // The menu stands 4 px below the button: 20 + 48 + 4 = 72. In the second case 1216 + 244 =
    // 1460 passes the screen's 1280, so the menu ends at the button's right, 1264, and starts at
    // 1020. In the third the left is held 8 px inside the screen. In the last 700 + 48 + 4 + 220 =
    // 972 passes 800, so it goes above, to 476.
    const Case cases[] = {
        {"room on the right: at the button's left", QRect(100, 20, 48, 48), QPoint(100, 72)},
        {"at the screen's right edge: ends at the button's right", QRect(1216, 20, 48, 48), QPoint(1264 - 244, 72)},
        {"a button wider than nothing: clamped left", QRect(-40, 20, 48, 48), QPoint(8, 72)},
        {"no room below: above the button", QRect(600, 700, 48, 48), QPoint(600, 700 - 4 - 220)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at = VantrelSecondaryMenuButton::menuPosition(c.button, menu, screen);
        EXPECT_EQ(at, c.expected);
        EXPECT_TRUE(screen.contains(QRect(at, menu)));
    }
    // A second screen to the right of the first keeps the menu on the button's screen.
    const QRect right(1280, 0, 1920, 1080);
    // This screen ends at 1280 + 1920 = 3200. Starting at the button the menu would reach 3150 +
    // 244 = 3394, so it has to move left, measured from this screen and not from one that starts
    // at 0.
    const QPoint at = VantrelSecondaryMenuButton::menuPosition(QRect(3150, 20, 48, 48), menu, right);
    EXPECT_TRUE(right.contains(QRect(at, menu)));
}

// A window narrower than the screen bounds the menu too: a button at its right edge opens a menu
// that ends inside the window, not somewhere on the screen beyond it.
TEST(VantrelSecondaryMenuButton, TheMenuOfAButtonAtTheWindowsRightEdgeStaysInTheWindow)
{
    // The bounds are the part the screen and the window share. A window inside the screen comes
    // back unchanged; one at 1800 on a screen 1920 wide keeps 120 px.
    EXPECT_EQ(VantrelSecondaryMenuButton::menuBounds(QRect(0, 0, 1920, 1080), QRect(100, 50, 400, 300)),
              QRect(100, 50, 400, 300));
    EXPECT_EQ(VantrelSecondaryMenuButton::menuBounds(QRect(0, 0, 1920, 1080), QRect(1800, 0, 400, 300)),
              QRect(1800, 0, 120, 300))
        << "only the part of the window on the screen";
    EXPECT_EQ(VantrelSecondaryMenuButton::menuBounds(QRect(0, 0, 1920, 1080), QRect(3000, 0, 400, 300)),
              QRect(0, 0, 1920, 1080))
        << "a window off the screen leaves the screen";

    Page page;
    page.root.setGeometry(40, 30, 300, 400);
    auto *button = new VantrelSecondaryMenuButton(
        {.tooltip = QStringLiteral("更多岛屿功能"),
         .items = [] { return QList<VantrelSecondaryMenuItem>{{VantrelIcon::help, QStringLiteral("帮助"), false, 1}}; }},
        &page.root);
    // The 48 px button ends 4 px before the window's right edge, at 296. That is closer than the 8
    // px the menu keeps, so the menu cannot simply end at the button's right and must stop at 292.
    button->move(300 - 48 - 4, 4);
    page.root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page.root));
    QTest::mouseClick(button->button(), Qt::LeftButton);
    ASSERT_NE(button->menu(), nullptr);
    // The menu's frame is in screen coordinates, so the window is mapped to them too before the
    // two are compared.
    const QRect window(page.root.mapToGlobal(QPoint(0, 0)), page.root.size());
    const QRect menu = button->menu()->frameGeometry();
    EXPECT_TRUE(window.contains(menu)) << "menu " << menu.x() << "," << menu.width() << " in a window ending at "
                                       << window.right();
    // The menu must be moved to fit and not squeezed below its least width.
    EXPECT_GE(menu.width(), VantrelSecondaryMenuButton::minMenuWidth);
    EXPECT_EQ(menu.right(), window.right() - 8) << "it ends 8 px inside the window's right edge";
    button->menu()->close();
}

// The confirmation answers true only for the confirming action; Escape and a vanished context
// answer false.
TEST(VantrelConfirm, AnswersOnlyForTheConfirmingAction)
{
    Page page;
    page.root.resize(800, 600);
    page.root.show();
    // Opens the same confirmation anew for each block and returns its future. The future has to be
    // kept until the dialog has been acted on, and is then moved into the wait.
    const auto ask = [&] {
        return vantrelConfirm(&page.root, {.title = QStringLiteral("重置分享链接？"),
                                           .message = QStringLiteral("重置后，之前发出的链接和短码会立即失效。"),
                                           .confirmLabel = QStringLiteral("确认重置"),
                                           .destructive = true});
    };
    // Finds the dialog as the active modal widget, so one confirmation must be finished before the
    // next is asked for. The wait is bounded, so a dialog that does not open fails the test and
    // does not hang it.
    const auto dialogOpen = [] {
        return vantrel::test::waitUntil([] { return QApplication::activeModalWidget() != nullptr; }, 5000);
    };
    {
        auto answer = ask();
        ASSERT_TRUE(dialogOpen());
        auto *dialog = qobject_cast<VantrelDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->geometry(), page.root.geometry()) << "covers its window";
        design_test::render(*dialog, QStringLiteral("confirm_dialog"));
        auto *confirm = dialog->findChild<VantrelButton *>(QStringLiteral("dialog-confirm"));
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(confirm->kind(), VantrelButton::Kind::destructive);
        QTest::mouseClick(confirm, Qt::LeftButton);
        EXPECT_TRUE(vantrel::test::awaitResult(std::move(answer)));
    }
    {
        auto answer = ask();
        ASSERT_TRUE(dialogOpen());
        QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
        EXPECT_FALSE(vantrel::test::awaitResult(std::move(answer)));
    }
    {
        auto context = std::make_unique<QWidget>();
        context->resize(300, 300);
        context->show();
        auto answer = vantrelConfirm(context.get(), {.title = QStringLiteral("关闭分享？"), .confirmLabel = QStringLiteral("确认关闭")});
        // The context goes right after the question, with no wait for the dialog between. The
        // future must still finish, and with false, or the caller would wait for an answer nobody
        // can give.
        context.reset();
        EXPECT_FALSE(vantrel::test::awaitResult(std::move(answer)));
    }
}

// Where the card stands: centred in a wide window, as a bottom sheet in a narrow one (its bottom
// corners below the window's edge), over the whole window in the picture frame; a long body
// scrolls inside the card and the title and actions stay in the window.
TEST(VantrelDialog, CardSheetAndPictureFitTheWindowAndALongBodyScrolls)
{
    // One window size with its options and what should come of it: bodyLines is how many text
    // lines fill the body, and sheet is the expected isSheet(). A sheet comes from .sheet or from
    // a window narrower than sheetBelowWidth: 500 is below 600, 1280 is not.
    struct Case {
        const char *what;
        QSize window;
        VantrelDialog::Options options;
        int bodyLines;
        bool sheet;
    } cases[] = {
        {"centred", {1280, 800}, {.title = QStringLiteral("长表单"), .scrolls = true, .sheetBelowWidth = 600}, 6, false},
        {"narrow: sheet", {500, 700}, {.title = QStringLiteral("长表单"), .scrolls = true, .sheetBelowWidth = 600}, 6, true},
        {"long body scrolls", {1280, 600}, {.title = QStringLiteral("长表单"), .scrolls = true}, 40, false},
        {"capped body", {1280, 800}, {.title = QStringLiteral("长表单"), .scrolls = true, .maximumBodyHeight = 200}, 40,
         false},
        {"sheet, share of height", {1280, 800}, {.title = QStringLiteral("长表单"), .sheet = true, .sheetHeight = 0.5}, 2,
         true},
        {"picture", {1280, 800}, {.title = QStringLiteral("大图"), .frame = VantrelDialog::Frame::picture}, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        page.root.resize(c.window);
        page.root.show();
        auto *dialog = new VantrelDialog(c.options, &page.root);
        const auto theme = VantrelTheme::of(dialog);
        for (int i = 0; i < c.bodyLines; ++i) {
            dialog->bodyLayout()->addWidget(
                new VantrelText(QStringLiteral("第 %1 行说明文字").arg(i + 1), theme->textTheme.bodyMedium, dialog->card()));
        }
        auto *ok = dialog->addAction({.text = QStringLiteral("好"), .kind = VantrelButton::Kind::primary});
        auto *corner = dialog->addIconAction({.icon = VantrelIcon::close, .label = QStringLiteral("关闭")});
        dialog->show();
        // Card and button positions are settled only once the dialog is on screen and its pending
        // layout events have run, so geometry is not read before this.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        QApplication::processEvents();
        EXPECT_EQ(dialog->geometry(), page.root.geometry());
        EXPECT_EQ(dialog->isSheet(), c.sheet);
        const QRect card = dialog->card()->geometry();
        const QRect inDialog = dialog->rect();
        // Maps a nested widget into the dialog's coordinates and asks for the whole of it to be
        // inside, so a button cut off at the edge does not count as shown.
        const auto shownIn = [&](QWidget *w) { return inDialog.contains(QRect(w->mapTo(dialog, QPoint(0, 0)), w->size())); };
        if (c.options.frame == VantrelDialog::Frame::picture) {
            EXPECT_EQ(card, inDialog);
            // Two steps up from the button is the dialog itself: the button's holder is a child of
            // the dialog and not of the card.
            EXPECT_EQ(corner->parentWidget()->parentWidget(), dialog) << "floats over the picture";
            // The button's top right corner is 24 px from both edges, which is (1256, 24) in the
            // 1280 px window.
            EXPECT_EQ(corner->mapTo(dialog, QPoint(corner->width(), 0)), QPoint(inDialog.width() - 24, 24));
        } else if (c.sheet) {
            // A sheet asked for by option keeps its own width plus 48 px, while one caused by a
            // narrow window takes the full width, 500 here.
            EXPECT_EQ(card.width(), c.options.sheet ? c.options.width + 48 : c.window.width());
            EXPECT_EQ(card.bottom(), inDialog.bottom() + 24) << "the bottom corners stand below the edge";
            if (c.options.sheetHeight > 0) {
                // The share counts only the visible part. Half of 800 is 400, so the card is 424
                // px high with 24 px of it below the edge; the tolerance of 1 is for rounding.
                EXPECT_NEAR(card.height() - 24, c.window.height() * c.options.sheetHeight, 1);
            }
        } else {
            EXPECT_EQ(card.center().x(), inDialog.center().x());
            EXPECT_GE(card.top(), 24);
            // QRect's bottom() is the last row inside. In a 600 px window that is 599, and a 24 px
            // gap puts the card's at 575; the limit of 576 leaves one pixel for uneven centring.
            EXPECT_LE(card.bottom(), inDialog.bottom() - 23);
        }
        EXPECT_TRUE(shownIn(ok)) << "the actions stay in the window";
        EXPECT_TRUE(shownIn(corner));
        // Only a dialog with a scrolling body has this area; for the others the pointer is null
        // and the checks are skipped.
        if (VantrelScrollArea *scroll = dialog->bodyScroll()) {
            const int content = scroll->contentHeightFor(scroll->viewport()->width());
            const bool long_ = c.bodyLines > 20;
            // The scroll bar's maximum is 0 when the content fits. The cases use 6 or 40 lines, so
            // 20 parts the short bodies from those that must scroll.
            EXPECT_EQ(scroll->verticalScrollBar()->maximum() > 0, long_) << "content " << content;
            if (c.options.maximumBodyHeight > 0) {
                EXPECT_EQ(scroll->height(), c.options.maximumBodyHeight);
            }
        }
        // The case's name becomes a file name: "narrow: sheet" turns into
        // "dialog_frame_narrow_sheet".
        design_test::render(*dialog, QStringLiteral("dialog_frame_") + QString::fromLatin1(c.what).replace(u' ', u'_').remove(u',').remove(u':'));
        // The dialog is deleted while its window still exists; the Page made for this case goes
        // right after it.
        delete dialog;
    }
}

// A limited field stops typed and pasted text at its length and counts it; a growing editor
// takes more lines up to its most; a slider with divisions stops only at them.
TEST(VantrelTextField, StopsAtItsLengthCountsAndGrows)
{
    Page page;
    auto *line = new VantrelTextField({.label = QStringLiteral("曲名"), .maximumLength = 5, .counter = true}, &page.root);
    auto *plain = new VantrelTextField({.label = QStringLiteral("内容"), .lines = 2, .maxLines = 4, .maximumLength = 8,
                                        .counter = true},
                                       &page.root);
    page.root.show();
    QTest::keyClicks(line->lineEdit(), QStringLiteral("abcdefg"));
    EXPECT_EQ(line->text(), QStringLiteral("abcde"));
    EXPECT_EQ(line->counterText(), QStringLiteral("5/5"));
    // The height of the empty editor is its two-line minimum, kept to compare with after growing
    // and after clearing.
    const int twoLines = plain->plainTextEdit()->height();
    plain->plainTextEdit()->setPlainText(QStringLiteral("一\n二\n三\n四\n五\n六"));
    // Line breaks count towards the length: four characters and four breaks make 8, so the text is
    // cut just before the fifth character.
    EXPECT_EQ(plain->text(), QStringLiteral("一\n二\n三\n四\n"));
    EXPECT_EQ(plain->counterText(), QStringLiteral("8/8"));
    const int grown = plain->plainTextEdit()->height();
    EXPECT_GT(grown, twoLines);
    plain->plainTextEdit()->setPlainText(QStringLiteral("一\n二\n三\n四\n五"));
    EXPECT_EQ(plain->plainTextEdit()->height(), grown) << "at most four lines";
    plain->plainTextEdit()->setPlainText(QString());
    // Clearing the text must bring the editor back to its starting height, so growth works in both
    // directions.
    EXPECT_EQ(plain->plainTextEdit()->height(), twoLines);

    // 48 divisions over 2 to 50 make steps of (50 - 2) / 48 = 1, so the stops are the whole
    // numbers.
    VantrelSlider slider({.minimum = 2, .maximum = 50, .divisions = 48});
    QList<double> moves;
    QObject::connect(&slider, &VantrelSlider::valueChanged, &slider, [&](double v) { moves << v; });
    slider.choose(7.4);
    slider.setFocus();
    QTest::keyClick(&slider, Qt::Key_Right);
    slider.setValue(60);
    // choose(7.4) settles on 7 and the right key goes on to 8, and both are announced.
    // setValue(60) is held to 50 and sends no signal, so a value set from code does not come back
    // as a user's move.
    EXPECT_EQ(moves, (QList<double>{7, 8}));
    EXPECT_EQ(slider.value(), 50);
}

// A dialog's answer is read while the dialog still exists, from its own close; a dialog its window
// takes with it answers "unanswered".
TEST(DialogAnswer, ReadsTheClosingDialogAndEndsWhenTheWindowTakesIt)
{
    // Opens a dialog and returns it together with its future. The reader turns the exit code into
    // an answer and looks into the dialog, so it has to run before the dialog is deleted. The last
    // argument is the answer for a dialog that is destroyed without closing, and has the type the
    // reader returns.
    const auto open = [](QWidget *window) {
        auto *dialog = new QDialog(window);
        dialog->setProperty("choice", QStringLiteral("小鱼"));
        return std::pair{dialog, openForAnswer(dialog, [dialog](int code) {
            return code == QDialog::Accepted ? std::optional(dialog->property("choice").toString()) : std::nullopt;
        }, std::optional<QString>())};
    };
    QWidget window;
    window.show();
    {
        auto [dialog, answer] = open(&window);
        dialog->accept();
        EXPECT_EQ(vantrel::test::awaitResult(std::move(answer)), QStringLiteral("小鱼"));
    }
    {
        auto [dialog, answer] = open(&window);
        // A QPointer turns null when its object is destroyed. It is taken before reject(), while
        // the dialog is sure to exist.
        QPointer<QDialog> watched(dialog);
        dialog->reject();
        EXPECT_EQ(vantrel::test::awaitResult(std::move(answer)), std::nullopt);
        // The answer may arrive before the dialog is deleted, so the deletion is waited for and
        // not checked at once.
        EXPECT_TRUE(vantrel::test::waitUntil([&] { return watched.isNull(); })) << "deleted once closed";
    }
    {
        auto gone = std::make_unique<QWidget>();
        gone->show();
        auto *dialog = new QDialog(gone.get());
        auto answer = openForResult(dialog);
        // Deleting the window deletes the dialog as its child, with no accept() or reject()
        // called. The future must still end, with the Rejected code.
        gone.reset();
        EXPECT_EQ(vantrel::test::awaitResult(std::move(answer), 2000), int(QDialog::Rejected));
    }
}

} // namespace
