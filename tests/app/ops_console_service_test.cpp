// The operations console in the whole client against the local service: opened from the account
// menu, each role's positions, paging, moderation and administrator writes, and the console
// cleared when the account changes. Input goes through synthetic clicks; screenshots of every
// position are kept under the build's screens folder.

#include "ops_modules_fixture.h"

#include "app/routing/app_router.h"
#include "core/session/session_runtime_provider.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "design/shell/vantrel_shell.h"
#include "design/widgets/elided_label.h"
#include "features/island_home/presentation/island_home_hud.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/ops/ops_providers.h"
#include "features/ops/controllers/ops_ai_controller.h"
#include "features/ops/controllers/ops_console_controller.h"
#include "features/ops/presentation/pages/ops_console_page.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_navigation_layout.h"
#include "features/session/auth_flow_controller_provider.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

namespace {

using vantrel::test::waitUntil;

// Shared helpers for the console tests. Each test reads two sides: the controller's state through
// the provider container, and the labels, rows and buttons that are visible in the window. The
// helpers that poll return a bool instead of asserting, so the calling test decides whether to
// stop and can add its own context to the failure.
class OpsConsoleServiceTest : public vantrel::test::OpsModulesServiceTest {
protected:
    // Reads the provider on every call instead of keeping the result, because a rotated session or
    // a sign-out puts another controller behind it. A test that compares old and new has to hold
    // its own shared_ptr to the first one.
    std::shared_ptr<OpsConsoleController> controller()
    {
        return container->read(opsConsoleControllerProvider.handle());
    }

    // Ready describes the console as a whole. A single section may still have failed or been
    // refused and keeps its failure next to its data, so a test that depends on one section checks
    // that section as well.
    bool loaded()
    {
        return waitUntil([&] { return controller()->state().status == OpsConsoleStatus::ready; }, 10000);
    }

    QStringList bannerTexts(const char *name)
    {
        QStringList texts;
        // Labels are searched afresh on each call and hidden ones are left out, so a leftover
        // label with the right text cannot satisfy banner().
        for (auto *label : window->findChildren<QLabel *>(QString::fromLatin1(name))) {
            if (label->isVisible())
                texts << label->text();
        }
        return texts;
    }

    // Whether the console's banner of that name shows `text` within a few seconds.
    bool banner(const char *name, const QString &text)
    {
        // The list is compared by whole strings: a banner that merely contains the text does not
        // count, so expected texts must match to the last full stop.
        return waitUntil([&] { return bannerTexts(name).contains(text); });
    }

    // Replaces the field's text the way a user would. The assertion inside returns from this
    // helper only; when the field is missing the failure is recorded and the calling test goes on.
    void type(const QString &name, const QString &text, QWidget *within = nullptr)
    {
        auto *edit = visible<QLineEdit>(name, within);
        ASSERT_NE(edit, nullptr) << name.toStdString();
        edit->setFocus();
        // Clearing by select-all and Backspace passes through the field's key handling, so its
        // edit signals fire as they do for a user. setText() would change the text without
        // textEdited.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        // Latin keys as key presses; other text as an input method commits it.
        QString latin;
        // Sends the Latin run gathered so far and empties it. An empty run sends nothing, so two
        // neighbouring Chinese characters cause no key events between them.
        const auto flush = [&] {
            if (!latin.isEmpty())
                QTest::keyClicks(edit, latin);
            latin.clear();
        };
        // Order is kept by flushing before each commit. For " 值班审计 " the leading space goes out as
        // a key press, then four commits of one character each, and the trailing space waits for
        // the last flush. The loop steps by UTF-16 unit, so the text should have no characters
        // that need a surrogate pair.
        for (const QChar c : text) {
            if (c.unicode() < 0x80) {
                latin.append(c);
                continue;
            }
            flush();
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QCoreApplication::sendEvent(edit, &commit);
        }
        // A run at the end has no later character to push it out. Without this call "vb_1", which
        // is Latin throughout, would never be typed.
        flush();
    }

