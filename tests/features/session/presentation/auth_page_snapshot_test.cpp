// Renders the sign-in page offscreen as the user first sees it and checks it structurally: the
// widgets that must be there, their exact texts and colours of the sign-in palette. The picture
// is kept in the build directory for CI to collect.

#include "auth_page_fixture.h"
#include "design/auth/auth_account_panel.h"
#include "design/auth/auth_brand.h"
#include "design/auth/auth_scaffold.h"
#include "design/auth/warm_auth_panel_theme.h"
#include "design/motion/reduced_motion_source.h"
#include "design/motion/vantrel_motion.h"
#include "design/shell/vantrel_entry_backdrop.h"
#include "design/theme/vantrel_theme.h"
#include "features/session/presentation/pages/auth_button.h"
#include "features/session/presentation/pages/auth_text_field.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace auth_page_test;

constexpr QSize kWindow{1280, 800};

bool near(QColor actual, QColor expected, int tolerance)
{
    return std::abs(actual.red() - expected.red()) <= tolerance
           && std::abs(actual.green() - expected.green()) <= tolerance
           && std::abs(actual.blue() - expected.blue()) <= tolerance;
}

QRect rectIn(const QWidget *widget, const QWidget *root)
{
    return QRect(widget->mapTo(root, QPoint(0, 0)), widget->size());
}

QStringList visibleLabelTexts(const QWidget *root)
{
    QStringList texts;
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        if (label->isVisibleTo(root) && !label->text().isEmpty()) {
            texts << label->text();
        }
    }
    return texts;
}

TEST(AuthPageSnapshot, SignInPageRendersWithItsWidgetsTextsAndPalette)
{
    QWidget window; // outlives the fixture, which deletes the page first
    VantrelMotion::attachSource(&window, std::make_shared<FixedReducedMotionSource>(true));
    window.resize(kWindow);
    PageFixture fixture;
    AuthPage &page =
        fixture.open(AuthEntryMode::automatic, developmentConfig(true, true), QStringLiteral("/login"), &window);
    page.resize(kWindow);
    window.show();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return page.isVisible(); }));

    const QImage image = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Kept under the build directory for CI to collect; never written into the sources.
    const QString dir = vantrel::test::outputDir(QStringLiteral("snapshots"));
    ASSERT_TRUE(image.save(dir + QStringLiteral("/auth_page_sign_in.png")));
    ASSERT_EQ(image.size(), kWindow);

    // Widgets present.
    AuthScaffold *scaffold = page.scaffold();
    EXPECT_TRUE(scaffold->layoutState().wide);
    EXPECT_TRUE(scaffold->brandHeader()->isVisibleTo(&window));
    AuthAccountPanel *panel = scaffold->accountPanel();
    ASSERT_TRUE(panel->isAncestorOf(page.content()));
    for (const char *key : {"hosted-auth-email-field", "hosted-auth-password-field"}) {
        const auto *edit = page.findChild<QLineEdit *>(QString::fromLatin1(key));
        ASSERT_NE(edit, nullptr) << key;
        EXPECT_TRUE(edit->isVisibleTo(&window)) << key;
        EXPECT_TRUE(rectIn(panel, &window).contains(rectIn(edit, &window))) << key;
    }
    for (const char *key : {"hosted-auth-display-name-field", "hosted-auth-confirm-password-field"}) {
        const auto *edit = page.findChild<QLineEdit *>(QString::fromLatin1(key));
        ASSERT_NE(edit, nullptr) << key;
        EXPECT_FALSE(edit->isVisibleTo(&window)) << key;
    }
    EXPECT_TRUE(scaffold->helpButton()->isVisibleTo(&window));
    EXPECT_EQ(page.findChild<QLineEdit *>(QStringLiteral("hosted-auth-password-field"))->echoMode(), QLineEdit::Password);

    // Texts exact.
    const QStringList labels = visibleLabelTexts(&window);
    for (const QString &text : {QStringLiteral("欢迎回来"), QStringLiteral("邮箱"), QStringLiteral("密码"),
                                QStringLiteral("还没有账号？"), QStringLiteral("汀澜屿 Vantrel"),
                                QStringLiteral("让相聚，留下回声。")}) {
        EXPECT_TRUE(labels.contains(text)) << text.toStdString();
    }
    const auto buttonText = [&](const char *key) {
        return page.findChild<AuthButton *>(QString::fromLatin1(key))->text();
    };
    EXPECT_EQ(buttonText("hosted-auth-primary-button"), QStringLiteral("登录 Vantrel"));
    EXPECT_EQ(buttonText("hosted-auth-forgot-password-button"), QStringLiteral("忘记密码"));
    EXPECT_EQ(buttonText("hosted-auth-create-account-button"), QStringLiteral("创建账号"));
    EXPECT_EQ(buttonText("auth-switch-to-dev-button"), QStringLiteral("切换到开发入口"));
    EXPECT_EQ(scaffold->helpButton()->toolTip(), QStringLiteral("帮助"));

    // The heading is painted, not only present: its block fades in through a switcher.
    const QRect heading =
        rectIn(page.findChild<QLabel *>(QStringLiteral("hosted-auth-heading-text")), &window);
    int ink = 0;
    for (int y = heading.top(); y <= heading.bottom(); ++y) {
        for (int x = heading.left(); x <= heading.right(); ++x) {
            ink += image.pixelColor(x, y).lightness() < 128 ? 1 : 0;
        }
    }
    EXPECT_GT(ink, 20);

    // Colours of the sign-in palette: the page's widgets live under the warm panel theme.
    auto *primary = page.findChild<AuthButton *>(QStringLiteral("hosted-auth-primary-button"));
    const VantrelTheme expected = warmAuthPanelTheme(VantrelTheme::light());
    ASSERT_TRUE(expected.filledButton && expected.filledButton->background);
    EXPECT_EQ(VantrelTheme::of(primary)->colorScheme.primary, expected.colorScheme.primary);
    const QRect button = rectIn(primary, &window);
    // Beside the label, inside the rounded shape.
    const QColor fill = image.pixelColor(button.left() + 24, button.center().y());
    EXPECT_TRUE(near(fill, QColor::fromRgba(*expected.filledButton->background), 2)) << fill.name().toStdString();
    // The panel surface, in its padding below the last control.
    const QRect panelBox = rectIn(panel, &window);
    const QColor surface = image.pixelColor(panelBox.center().x(), panelBox.bottom() - 8);
    EXPECT_TRUE(near(surface, QColor::fromRgba(AuthAccountPanel::surface), 6)) << surface.name().toStdString();
    // The email field is filled white at 70 % over the panel: lighter than the panel itself.
    const QRect email = rectIn(page.findChild<QLineEdit *>(QStringLiteral("hosted-auth-email-field")), &window);
    const QColor field = image.pixelColor(email.right() - 12, email.center().y());
    EXPECT_GE(field.lightness(), surface.lightness()) << field.name().toStdString();
}

} // namespace
