// The sign-in screens as a person sees them at the common window sizes: right on the first frame
// of each entry and mode (no layout that only a resize mends), text that fits its field, focus and
// disabled looks, and the keyboard. Screenshots are kept under the build directory.

#include "auth_page_fixture.h"
#include "design/auth/auth_account_panel.h"
#include "design/auth/auth_scaffold.h"
#include "design/motion/reduced_motion_source.h"
#include "design/motion/vantrel_motion.h"
#include "features/session/presentation/pages/auth_button.h"
#include "features/session/presentation/pages/auth_text_field.h"
#include "features/session/presentation/pages/dev_auth_entry_section.h"
#include "features/session/presentation/pages/hosted_auth_entry_section.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace auth_page_test;

const QSize kSizes[] = {QSize(1024, 700), QSize(1280, 800), QSize(1920, 1080)};

QRect rectIn(const QWidget *widget, const QWidget *root)
{
    return QRect(widget->mapTo(root, QPoint(0, 0)), widget->size());
}

// Gives position and size in one line, for example "panel 40,60 400x520".
QString describe(const QString &name, const QRect &box)
{
    return QStringLiteral("%1 %2,%3 %4x%5").arg(name).arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height());
}

// Where every visible, named widget of the panel sits, in window coordinates, one per line.
std::string panelLayout(const AuthAccountPanel *panel, const QWidget *root)
{
    // Two layouts are compared as whole strings, so a named widget that moves, changes size,
    // appears or vanishes makes them differ, and the failure output names it.
    QStringList boxes{describe(QStringLiteral("panel"), rectIn(panel, root))};
    for (const QWidget *child : panel->findChildren<QWidget *>()) {
        if (child->isVisibleTo(root) && !child->objectName().isEmpty()) {
            boxes.append(describe(child->objectName(), rectIn(child, root)));
        }
    }
    return boxes.join(QLatin1Char('\n')).toStdString();
}

int wantedHeight(const AuthAccountPanel *panel)
{
    // heightForWidth answers -1 when the widget's height does not depend on its width; the size
    // hint is used then.
    const int forWidth = panel->heightForWidth(panel->width());
    return forWidth > 0 ? forWidth : panel->sizeHint().height();
}

void settle()
{
    // Several rounds, because handling one layout request can post another for a widget further
    // up.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

struct Screen {
    explicit Screen(QSize size) : size(size)
    {
        // Attached before open builds the page, which reads its motion source at construction;
        // reduced motion keeps animations from being caught halfway by a layout check or
        // screenshot.
        VantrelMotion::attachSource(&window, std::make_shared<FixedReducedMotionSource>(true));
        window.resize(size);
    }
    AuthPage &open(AuthEntryMode mode, const QString &location = QStringLiteral("/login"))
    {
        AuthPage &page = fixture.open(mode, developmentConfig(true, true), location, &window);
        // Sized before the window is shown, so the first frame already has the final size and no
        // later resize can correct it.
        page.resize(size);
        window.show();
        // EXPECT and not ASSERT, because ASSERT returns without a value and open returns a
        // reference.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle();
        return page;
    }
    // The layout after the window was resized away and back: what the first frame must already be.
    std::string layoutAfterAResize(AuthPage &page)
    {
        // Resizing to the current size would do nothing, so the page goes one pixel larger in each
        // direction and back to force two fresh layouts.
        page.resize(size + QSize(1, 1));
        settle();
        page.resize(size);
        settle();
        return panelLayout(page.scaffold()->accountPanel(), &window);
    }
    void save(const QString &name)
    {
        const QString dir = vantrel::test::outputDir(QStringLiteral("screens"));
        // The size is part of the name, as in "auth_dev_1280x800.png", so screens at different
        // sizes do not overwrite each other.
        window.grab().save(QStringLiteral("%1/%2_%3x%4.png").arg(dir, name).arg(size.width()).arg(size.height()));
    }
    QSize size;
    QWidget window; // outlives the fixture, which deletes the page first
    // The page belongs both to this fixture's unique_ptr and, as a child widget, to window.
    // Deleting it through the fixture first takes it off the window's child list; in the other
    // order the window would delete it and the pointer would delete it again.
    PageFixture fixture;
};

TEST(AuthPageScreens, EachEntryAndModeIsLaidOutRightOnItsFirstFrame)
{
    struct Case {
        const char *name;
        AuthEntryMode entry;
        std::vector<HostedAuthMode> modes; // switched to in order, after the first frame
    };
    const Case cases[] = {
        {"account", AuthEntryMode::account,
         {HostedAuthMode::signUp, HostedAuthMode::resetPassword, HostedAuthMode::signIn}},
        {"dev", AuthEntryMode::dev, {}},
    };
    for (const QSize size : kSizes) {
        for (const Case &c : cases) {
            SCOPED_TRACE(QStringLiteral("%1 at %2x%3").arg(QLatin1String(c.name)).arg(size.width()).arg(size.height()).toStdString());
            // A new window and page for each case: one that was resized before could no longer
            // show what its first frame looked like.
            Screen screen(size);
            AuthPage &page = screen.open(c.entry);
            AuthAccountPanel *panel = page.scaffold()->accountPanel();
            const auto first = panelLayout(panel, &screen.window);
            screen.save(QStringLiteral("auth_%1").arg(QLatin1String(c.name)));
            EXPECT_EQ(first, screen.layoutAfterAResize(page)) << "a fresh page";

            for (const HostedAuthMode mode : c.modes) {
                SCOPED_TRACE(hostedAuthModeName(mode).toStdString());
                // Raises the form's own signal, so the switch goes through whatever is connected
                // to it and not through a setter.
                emit page.hostedSection()->modeRequested(mode);
                settle();
                const auto switched = panelLayout(panel, &screen.window);
                EXPECT_EQ(panel->height(), wantedHeight(panel)) << "the panel follows its form";
                screen.save(QStringLiteral("auth_%1_%2").arg(QLatin1String(c.name), hostedAuthModeName(mode)));
                EXPECT_EQ(switched, screen.layoutAfterAResize(page)) << "after the switch";
            }
            // Every field shows its whole text line inside the panel.
            for (const QLineEdit *edit : page.findChildren<QLineEdit *>()) {
                // findChildren also returns fields that the current mode hides; those have no
                // place in the panel to check.
                if (!edit->isVisibleTo(&screen.window)) {
                    continue;
                }
                SCOPED_TRACE(edit->objectName().toStdString());
                EXPECT_GE(edit->height(), edit->sizeHint().height()) << "not squeezed";
                EXPECT_TRUE(rectIn(panel, &screen.window).contains(rectIn(edit, &screen.window)));
            }
        }
    }
}

QColor leftBorder(QLineEdit *edit)
{
    const QImage image = edit->grab().toImage();
    // Halfway down the left edge, clear of the corners; the height is the image's own, which
    // counts device pixels on a scaled display.
    return image.pixelColor(0, image.height() / 2);
}

// Compares red, green and blue separately and ignores alpha. With the default tolerance an
// expected red of 0x7C, 124, accepts 108 to 140, which keeps the focused border apart from the
// enabled one at 0xBC, 188.
bool near(QColor actual, QRgb expected, int tolerance = 16)
{
    const QColor e = QColor::fromRgba(expected);
    return std::abs(actual.red() - e.red()) <= tolerance && std::abs(actual.green() - e.green()) <= tolerance
           && std::abs(actual.blue() - e.blue()) <= tolerance;
}

TEST(AuthPageScreens, FieldsShowTheirFocusAndDisabledLooks)
{
    Screen screen(QSize(1280, 800));
    AuthPage &page = screen.open(AuthEntryMode::account);
    // A widget gets keyboard focus only in the active window, so the window is activated before
    // setFocus.
    QApplication::setActiveWindow(&screen.window);
    AuthTextField *email = page.hostedSection()->emailField();
    AuthTextField *password = page.hostedSection()->passwordField();
    email->edit()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return email->edit()->hasFocus(); }));
    settle();
    struct Case {
        const char *name;
        QLineEdit *edit;
        QRgb border;
    };
    const Case before[] = {{"focused", email->edit(), 0xFF7CAED2}, {"enabled", password->edit(), 0xFFBCD0E3}};
    for (const Case &c : before) {
        SCOPED_TRACE(c.name);
        const QColor border = leftBorder(c.edit);
        EXPECT_TRUE(near(border, c.border)) << border.name().toStdString();
    }
    password->setFieldEnabled(false);
    settle();
    const QColor disabled = leftBorder(password->edit());
    EXPECT_TRUE(near(disabled, 0xFFE6EEF2, 6)) << disabled.name().toStdString();
}