    // The visible list items named `key` inside the position's content.
    int items(OpsConsolePage *page, int position, const QString &key)
    {
        // The result is used unchecked, so the position must be one the signed-in role has and
        // whose content exists already; the tests select it first.
        QWidget *content = page->navigation()->content(position);
        int n = 0;
        // The object name is matched exactly. Rows that carry an id in their name need the full
        // name, as in "ops-report-rpt_ops_01", or the prefix count of the paging test.
        for (QWidget *item : content->findChildren<QWidget *>(key)) {
            n += item->isVisible() ? 1 : 0;
        }
        return n;
    }

};

TEST_F(OpsConsoleServiceTest, ASuperAdminOpensTheConsoleFromTheAccountMenuAndVisitsEveryPosition)
{
    OpsConsolePage *page = openConsole("vantrel-admin-token");
    ASSERT_NE(page, nullptr) << location().toStdString();
    ASSERT_TRUE(loaded());
    EXPECT_EQ(page->shell()->subtitleLabel()->text(), QStringLiteral("超级管理员 · Vantrel"));
    OpsNavigationLayout *navigation = page->navigation();
    ASSERT_NE(navigation, nullptr);
    EXPECT_TRUE(navigation->showsSideList()) << "1280 wide: the side list";
    QList<int> positions;
    for (const OpsNavigationEntry &entry : navigation->entries())
        positions << entry.index;
    // The numbers identify positions and are not their rank in the list: 4 and 3 stand before 1
    // and 2. All of 0 to 13 occur once, so a position that is missing, doubled or moved fails
    // here.
    EXPECT_EQ(positions, (QList<int>{0, 4, 3, 1, 2, 12, 6, 11, 7, 8, 5, 9, 10, 13}));
    for (const int position : positions) {
        select(page, position);
        settle(250);
        // The number is padded to two digits, so position 4 is saved as ops_console_admin_04.png
        // and the files sort by position.
        shot(QStringLiteral("ops_console_admin_%1.png").arg(position, 2, 10, QLatin1Char('0')));
    }

    // The session rotates under the same account: a new controller, the chosen position kept.
    select(page, OpsPosition::users);
    // Holding the old controller keeps its address in use, so the comparison below cannot mistake
    // a new controller at the same address for the old one.
    const std::shared_ptr<OpsConsoleController> before = controller();
    bumpSceneMutationSessionEpoch(*container);
    // The page object stays but its navigation is replaced. From here `navigation` serves for
    // comparison only and must not be dereferenced, which is why the next check asks the page
    // again.
    ASSERT_TRUE(waitUntil([&] { return controller() != before && page->navigation() != navigation; }));
    EXPECT_EQ(page->navigation()->selected(), OpsPosition::users);
}

TEST_F(OpsConsoleServiceTest, ListsPageAndABanAndAnUnbanShowTheirBanners)
{
    OpsConsolePage *page = openConsole("vantrel-admin-token");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(loaded());
    // One list under test: its position, the prefix of its row names and its full length. Each
    // length lies between 26 and 50, so a single press of the button reaches the end: 25 + 20
    // users, 25 + 7 reports, 25 + 5 islands.
    struct List {
        int position;
        const char *key;
        int total;
    };
    for (const List &list : {List{OpsPosition::users, "ops-user-", 45}, List{OpsPosition::reports, "ops-report-", 32},
                             List{OpsPosition::islands, "ops-island-", 30}}) {
        SCOPED_TRACE(list.key);
        select(page, list.position);
        QWidget *content = page->navigation()->content(list.position);
        // The prefix alone is not enough, because controls inside a row share it: "ops-user-ban"
        // starts with "ops-user-" too. The opsListItem property tells the rows from their parts.
        const auto count = [&] {
            int n = 0;
            for (QWidget *item : content->findChildren<QWidget *>()) {
                n += item->isVisible() && item->property("opsListItem").toBool()
                             && item->objectName().startsWith(QString::fromLatin1(list.key))
                         ? 1
                         : 0;
            }
            return n;
        };
        EXPECT_TRUE(waitUntil([&] { return count() == 25; })) << count();
        auto *more = visible<QAbstractButton>(QStringLiteral("ops-load-more"), content);
        ASSERT_NE(more, nullptr);
        EXPECT_EQ(more->text(), QStringLiteral("继续加载"));
        QTest::mouseClick(more, Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&] { return count() == list.total; })) << count();
        // Waits for the marker that takes the button's place. Seeing the full count first does not
        // prove that the footer has been updated as well.
        EXPECT_TRUE(waitUntil([&] { return content->findChildren<QWidget *>(QStringLiteral("ops-load-more-none")).size() > 0; }))
            << "the last page leaves no button";
    }
    shot(QStringLiteral("ops_console_islands_all_pages.png"));

    select(page, OpsPosition::users);
    QWidget *row = visible(QStringLiteral("ops-user-usr_demo_0002"), page->navigation()->content(OpsPosition::users));
    ASSERT_NE(row, nullptr);
    click(QStringLiteral("ops-user-ban"), row);
    EXPECT_TRUE(banner("ops-status-banner", QStringLiteral("User usr_demo_0002 banned")));
    // The row is looked up again because a finished write can rebuild the list, and the earlier
    // pointer may then belong to a deleted widget.
    row = visible(QStringLiteral("ops-user-usr_demo_0002"), page->navigation()->content(OpsPosition::users));
    ASSERT_NE(row, nullptr);
    EXPECT_NE(visible<QAbstractButton>(QStringLiteral("ops-user-unban"), row), nullptr) << "the row now offers 解除";
    shot(QStringLiteral("ops_console_user_banned.png"));
    click(QStringLiteral("ops-user-unban"), row);
    EXPECT_TRUE(banner("ops-status-banner", QStringLiteral("User usr_demo_0002 unbanned")));
    // The banners show that each action succeeded; the service's own request log shows that one
    // click sent one request.
    EXPECT_EQ(requestsTo("POST", QStringLiteral("/ops/users/usr_demo_0002/ban")).size(), 1u);
    EXPECT_EQ(requestsTo("POST", QStringLiteral("/ops/users/usr_demo_0002/unban")).size(), 1u);

    // A blank voice-bubble id is refused in the banner and sends nothing.
    select(page, OpsPosition::voiceBubbles);
    click(QStringLiteral("ops-voice-bubble-archive"));
    EXPECT_TRUE(banner("ops-status-banner-error", QStringLiteral("请输入 voiceBubbleId。")));
    type(QStringLiteral("ops-voice-bubble-id"), QStringLiteral("vb_1"));
    click(QStringLiteral("ops-voice-bubble-archive"));
    EXPECT_TRUE(banner("ops-status-banner", QStringLiteral("Voice bubble vb_1 archived.")));
    EXPECT_EQ(visible<QLineEdit>(QStringLiteral("ops-voice-bubble-id"))->text(), QStringLiteral("vb_1"))
        << "the inputs keep their text";
    shot(QStringLiteral("ops_console_voice_bubble_archived.png"));
}

