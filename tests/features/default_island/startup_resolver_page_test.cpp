/*
 * Checks what the startup page shows as its session changes. The tests push a state into the
 * SessionController with setFailure or applyCurrentUser and read the page straight afterwards, so
 * the page has to follow within that call. The key names what is shown, while the widget behind it
 * may stay the same under a new key or a new failure, so some tests compare both. Tests about
 * texts run with reduced motion, those about transitions and the kept card with full motion.
 */
#include "design/motion/reduced_motion_source.h"
#include "design/motion/vantrel_motion.h"
#include "design/motion/vantrel_transition_switcher.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "features/default_island/presentation/startup_resolver_page.h"
#include "features/session/controllers/session_controller.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QPointer>

namespace {

// Gives an empty string when there is no content, no label of that name, or a label that was
// hidden. An expected empty text therefore means that the line is not shown.
QString textOf(QWidget *content, const char *name)
{
    auto *label = content ? content->findChild<VantrelText *>(QString::fromLatin1(name)) : nullptr;
    return label && !label->isHidden() ? label->text() : QString();
}

// The page for `session`, shown at 1024x700 in `root` under the light theme.
StartupResolverPage *showPage(QWidget &root, const std::shared_ptr<SessionController> &session, bool reducedMotion)
{
    VantrelTheme::install(&root, std::make_shared<const VantrelTheme>(VantrelTheme::light()));
    // Attached before the page is made and its first content appears; the flag decides whether a
    // test sees transitions.
    VantrelMotion::attachSource(&root, std::make_shared<FixedReducedMotionSource>(reducedMotion));
    root.resize(1024, 700);
    // The page is a child of root and goes with it, so callers must not delete it. The null
    // entries are enough here because no test presses a button of a panel.
    auto *page = new StartupResolverPage({.update = nullptr, .session = session, .authFlow = nullptr}, &root);
    page->resize(root.size());
    root.show();
    return page;
}

// A session that cannot go on shows its panel: the failure's own message (else the panel's),
// the request id, and the way out; a session still resolving or signed in shows the wait only.
TEST(StartupResolverPageTest, EachSessionFailureShowsItsPanel)
{
    QWidget root;
    // Built without a backend or a first user, so it stays in the resolving state until the test
    // sets another.
    auto session = std::make_shared<SessionController>(nullptr, std::nullopt);
    StartupResolverPage *page = showPage(root, session, true);
    EXPECT_EQ(page->currentKey(), QStringLiteral("initial-island-journey")) << "resolving: the wait, never a panel";
    QApplication::processEvents();
    root.grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/startup_wait.png"));

    // Only the offline row brings a message of its own, which is shown as it is; the empty ones
    // fall back to the panel's sentence. The two forbidden rows differ in the code alone:
    // ACCOUNT_BANNED has a panel of its own, whose one button signs out, while FORBIDDEN offers a
    // retry and a second button.
    const struct {
        ApiFailureKind kind;
        const char *code;
        const char *message; // the failure's own; empty: none
        const char *key;
        const char *title;
        const char *shown;
        const char *primary;
        bool secondary;
    } cases[] = {
        {ApiFailureKind::offline, "NETWORK_OFFLINE", "网络不可用，请检查网络后重试。", "startup-resolver-offline",
         "暂时无法连接 Vantrel", "网络不可用，请检查网络后重试。", "重试", true},
        {ApiFailureKind::unauthenticated, "AUTH_REQUIRED", "", "startup-resolver-unauthenticated", "登录状态已失效",
         "请重新登录后继续。", "回到登录", false},
        {ApiFailureKind::forbidden, "FORBIDDEN", "", "startup-resolver-forbidden", "当前账号不能进入默认岛",
         "当前账号暂时无法进入，请确认权限后重试。", "重试", true},
        {ApiFailureKind::forbidden, "ACCOUNT_BANNED", "", "startup-resolver-banned", "账号已被限制",
         "该账号暂时不能进入 Vantrel。", "退出登录", false},
        {ApiFailureKind::server, "SERVER_ERROR", "", "startup-resolver-error", "默认岛状态还没有准备好",
         "暂时无法读取内容，请刷新后重试。", "重试", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        // The same page and session serve all rows, so each row also checks the change from the
        // panel before it.
        session->setFailure(ApiFailure(c.kind, QString::fromLatin1(c.code), QString::fromUtf8(c.message),
                                       {.requestId = QStringLiteral("req-42"), .status = {}, .retryAfter = {}}));
        ASSERT_EQ(page->currentKey(), QString::fromLatin1(c.key));
        // Labels and buttons are looked up in the current content and not in the whole page, so
        // that those of an earlier panel cannot be found instead.
        QWidget *content = page->currentContent();
        EXPECT_EQ(textOf(content, "startup-panel-title"), QString::fromUtf8(c.title));
        EXPECT_EQ(textOf(content, "startup-panel-message"), QString::fromUtf8(c.shown));
        EXPECT_EQ(textOf(content, "startup-panel-request-id"), QStringLiteral("requestId: req-42"));
        auto *primary = content->findChild<QAbstractButton *>(QStringLiteral("startup-panel-primary"));
        ASSERT_NE(primary, nullptr);
        EXPECT_EQ(primary->text(), QString::fromUtf8(c.primary));
        // Compares the presence of the second button with the row's flag, so a button too many
        // fails as well as a missing one.
        EXPECT_EQ(content->findChild<QAbstractButton *>(QStringLiteral("startup-panel-secondary")) != nullptr, c.secondary);
        if (QString::fromLatin1(c.key) == QLatin1String("startup-resolver-offline")) {
            QApplication::processEvents();
            root.grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/startup_offline.png"));
        }
    }
}

// A retry that fails again with the same status shows the new failure's message and request
// id, never the first one's.
TEST(StartupResolverPageTest, ASecondFailureOfTheSameStatusReplacesTheMessageAndRequestId)
{
    QWidget root;
    auto session = std::make_shared<SessionController>(nullptr, std::nullopt);
    StartupResolverPage *page = showPage(root, session, true);
    session->setFailure(ApiFailure(ApiFailureKind::offline, QStringLiteral("NETWORK_OFFLINE"),
                                   QStringLiteral("网络不可用，请检查网络后重试。"),
                                   {.requestId = QStringLiteral("req-1"), .status = {}, .retryAfter = {}}));
    ASSERT_EQ(page->currentKey(), QStringLiteral("startup-resolver-offline"));
    // Kept to show that the later failures update this widget in place. The code changes from
    // NETWORK_OFFLINE to NETWORK_TIMEOUT, but the kind is offline both times, so the key stays.
    QWidget *first = page->currentContent();
    session->setFailure(ApiFailure(ApiFailureKind::offline, QStringLiteral("NETWORK_TIMEOUT"), QStringLiteral("连接超时。"),
                                   {.requestId = QStringLiteral("req-2"), .status = {}, .retryAfter = {}}));
    ASSERT_EQ(page->currentKey(), QStringLiteral("startup-resolver-offline"));
    EXPECT_EQ(page->currentContent(), first) << "the same panel, not a new slide";
    EXPECT_EQ(textOf(first, "startup-panel-message"), QStringLiteral("连接超时。"));
    EXPECT_EQ(textOf(first, "startup-panel-request-id"), QStringLiteral("requestId: req-2"));
    // Neither a message nor a request id this time: the panel must go back to its own sentence and
    // hide the id line, with nothing left over from req-2.
    session->setFailure(ApiFailure(ApiFailureKind::offline, QStringLiteral("NETWORK_OFFLINE"), QString()));
    EXPECT_EQ(textOf(first, "startup-panel-message"), QStringLiteral("暂时无法连接，请检查网络后重试。"));
    EXPECT_EQ(textOf(first, "startup-panel-request-id"), QString()) << "no request id: the line goes";
}

// A change of the session's status is animated; the wait of a signed-in user (the router moves
// on) stands apart and replaces what was shown at once, as does the first content.
TEST(StartupResolverPageTest, OnlyAChangeOfSessionStatusIsAnimated)
{
    QWidget root;
    auto session = std::make_shared<SessionController>(nullptr, std::nullopt);
    // Motion is on, since with reduced motion there would be no transition to look at.
    StartupResolverPage *page = showPage(root, session, false);
    auto *switcher = page->findChild<VantrelTransitionSwitcher *>();
    ASSERT_NE(switcher, nullptr);
    // A graphics effect on the content is taken as the sign of a running entrance; content that is
    // simply in place has none.
    EXPECT_EQ(page->currentContent()->graphicsEffect(), nullptr) << "the first content is simply there";

    // No events are processed from here to the end of the test, so no animation can finish between
    // the steps and the outgoing counts are exact. After this change the one outgoing widget is
    // the first wait.
    session->setFailure(ApiFailure(ApiFailureKind::offline, QStringLiteral("NETWORK_OFFLINE"), QString(), {}));
    ASSERT_EQ(page->currentKey(), QStringLiteral("startup-resolver-offline"));
    EXPECT_NE(page->currentContent()->graphicsEffect(), nullptr) << "the panel comes in";
    EXPECT_EQ(switcher->outgoingCount(), 1);

    // Two widgets could be leaving now, the first wait and the offline panel. The count stays at 1
    // because the panel is taken away without a transition.
    session->applyCurrentUser(CurrentUser{QStringLiteral("usr_1")});
    EXPECT_EQ(page->currentKey(), QStringLiteral("startup-wait"));
    EXPECT_EQ(page->currentContent()->graphicsEffect(), nullptr);
    EXPECT_EQ(switcher->outgoingCount(), 1) << "the panel went at once; only the first wait is still leaving";
}

// A signed-in user's wait after the session's own wait is the same card: nothing is rebuilt or
// repainted under the cover the moment the session resolves.
TEST(StartupResolverPageTest, OneWaitForAnotherKeepsTheCard)
{
    QWidget root;
    auto session = std::make_shared<SessionController>(nullptr, std::nullopt);
    // Motion is on here too, so that reduced motion cannot be the reason why the card stays.
    StartupResolverPage *page = showPage(root, session, false);
    ASSERT_EQ(page->currentKey(), QStringLiteral("initial-island-journey"));
    // A QPointer turns null if the card is deleted, so the comparison below cannot pass by chance
    // with a new widget at the old address.
    QPointer<QWidget> wait = page->currentContent();
    session->applyCurrentUser(CurrentUser{QStringLiteral("usr_1")});
    EXPECT_EQ(page->currentKey(), QStringLiteral("startup-wait"));
    // The key has changed but the widget has not: the key follows the session, and both waits
    // share one card.
    EXPECT_EQ(page->currentContent(), wait.data());
    EXPECT_EQ(wait->objectName(), QStringLiteral("startup-wait"));
}

} // namespace