TEST(AuthPageScreens, TheKeyboardReachesEveryButtonAndFocusStaysWhereItWas)
{
    Screen screen(QSize(1024, 700));
    AuthPage &page = screen.open(AuthEntryMode::account, QStringLiteral("/login?mode=reset"));
    QApplication::setActiveWindow(&screen.window);

    // The help button shows where the focus is, and Enter presses it.
    QToolButton *help = page.scaffold()->helpButton();
    const QImage plain = help->grab().toImage();
    help->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return help->hasFocus(); }));
    const QImage marked = help->grab().toImage();
    EXPECT_NE(plain, marked) << "a focus mark";
    EXPECT_TRUE(near(marked.pixelColor(marked.width() / 2, 0), 0xFF7CAED2, 24))
        << marked.pixelColor(marked.width() / 2, 0).name().toStdString();
    QTest::keyClick(help, Qt::Key_Return);
    // The whole list is compared, so the key press must have navigated exactly once.
    ASSERT_EQ(screen.fixture.navigations, QStringList{QStringLiteral("/diagnostics")});

    // Enter on a focused text button.
    auto *toDev = page.findChild<AuthButton *>(QStringLiteral("auth-switch-to-dev-button"));
    ASSERT_NE(toDev, nullptr);
    EXPECT_FALSE(toDev->icon().isNull()) << "the developer icon";
    toDev->setFocus(Qt::TabFocusReason);
    QTest::keyClick(toDev, Qt::Key_Return);
    ASSERT_EQ(screen.fixture.navigations.size(), 2);
    EXPECT_TRUE(screen.fixture.navigations[1].startsWith(QStringLiteral("/login/dev")));

    // Sending the reset mail leaves the focus in the field it was sent from.
    QLineEdit *email = page.hostedSection()->emailField()->edit();
    email->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return email->hasFocus(); }));
    // Qt hands the focus on when a focused widget is disabled, so a form that disabled its field
    // while submitting could lose it to a later button. The state is pushed through the fake flow
    // in two steps, and the field must have the focus at the end.
    screen.fixture.flow->setState(
        AuthFlowState{.phase = AuthFlowPhase::submitting, .operation = AuthOperation::requestPasswordReset});
    settle();
    EXPECT_FALSE(toDev->hasFocus()) << "the focus does not run to the last button";
    screen.fixture.flow->setState(
        AuthFlowState{.phase = AuthFlowPhase::success, .operation = AuthOperation::requestPasswordReset});
    settle();
    EXPECT_TRUE(email->hasFocus());
}

} // namespace