TEST_F(OpsConsoleServiceTest, ASuperAdminGrantsAndRevokesThroughTheReasonRepeatingConfirmation)
{
    OpsConsolePage *page = openConsole("vantrel-admin-token");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(loaded());
    select(page, OpsPosition::systemAdmins);

    // Without a reason nothing is asked and nothing is sent.
    type(QStringLiteral("system-admin-user-id-field"), QStringLiteral("  usr_demo_0002 "));
    click(QStringLiteral("system-admin-add"));
    EXPECT_TRUE(banner("ops-status-banner-error", QStringLiteral("请输入操作原因。")));
    // This search ignores visibility, so it also fails for a dialog that was created but not
    // shown.
    EXPECT_EQ(window->findChild<QDialog *>(QStringLiteral("ops-confirm-dialog")), nullptr);

    auto *role = visible<QComboBox>(QStringLiteral("system-admin-role-field"));
    ASSERT_NE(role, nullptr);
    // The role is chosen by its stored value, not its label. findData() gives -1 for a value that
    // is not offered, which would clear the selection, and the message and request checks below
    // would then fail.
    role->setCurrentIndex(role->findData(QStringLiteral("AUDITOR")));
    type(QStringLiteral("system-admin-reason-field"), QStringLiteral(" 值班审计 "));
    click(QStringLiteral("system-admin-add"));
    auto *dialog = visible<QDialog>(QStringLiteral("ops-confirm-dialog"));
    ASSERT_NE(dialog, nullptr);
    auto *message = dialog->findChild<QLabel *>(QStringLiteral("ops-confirm-message"));
    ASSERT_NE(message, nullptr);
    // Both inputs were typed with blanks around them, and the user id has stayed in its field
    // since the refused attempt. The message must already show the trimmed values, the same ones
    // the request carries below.
    EXPECT_EQ(message->text(), QStringLiteral("确认将 usr_demo_0002 添加为 AUDITOR？\n\n操作原因：值班审计"));
    shotOf(dialog, QStringLiteral("ops_console_admin_grant_confirmation.png"));
    click(QStringLiteral("ops-confirm-accept"), dialog);
    EXPECT_TRUE(banner("ops-status-banner", QStringLiteral("System admin usr_demo_0002 granted.")));
    const auto &admins = controller()->state().systemAdmins;
    ASSERT_FALSE(admins.isEmpty());
    EXPECT_EQ(admins.first().userId, QStringLiteral("usr_demo_0002")) << "a first grant comes first";
    // The id is copied because `admins` refers to state that the revocation below changes, while
    // the id is still needed to find the row and to build the revoke path.
    const QString grantId = admins.first().id;
    // The newest request is taken and its body compared as a whole, so an additional field fails
    // the test just as a missing one does.
    const nlohmann::json sent = requestsTo("POST", QStringLiteral("/ops/system-admins")).back()["body"];
    EXPECT_EQ(sent, (nlohmann::json{{"userId", "usr_demo_0002"}, {"role", "AUDITOR"}, {"reason", "值班审计"}}));

    // Revoke: cancelling the confirmation sends nothing; confirming revokes.
    QWidget *row = visible(QStringLiteral("system-admin-") + grantId);
    ASSERT_NE(row, nullptr);
    click(QStringLiteral("system-admin-action-4"), row);
    dialog = visible<QDialog>(QStringLiteral("ops-confirm-dialog"));
    ASSERT_NE(dialog, nullptr);
    // The button's name holds only a number, so the dialog title is what proves that this action
    // is the revocation.
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("撤销系统管理员"));
    click(QStringLiteral("ops-confirm-cancel"), dialog);
    // A request that should not exist cannot be waited for. The pause gives one sent by mistake
    // time to reach the service before the log is read.
    settle(200);
    EXPECT_TRUE(requestsTo("POST", QStringLiteral("/ops/system-admins/%1/revoke").arg(grantId)).empty());
    row = visible(QStringLiteral("system-admin-") + grantId);
    click(QStringLiteral("system-admin-action-4"), row);
    dialog = visible<QDialog>(QStringLiteral("ops-confirm-dialog"));
    ASSERT_NE(dialog, nullptr);
    click(QStringLiteral("ops-confirm-accept"), dialog);
    EXPECT_TRUE(banner("ops-status-banner", QStringLiteral("System admin usr_demo_0002 revoked.")));
    // Revoking keeps the entry in the list and changes its status, so the row can still be found
    // below with its button disabled.
    EXPECT_EQ(controller()->state().systemAdmins.first().status, QStringLiteral("REVOKED"));
    row = visible(QStringLiteral("system-admin-") + grantId);
    ASSERT_NE(row, nullptr);
    auto *revoke = visible<QAbstractButton>(QStringLiteral("system-admin-action-4"), row);
    ASSERT_NE(revoke, nullptr);
    EXPECT_FALSE(revoke->isEnabled()) << "a revoked administrator cannot be revoked again";
    shot(QStringLiteral("ops_console_admin_revoked.png"));
}

TEST_F(OpsConsoleServiceTest, AnAuditorReadsOnlyAndANarrowWindowNavigatesByDropdown)
{
    OpsConsolePage *page = openConsole("vantrel-auditor-token", QSize(960, 760));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(loaded());
    EXPECT_EQ(page->shell()->subtitleLabel()->text(), QStringLiteral("只读审计员 · Vantrel"));
    OpsNavigationLayout *navigation = page->navigation();
    EXPECT_FALSE(navigation->showsSideList()) << "below 1000 wide: the dropdown";
    auto *dropdown = visible<QComboBox>(QStringLiteral("ops-nav-dropdown"));
    ASSERT_NE(dropdown, nullptr);
    QStringList entries;
    for (int i = 0; i < dropdown->count(); ++i)
        entries << dropdown->itemText(i);
    // Twelve entries, against fourteen for the super administrator. Comparing the whole list
    // checks the group names and their order too.
    EXPECT_EQ(entries, (QStringList{"工作台 · 运营总览", "系统运行 · 服务与资源", "系统运行 · 依赖检查", "系统运行 · 场景管线",
                                    "AI 服务 · 用量与费用", "用户与权限 · 用户管理", "内容运营 · 岛屿", "内容运营 · 媒体",
                                    "内容运营 · 报告处理", "运行记录 · 事件", "运行记录 · 审计", "事故与运维 · 事故与运维"}));
    EXPECT_EQ(controller()->state().systemAdminsFailure->kind(), ApiFailureKind::forbidden)
        << "the administrators list is refused on its own";
    EXPECT_EQ(controller()->state().status, OpsConsoleStatus::ready);

    select(page, OpsPosition::reports);
    // The report row is awaited first, so the missing status buttons are checked on a filled list.
    // On a list still loading, that check would pass without proving anything.
    EXPECT_TRUE(waitUntil([&] { return items(page, OpsPosition::reports, QStringLiteral("ops-report-rpt_ops_01")) == 1; }));
    EXPECT_TRUE(page->navigation()->content(OpsPosition::reports)->findChildren<QWidget *>(
                    QStringLiteral("ops-report-status-RESOLVED")).isEmpty())
        << "no status buttons";
    shot(QStringLiteral("ops_console_auditor_reports_narrow.png"));
    select(page, OpsPosition::users);
    EXPECT_TRUE(page->navigation()->content(OpsPosition::users)->findChildren<QWidget *>(QStringLiteral("ops-user-ban")).isEmpty());
    select(page, OpsPosition::voiceBubbles);
    // Here the control stays on the page but is disabled, unlike the report and user actions
    // above, which are not created at all for this role.
    auto *archive = visible<QAbstractButton>(QStringLiteral("ops-voice-bubble-archive"));
    ASSERT_NE(archive, nullptr);
    EXPECT_FALSE(archive->isEnabled());
    EXPECT_FALSE(visible<QLineEdit>(QStringLiteral("ops-voice-bubble-id"))->isEnabled());
    shot(QStringLiteral("ops_console_auditor_voice_bubbles_narrow.png"));

    // Widening to exactly 1000 shows the side list with the same position selected.
    window->resize(1000 + 48, 760);
    EXPECT_TRUE(waitUntil([&] { return navigation->width() >= 1000; })) << navigation->width();
    // The navigation is narrower than the window by an amount the test does not know. It first
    // goes wide enough, measures the excess and takes it off the window: at a navigation width of
    // 1010 the window shrinks by 10. This relies on both widths changing pixel for pixel.
    const int extra = navigation->width() - 1000;
    window->resize(window->width() - extra, 760);
    EXPECT_TRUE(waitUntil([&] { return navigation->width() == 1000 && navigation->showsSideList(); }))
        << navigation->width();
    EXPECT_EQ(navigation->selected(), OpsPosition::voiceBubbles);
    // One pixel less gives 999, which must bring the dropdown back. Together with the check at
    // 1000 this fixes the limit as inclusive for the side list.
    window->resize(window->width() - 1, 760);
    EXPECT_TRUE(waitUntil([&] { return !navigation->showsSideList(); })) << navigation->width();
}

TEST_F(OpsConsoleServiceTest, AFailingSectionShowsItsOwnFailureAndAnUnreadableScreenShareBlockItsOwnText)
{
    // The replies are scripted before the console opens, so its first load already meets them. The
    // overview fails as a whole, while the health reply is readable except for its screen sharing
    // block, whose flags are empty.
    service().script({.method = QStringLiteral("GET"), .path = QStringLiteral("/ops/overview"), .status = 503,
                      .body = nlohmann::json{{"code", "SERVICE_UNAVAILABLE"}, {"message", "down"}}, .times = 0});
    service().script({.method = QStringLiteral("GET"),
                      .path = QStringLiteral("/ops/health"),
                      .body = nlohmann::json::parse(R"({"data": {"health": {"checks": [
                          {"name": "database", "status": "ok", "message": "主库正常"}], "status": "ok",
                          "checkedAt": "2026-03-01T12:00:00Z", "screenSharing": {"version": 1, "flags": {}}}}})"),
                      .times = 0});
    OpsConsolePage *page = openConsole("vantrel-operator-token");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(loaded()) << "a server failure of a section does not block the console";
    const OpsConsoleState &state = controller()->state();
    ASSERT_TRUE(state.overviewFailure.has_value());
    EXPECT_EQ(state.overviewFailure->kind(), ApiFailureKind::server);
    EXPECT_TRUE(state.health.has_value());
    EXPECT_FALSE(state.users.isEmpty()) << "the others load";
    // No position was selected before this, so position 0 is the one the console opens on, and its
    // failure text must be in view straight away.
    auto *message = visible<QLabel>(QStringLiteral("ops-centered-message-text"), page->navigation()->content(0));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), state.overviewFailure->message());
    shot(QStringLiteral("ops_console_overview_failed.png"));
    select(page, OpsPosition::health);
    EXPECT_TRUE(waitUntil([&] {
        // Several lines can share this object name, so they are searched for the one with the
        // expected text instead of taking the first.
        for (auto *line : page->navigation()->content(OpsPosition::health)->findChildren<QLabel *>(QStringLiteral("ops-screen-line")))
            if (line->isVisible() && line->text() == QStringLiteral("屏幕共享观测暂不可读，其他依赖检查仍独立显示。"))
                return true;
        return false;
    }));
    EXPECT_EQ(items(page, OpsPosition::health, QStringLiteral("ops-health-check")), 1) << "the checks stay visible";
    shot(QStringLiteral("ops_console_health_unreadable_screen_sharing.png"));
}

TEST_F(OpsConsoleServiceTest, SigningOutOrSwitchingAccountClearsTheConsoleAtOnce)
{
    OpsConsolePage *page = openConsole("vantrel-admin-token");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(loaded());
    const std::shared_ptr<OpsConsoleController> before = controller();
    // Makes sure there is something to clear. Without it, the empty lists checked after the
    // sign-out would prove nothing.
    ASSERT_FALSE(before->state().systemAdmins.isEmpty());
    auto flow = container->read(authFlowControllerProvider.handle());
    (void)vantrel::test::awaitResult(flow->logout());
    // Checked without waiting: once the logout has given its result, the old controller must
    // already be disposed. `before` keeps the object alive so that it can still be asked.
    EXPECT_TRUE(before->isDisposed());
    EXPECT_TRUE(waitUntil([&] { return controller() != before; }, 1000));
    EXPECT_EQ(controller()->state().status, OpsConsoleStatus::idle) << "nothing of the last account is kept";
    EXPECT_TRUE(controller()->state().users.isEmpty());
    EXPECT_TRUE(controller()->state().systemAdmins.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return location().startsWith(QStringLiteral("/login")); }, 10000)) << location().toStdString();

    // The second account signs in within the same running client, through the same flow object.
    // That is the case in which data of the first account could survive.
    const auto signedIn = vantrel::test::awaitResult(
        flow->signInWithPassword(QStringLiteral("operator@vantrel.local"), QStringLiteral("vantrel-operator-5")));
    EXPECT_TRUE(signedIn.success);
    ASSERT_NE(openFromAccountMenu(), nullptr) << location().toStdString();
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(controller()->state().systemAdmins.isEmpty()) << "the operator never sees the administrators";
    EXPECT_EQ(controller()->state().systemAdminsFailure->kind(), ApiFailureKind::forbidden);
    // The page is looked up anew; the `page` pointer belongs to the first account's console and is
    // not used after the logout.
    OpsConsolePage *operatorPage = visible<OpsConsolePage>(QStringLiteral("ops-console-page"));
    ASSERT_NE(operatorPage, nullptr);
    EXPECT_EQ(operatorPage->shell()->subtitleLabel()->text(), QStringLiteral("运营管理 · Vantrel"));
    EXPECT_EQ(operatorPage->navigation()->entries().size(), 12);
}

// Takes two writes through an unknown outcome. The grant never gets an answer and is settled by
// sending it again; the limits change is applied but answered with a failure and is settled by
// reading the history. Both times the service's own records decide whether the write happened
// once.
TEST_F(OpsConsoleServiceTest, AnUncertainQuotaWriteStaysPendingAndIsHeldOnce)
{
    OpsConsolePage *page = openConsole("vantrel-admin-token");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(loaded());
    select(page, OpsPosition::aiUsage);
    const QString grants = QStringLiteral("/ops/ai/users/usr_demo_0003/quota-grants");
    const QString limits = QStringLiteral("/ops/ai/users/usr_demo_0003/quota");
    // Below the finance panel the user list starts closed.
    click(QStringLiteral("ops-ai-management--header"));
    // A press anywhere on the row opens the user: here on its name, through the window.
    settle(300);
    QWidget *row = visible(QStringLiteral("ops-ai-user-usr_demo_0003"));
    ASSERT_NE(row, nullptr);
    auto *scroll = window->findChild<QScrollArea *>(QStringLiteral("ops-ai-panel"));
    ASSERT_NE(scroll, nullptr);
    // The press below is aimed at a point of the window, so the row has to be scrolled into view.
    // Outside the viewport the same point would hit something else or nothing.
    scroll->ensureWidgetVisible(row);
    settle(150);
    auto *name = row->findChild<QLabel *>(QStringLiteral("ops-list-item-title"));
    ASSERT_NE(name, nullptr);
    // A slow process may still be opening the list under it: the row is brought into view again
    // until it stays there.
    ASSERT_TRUE(waitUntil([&] {
        if (window->rect().contains(name->mapTo(window.get(), name->rect().center()))) {
            return true;
        }
        scroll->ensureWidgetVisible(row);
        return false;
    }));
    // Sent to the native window instead of the label, so Qt picks the widget under the point as it
    // does for a real press, and the press has to find its way from the name to the row.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, name->mapTo(window.get(), name->rect().center()));
    auto ai = container->read(opsAiControllerProvider.handle());
    // Both conditions count: the dialogs below work on the chosen user, so the test goes on only
    // when the detail is there and the selection has finished loading.
    ASSERT_TRUE(waitUntil([&] { return ai->state().detail.has_value() && !ai->state().isLoadingSelection; }));
    EXPECT_EQ(ai->state().selectedUserId, QStringLiteral("usr_demo_0003"));
    EXPECT_EQ(window->findChild<QAbstractButton *>(QStringLiteral("ops-ai-back-to-users")), nullptr)
        << "nothing in the tab clears the selection";
    shot(QStringLiteral("ops_console_ai_user_detail.png"));

    // No answer at all: every connection drops (the network layer tries a few times on its own).
    service().script({.method = QStringLiteral("POST"), .path = grants, .times = 20, .abort = true});
    click(QStringLiteral("ops-ai-grant"));
    auto *grant = visible<QDialog>(QStringLiteral("ops-ai-grant-dialog"));
    ASSERT_NE(grant, nullptr);
    // 0 lies just below the permitted range of 1 to 1,000,000, so it must be refused although the
    // reason is filled in.
    type(QStringLiteral("ops-ai-grant-amount"), QStringLiteral("0"), grant);
    type(QStringLiteral("ops-ai-grant-reason"), QStringLiteral("活动补偿"), grant);
    click(QStringLiteral("ops-ai-dialog-next"), grant);
    EXPECT_TRUE(waitUntil([&] {
        auto *error = grant->findChild<QLabel *>(QStringLiteral("ops-ai-dialog-error"));
        return error && error->isVisible() && error->text() == QStringLiteral("请选择有效岛屿，填写 1–1,000,000 次和原因。");
    })) << "an amount of 0 keeps the dialog open";
    shotOf(grant, QStringLiteral("ops_console_ai_grant_dialog_refused.png"));
    // Only the amount is typed again. The reason entered before the refusal has to be still in its
    // field for this second attempt to pass.
    type(QStringLiteral("ops-ai-grant-amount"), QStringLiteral("50"), grant);
    click(QStringLiteral("ops-ai-dialog-next"), grant);
    auto *confirm = visible<QDialog>(QStringLiteral("ops-ai-confirm-dialog"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(confirm->findChild<QLabel *>(QStringLiteral("ops-confirm-message"))->text().startsWith(
        QStringLiteral("当前周期额度追加预览（按当前读取结果估算）：")));
    shotOf(confirm, QStringLiteral("ops_console_ai_grant_preview.png"));
    click(QStringLiteral("ops-confirm-accept"), confirm);
    // This pair of conditions means the attempt is over but its outcome is unknown. Waiting for
    // the pending write alone could catch the moment when the request is still running.
    ASSERT_TRUE(waitUntil([&] { return ai->state().pendingWrite && !ai->state().isWriting; }, 10000))
        << "writing " << ai->state().isWriting << " pending " << ai->state().pendingWrite.has_value() << " failure "
        << (ai->state().writeFailure ? ai->state().writeFailure->toString().toStdString() : "none") << " sent "
        << requestsTo("POST", grants).size() << " detail " << ai->state().detail.has_value();
    EXPECT_EQ(ai->state().writeFailure->kind(), ApiFailureKind::offline);
    EXPECT_NE(visible(QStringLiteral("ops-ai-pending-write")), nullptr);
    shot(QStringLiteral("ops_console_ai_write_pending.png"));
    EXPECT_FALSE(visible<QAbstractButton>(QStringLiteral("ops-ai-grant"))->isEnabled()) << "no new write while pending";
    // The client's own attempts have used up part of the 20 scripted drops. Their number is not
    // fixed, so the loop below sends the rest: after 3 attempts it would send 17. Otherwise the
    // retry could be dropped as well.
    const nlohmann::json dropped = requestsTo("POST", grants);
    ASSERT_FALSE(dropped.empty());
    EXPECT_TRUE(service().world()["ops"]["ai"]["users"]["usr_demo_0003"]["grants"].empty());
    // The network is back: the scripted drops are used up by the service's own callers.
    for (int i = int(dropped.size()); i < 20; ++i)
        (void)service().send("POST", grants, "{}", {{"Content-Type", "application/json"}}, 2000);

    click(QStringLiteral("ops-ai-retry-write"));
    EXPECT_TRUE(waitUntil([&] { return ai->state().notice == QStringLiteral("额度操作已保存。") && !ai->state().isWriting; },
                          10000));
    nlohmann::json sent = nlohmann::json::array();
    for (const nlohmann::json &request : requestsTo("POST", grants)) {
        // The filler requests sent by the test carry no authorization header, so this leaves only
        // what the client sent.
        if (request["headers"].contains("authorization"))
            sent.push_back(request["body"]);
    }
    // At least one dropped attempt and the retry. The exact number depends on how often the
    // network layer repeats a request, so only the lower limit is checked.
    ASSERT_GE(sent.size(), 2u);
    for (const nlohmann::json &body : sent)
        EXPECT_EQ(body, sent[0]) << "re-sent unchanged, under the same operation id";
    // The record is a copy taken at this moment, which is why it is read again after the limits
    // change.
    nlohmann::json record = service().world()["ops"]["ai"]["users"]["usr_demo_0003"];
    EXPECT_EQ(record["grants"].size(), 1u) << "the service holds the grant once";
    EXPECT_EQ(record["changes"].size(), 1u);

    // A limits change answered by a server failure after it was applied is confirmed from the history.
    service().script({.method = QStringLiteral("PATCH"), .path = limits, .status = 503,
                      .body = nlohmann::json{{"code", "SERVICE_UNAVAILABLE"}, {"message", "down"}}, .passThrough = true});
    click(QStringLiteral("ops-ai-edit-limits"));
    auto *limitsDialog = visible<QDialog>(QStringLiteral("ops-ai-limits-dialog"));
    ASSERT_NE(limitsDialog, nullptr);
    type(QStringLiteral("ops-ai-monthly-limit"), QStringLiteral("40"), limitsDialog);
    type(QStringLiteral("ops-ai-limit-reason"), QStringLiteral("活动期间上调"), limitsDialog);
    click(QStringLiteral("ops-ai-dialog-next"), limitsDialog);
    confirm = visible<QDialog>(QStringLiteral("ops-ai-confirm-dialog"));
    ASSERT_NE(confirm, nullptr);
    click(QStringLiteral("ops-confirm-accept"), confirm);
    ASSERT_TRUE(waitUntil([&] { return ai->state().pendingWrite && !ai->state().isWriting; }, 10000));
    // An answer did arrive this time, so the kind is server and not offline. A server failure
    // still leaves the write pending, because it does not tell whether the change was applied.
    EXPECT_EQ(ai->state().writeFailure->kind(), ApiFailureKind::server);
    click(QStringLiteral("ops-ai-check-write"));
    EXPECT_TRUE(waitUntil(
        [&] { return !ai->state().pendingWrite && ai->state().notice == QStringLiteral("已从额度操作记录确认保存。"); },
        10000));
    EXPECT_EQ(requestsTo("PATCH", limits).size(), 1u) << "confirmed without sending it again";
    record = service().world()["ops"]["ai"]["users"]["usr_demo_0003"];
    // One change from the grant and one from the limits. A third would mean that a write had been
    // applied twice.
    EXPECT_EQ(record["changes"].size(), 2u);
    EXPECT_EQ(record["policy"]["wholeMonthlyLimit"], 40);
    shot(QStringLiteral("ops_console_ai_write_confirmed.png"));
}

} // namespace
