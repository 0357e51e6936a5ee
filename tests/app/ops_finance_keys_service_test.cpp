// AI finance, the AI provider keys and the maintenance-window form in the whole client against
// the local service. Finance: one read when the AI usage position is shown, the balances,
// summaries, unpriced warning, charts and the paged, searchable ranking whose tap opens the user;
// a new window reads again with its bounds; a refused read clears the dashboard. Keys: the masked
// slots, a replacement behind the editor (trimmed, sent once with a fresh operation id and the
// seen revision, the scope as one path segment), a toggle behind its confirmation, an unconfirmed
// write that is not re-sent, and no entry for an operator. Maintenance: the form's checks and the
// body it sends. Screenshots at a wide and a narrow window.

#include "ops_modules_fixture.h"

#include "features/ops/ai_finance/ai_finance_controller.h"
#include "features/ops/ai_finance/ai_finance_providers.h"
#include "features/ops/controllers/ops_ai_controller.h"
#include "features/ops/ops_providers.h"
#include "features/ops/ops_agent/agent_texts.h"
#include "features/ops/ops_keys/ops_keys_controller.h"
#include "features/ops/ops_keys/ops_keys_providers.h"
#include "features/ops/presentation/ai_finance/ai_finance_panel.h"
#include "features/ops/presentation/ai_finance/finance_charts.h"
#include "features/ops/presentation/ai_finance/finance_dashboard.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QRegularExpression>

namespace {

using vantrel::test::OpsModulesServiceTest;
using vantrel::test::waitUntil;

// Drives the client's admin console through real widgets and judges each step by three views of
// it: the state held by the controllers, the labels on screen and the request log of the local
// service. A test opens the console with a token and a window size, selects a position, waits for
// controller state, then checks widgets and recorded requests. The log runs on through a test, so
// the expected counts are totals that depend on the order of the steps. Waits poll a condition
// until a limit; a settle instead gives something unwanted time to appear before its absence is
// checked.
class OpsFinanceKeysServiceTest : public OpsModulesServiceTest {
protected:
    // Read from the container on each call rather than kept, so a polled condition looks at the
    // controller the container hands out at that moment.
    std::shared_ptr<AiFinanceController> finance() { return container->read(aiFinanceControllerProvider.handle()); }
    std::shared_ptr<OpsKeysController> keys() { return container->read(opsKeysControllerProvider.handle()); }

    // Polls the top-level widgets until a visible dialog carries the object name, and returns null
    // when the wait runs out, so callers assert on the result. The visibility test matters when a
    // name is used twice, as with the two toggle confirmations of the keys test: a closed dialog
    // still waiting for deletion is not picked up.
    QDialog *dialogNamed(const QString &name)
    {
        QDialog *found = nullptr;
        waitUntil([&] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (auto *d = qobject_cast<QDialog *>(top); d && d->isVisible() && d->objectName() == name)
                    found = d;
            }
            return found != nullptr;
        });
        return found;
    }

    // Counts the user buttons under the ranking by name prefix. The search field's name has the
    // same prefix, but it is a line edit and not a button, so the type keeps it out of the count.
    // Returns -1 when no ranking is visible, which keeps a missing ranking apart from one with no
    // cards.
    qsizetype rankedCards()
    {
        auto *ranking = visible(QStringLiteral("finance-ranking"));
        return ranking ? ranking->findChildren<QAbstractButton *>(QRegularExpression(QStringLiteral("^finance-user-"))).size() : -1;
    }
};

// The steps build on each other: the count of finance reads goes from 0 to 1 on first showing,
// stays at 1 after a change of position and reaches 2 with the new window. Moving a step changes
// the counts expected after it.
TEST_F(OpsFinanceKeysServiceTest, TheAiUsagePositionShowsFinanceAndARankedUserOpensInIt)
{
    OpsConsolePage *page = openConsole("vantrel-admin-token", QSize(1440, 900));
    ASSERT_NE(page, nullptr) << location().toStdString();
    // Leaves time for a premature request to reach the service; checking at once would pass even
    // if one were on its way.
    settle(300);
    EXPECT_TRUE(requestsTo("GET", QStringLiteral("/ops/ai/finance")).empty()) << "not shown: no request";
    select(page, OpsPosition::aiUsage);
    ASSERT_TRUE(waitUntil([&] { return finance()->state().data.has_value(); }, 10000));
    const nlohmann::json reads = requestsTo("GET", QStringLiteral("/ops/ai/finance"));
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_TRUE(reads[0]["query"].empty()) << "everything recorded: no bounds";
    auto *dashboard = visible<FinanceDashboard>(QStringLiteral("finance-dashboard"));
    ASSERT_NE(dashboard, nullptr);
    EXPECT_EQ(labelText(QStringLiteral("finance-balance-total")).isEmpty(), false);
    EXPECT_EQ(visible<QLabel>(QStringLiteral("finance-balance-problem"))->text(), QStringLiteral("余额认证失败"));
    EXPECT_EQ(labelText(QStringLiteral("finance-summary-total-value")), QStringLiteral("¥31.2500 – ¥34.5000"));
    EXPECT_EQ(labelText(QStringLiteral("finance-summary-system-value")), QStringLiteral("¥3.7500"));
    EXPECT_EQ(labelText(QStringLiteral("finance-unknown-calls")), QStringLiteral("12 次缺少完整Token或未定价，未计入金额小计。"));
    EXPECT_NE(visible(QStringLiteral("finance-purpose-BACKFILL")), nullptr);
    // The purpose code stays in the object name, while the row's first label shows the general
    // text for "other" instead of the raw code.
    EXPECT_EQ(visible(QStringLiteral("finance-purpose-BACKFILL"))->findChildren<QLabel *>().first()->text(), QStringLiteral("其他"));
    // The first page holds 20 cards and the button below reports 25 left, so the service's data
    // ranks 45 users. One tap then gives 40.
    EXPECT_EQ(rankedCards(), 20);
    auto *more = visible<QAbstractButton>(QStringLiteral("finance-ranking-more"));
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more->text(), QStringLiteral("继续显示（剩余 25 位）"));
    auto *charts = dashboard->findChild<FinanceChartsRow *>();
    ASSERT_NE(charts, nullptr);
    // Compared with the row's own threshold and not with a fixed true, because the row's width is
    // what remains of the window beside the rest of the page. The width is printed on failure.
    EXPECT_EQ(charts->sideBySide(), charts->width() >= FinanceChartsRow::sideBySideFrom) << charts->width();
    shot(QStringLiteral("ops_ai_finance_wide.png"));
    shotOf(dashboard, QStringLiteral("ops_ai_finance_dashboard_wide.png"));

    QTest::mouseClick(more, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return rankedCards() == 40; }));
    auto *search = dashboard->findChild<QLineEdit *>(QStringLiteral("finance-user-search"));
    ASSERT_NE(search, nullptr);
    typeInto(search, QStringLiteral("SEED"));
    // A search goes back to the first page: the ranking had grown to 40 cards and must return to
    // 20. The text is typed in capitals, while the id tapped further down is in lower case and
    // must still be listed under this search.
    EXPECT_TRUE(waitUntil([&] { return rankedCards() == 20 && dashboard->shown() == 20; }));

    // Another position and back: the loaded document is not read again.
    select(page, OpsPosition::overview);
    select(page, OpsPosition::aiUsage);
    // Time for an unwanted second read to show up before the count is checked.
    settle(300);
    EXPECT_EQ(requestsTo("GET", QStringLiteral("/ops/ai/finance")).size(), 1u);
    EXPECT_EQ(search->text(), QStringLiteral("SEED")) << "the dashboard and its search survive";

    // A tap on a ranked user opens that user in the AI usage panel.
    auto *first = visible<QAbstractButton>(QStringLiteral("finance-user-usr_seed_01"));
    ASSERT_NE(first, nullptr);
    QTest::mouseClick(first, Qt::LeftButton);
    auto ai = container->read(opsAiControllerProvider.handle());
    EXPECT_TRUE(waitUntil([&] { return ai->state().selectedUserId == QStringLiteral("usr_seed_01"); }, 10000));

    // A new window drops the dashboard and reads with its bounds.
    auto *window7 = visible<QComboBox>(QStringLiteral("ops-ai-window"));
    ASSERT_NE(window7, nullptr);
    // The selection is changed only once the box accepts input, as it would be for a user; the tap
    // just before has set other work going in the same panel.
    ASSERT_TRUE(waitUntil([&] { return window7->isEnabled(); }, 10000));
    const int row = window7->findText(QStringLiteral("最近 7 天"));
    window7->setCurrentIndex(row);
    // QComboBox emits activated only when a user picks an entry, not when setCurrentIndex is
    // called, so the signal is raised by hand to stand in for the pick.
    emit window7->activated(row);
    // Waiting for the second request comes before waiting for data, since the data of the first
    // read could otherwise satisfy the next wait at once.
    EXPECT_TRUE(waitUntil([&] { return requestsTo("GET", QStringLiteral("/ops/ai/finance")).size() == 2; }, 10000));
    const nlohmann::json windowed = requestsTo("GET", QStringLiteral("/ops/ai/finance")).back();
    EXPECT_TRUE(windowed["query"].contains("from") && windowed["query"].contains("to")) << windowed.dump();
    ASSERT_TRUE(waitUntil([&] { return finance()->state().data.has_value(); }, 10000));
    auto *fresh = visible<FinanceDashboard>(QStringLiteral("finance-dashboard"));
    ASSERT_NE(fresh, nullptr);
    // The counterpart of the check after the change of position: there the search text had to
    // survive, here it must be gone.
    EXPECT_TRUE(fresh->query().isEmpty()) << "a new window starts a new dashboard";

    // A narrow window stacks the charts; a refused refresh clears the dashboard.
    window->resize(1000, 800);
    settle(300);
    // Looked up again after the resize instead of trusting the earlier pointer, which is only good
    // as long as that widget lives.
    fresh = visible<FinanceDashboard>(QStringLiteral("finance-dashboard"));
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->findChild<FinanceChartsRow *>()->sideBySide());
    shot(QStringLiteral("ops_ai_finance_narrow.png"));
    // The refusal is scripted before the click, so the refresh is what meets it. Data from the
    // windowed read is loaded at this point, which gives the later check that it is cleared its
    // meaning.
    service().script(QStringLiteral("GET"), QStringLiteral("/ops/ai/finance"), 403,
                     nlohmann::json{{"error", {{"code", "OPS_ACCESS_REQUIRED"}, {"message", "no"}}}});
    click(QStringLiteral("finance-refresh"));
    EXPECT_TRUE(waitUntil([&] { return finance()->state().error == AiFinanceController::accessMessage; }, 10000));
    EXPECT_FALSE(finance()->state().data.has_value());
    // Widgets follow the controller state on later turns of the event loop, and a deferred
    // deletion also needs such a turn before the dashboard is really gone.
    settle(200);
    EXPECT_EQ(labelText(QStringLiteral("finance-error")), AiFinanceController::accessMessage);
    // Searches the whole window without asking for visibility, so a dashboard that was merely
    // hidden would fail here.
    EXPECT_EQ(window->findChild<FinanceDashboard *>(), nullptr);
}

// Three writes follow one another on three slots: a replacement, a completed toggle and a toggle
// whose answer is lost. Each must be finished before the next starts, because the later checks
// count requests and compare operation ids with the earlier ones.
TEST_F(OpsFinanceKeysServiceTest, ASuperAdminReplacesAndTogglesKeysAndAnUnconfirmedWriteIsNotResent)
{
    OpsConsolePage *page = openConsole("vantrel-admin-token", QSize(1440, 900));
    ASSERT_NE(page, nullptr) << location().toStdString();
    select(page, OpsPosition::aiKeys);
    ASSERT_TRUE(waitUntil([&] { return keys()->state().catalog.has_value(); }, 10000));
    settle(200);
    auto *generation = visible(QStringLiteral("ops-key-slot-generation"));
    ASSERT_NE(generation, nullptr);
    EXPECT_EQ(generation->findChild<QLabel *>(QStringLiteral("ops-key-masked"))->text(), QStringLiteral("sk-••••••••3f9a"));
    EXPECT_EQ(generation->findChild<QLabel *>(QStringLiteral("ops-key-version"))->text(),
              QStringLiteral("DeepSeek · 版本 3 · 后台加密配置 · 当前已生效"));
    // The displayed time keeps all six fractional digits; rounding to milliseconds would lose the
    // last three.
    EXPECT_TRUE(generation->findChild<QLabel *>(QStringLiteral("ops-key-updated"))->text().endsWith(QStringLiteral(".123456")));
    // This scope contains a space, which makes it the slot that shows whether the path is encoded
    // properly. It is also the unconfigured one.
    auto *repair = visible(QStringLiteral("ops-key-slot-repair probe"));
    ASSERT_NE(repair, nullptr);
    EXPECT_EQ(repair->findChild<QLabel *>(QStringLiteral("ops-key-masked"))->text(), QStringLiteral("未配置"));
    // With no key stored there is nothing to switch on or off, so the toggle is disabled, and the
    // label for the last update is left out altogether rather than shown empty.
    EXPECT_FALSE(repair->findChild<QAbstractButton *>(QStringLiteral("ops-key-toggle"))->isEnabled());
    EXPECT_EQ(repair->findChild<QLabel *>(QStringLiteral("ops-key-updated")), nullptr);
    EXPECT_TRUE(labelText(QStringLiteral("ops-keys-storage")).endsWith(QStringLiteral("加密存储就绪")));
    shot(QStringLiteral("ops_ai_keys_wide.png"));

    // A replacement of the unconfigured slot: a short key is refused, the typed one goes out
    // trimmed, once, under its one-segment path.
    click(QStringLiteral("ops-key-replace"), repair);
    QDialog *editor = dialogNamed(QStringLiteral("ops-key-editor"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("更换修复探针 Key"));
    auto *keyEdit = editor->findChild<QLineEdit *>(QStringLiteral("ops-key-input"));
    auto *reason = editor->findChild<QLineEdit *>(QStringLiteral("ops-key-reason"));
    ASSERT_TRUE(keyEdit && reason);
    EXPECT_EQ(keyEdit->echoMode(), QLineEdit::Password);
    // Without its surrounding spaces this key has 14 characters and is refused; the one typed
    // later has 20 and is accepted.
    typeInto(keyEdit, QStringLiteral("  sk-live-012345 "));
    // The reason is filled in before the first save. The error text names both key and reason, so
    // with a valid reason the refusal can only come from the key.
    typeInto(reason, QStringLiteral("启用修复"));
    click(QStringLiteral("ops-key-editor-save"), editor);
    EXPECT_EQ(visible<QLabel>(QStringLiteral("ops-key-editor-error"), editor)->text(), QStringLiteral("请输入有效Key和变更原因"));
    // Emptied first, so that nothing of the refused key can end up in the one that is sent.
    keyEdit->clear();
    typeInto(keyEdit, QStringLiteral("  sk-live-0123456789ab  "));
    shotOf(editor, QStringLiteral("ops_ai_key_editor.png"));
    click(QStringLiteral("ops-key-editor-save"), editor);
    // The message alone is not enough: the controller must also be idle, so that the requests are
    // read after the operation has ended.
    EXPECT_TRUE(waitUntil([&] { return keys()->state().message == OpsKeysController::saved && !keys()->state().busy; }, 10000));
    nlohmann::json puts = service().requests();
    nlohmann::json writes = nlohmann::json::array();
    // Filters the whole log by method instead of asking for one path. A stray write to another
    // path would therefore also break the count of one, and the path can be examined as it was
    // sent.
    for (const auto &entry : puts) {
        if (entry.value("method", "") == "PUT")
            writes.push_back(entry);
    }
    ASSERT_EQ(writes.size(), 1u);
    // Decoding gives the expected path for an encoded space and for a raw one alike, so the next
    // check on the undecoded text is needed as well.
    EXPECT_EQ(QUrl::fromPercentEncoding(QByteArray::fromStdString(writes[0]["path"].get<std::string>())),
              QStringLiteral("/ops/ai/keys/repair probe"));
    EXPECT_FALSE(QString::fromStdString(writes[0]["path"].get<std::string>()).contains(u' ')) << "percent-encoded";
    // A reference into the writes array, used again further down to compare operation ids; the
    // array must stay unchanged until then.
    const nlohmann::json &body = writes[0]["body"];
    EXPECT_EQ(body["apiKey"], "sk-live-0123456789ab");
    EXPECT_EQ(body["reason"], "启用修复");
    EXPECT_EQ(body["enabled"], true);
    // A slot that was never configured is written against revision 0.
    EXPECT_EQ(body["expectedRevision"], 0);
    // The pattern accepts a lower-case version 4 UUID: the third group starts with 4 and the
    // fourth with 8, 9, a or b.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(QString::fromStdString(body["operationId"].get<std::string>()))
                    .hasMatch());
    ASSERT_TRUE(waitUntil([&] {
        // The slot is looked up on each poll, as the refreshed catalogue may bring new widgets,
        // and a moment without a visible slot counts as not ready. The mask ends in 89ab, the last
        // four characters of the key just sent, so the text comes from the new catalogue.
        auto *slot = visible(QStringLiteral("ops-key-slot-repair probe"));
        return slot && slot->findChild<QLabel *>(QStringLiteral("ops-key-masked"))->text() == QStringLiteral("sk-••••••••89ab");
    }));
    EXPECT_EQ(labelText(QStringLiteral("ops-keys-message")), OpsKeysController::saved) << "kept above the refreshed catalogue";

    // Re-enabling the evaluation slot behind its confirmation.
    click(QStringLiteral("ops-key-toggle"), visible(QStringLiteral("ops-key-slot-evaluation")));
    QDialog *confirm = dialogNamed(QStringLiteral("ops-key-toggle-dialog"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->windowTitle(), QStringLiteral("启用评估？"));
    click(QStringLiteral("ops-confirm-accept"), confirm);
    EXPECT_TRUE(waitUntil([&] { return requestsTo("PUT", QStringLiteral("/ops/ai/keys/evaluation")).size() == 1; }, 10000));
    // A toggle carries a fixed reason and no key field at all, so switching a slot cannot be taken
    // for a replacement of its key.
    const nlohmann::json toggle = requestsTo("PUT", QStringLiteral("/ops/ai/keys/evaluation"))[0]["body"];
    EXPECT_EQ(toggle["enabled"], true);
    EXPECT_EQ(toggle["reason"], "管理员重新启用");
    EXPECT_FALSE(toggle.contains("apiKey"));
    // Each separate action gets its own operation id; only repeats of the same write may share
    // one.
    EXPECT_NE(toggle["operationId"], body["operationId"]);

    // The connection drops after the service applied the write, as often as the HTTP stack tries
    // (it re-sends the same bytes on a closed connection by itself): the client makes no new write,
    // says the outcome is unconfirmed and reads the catalogue once.
    EXPECT_TRUE(waitUntil([&] { return !keys()->state().busy; }, 10000));
    vantrel::test::ScriptedAnswer dropped;
    dropped.method = QStringLiteral("PUT");
    dropped.path = QStringLiteral("/ops/ai/keys/generation");
    dropped.abort = true;
    // The request still reaches the service before the connection is cut. The slot's move from
    // version 3 to version 4, checked at the end, shows that the write took effect although the
    // client got no answer.
    dropped.passThrough = true;
    dropped.times = 0;
    service().script(dropped);
    // Taken before the click, so that only the reads caused by the lost answer are counted as new.
    const std::size_t catalogueReads = requestsTo("GET", QStringLiteral("/ops/ai/keys")).size();
    click(QStringLiteral("ops-key-toggle"), visible(QStringLiteral("ops-key-slot-generation")));
    confirm = dialogNamed(QStringLiteral("ops-key-toggle-dialog"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->windowTitle(), QStringLiteral("停用生成？"));
    click(QStringLiteral("ops-confirm-accept"), confirm);
    EXPECT_TRUE(waitUntil([&] { return keys()->state().message == OpsKeysController::uncertain && !keys()->state().busy; }, 15000));
    // Gives a repeated write or a second catalogue read time to appear before both are counted.
    settle(500);
    // The number of attempts is left open, since the HTTP stack may repeat one. What must hold is
    // that their bodies are equal: a new write by the client would bring a different operation id.
    const nlohmann::json attempts = requestsTo("PUT", QStringLiteral("/ops/ai/keys/generation"));
    ASSERT_FALSE(attempts.empty());
    for (const auto &attempt : attempts)
        EXPECT_EQ(attempt["body"], attempts[0]["body"]) << "one write: the same operation id and revision";
    EXPECT_EQ(requestsTo("GET", QStringLiteral("/ops/ai/keys")).size(), catalogueReads + 1);
    EXPECT_EQ(labelText(QStringLiteral("ops-keys-message")), OpsKeysController::uncertain);
    auto *after = visible(QStringLiteral("ops-key-slot-generation"));
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(after->findChild<QLabel *>(QStringLiteral("ops-key-version"))->text().contains(QStringLiteral("版本 4")))
        << "the refreshed catalogue shows the revision moved";
    shot(QStringLiteral("ops_ai_keys_unconfirmed_wide.png"));
}

// Covers the role and the narrow layout together: at this width the navigation is a dropdown, so
// the missing entry is checked in its data.
TEST_F(OpsFinanceKeysServiceTest, AnOperatorHasNoKeyEntryAndSeesFinanceInANarrowWindow)
{
    OpsConsolePage *page = openConsole("vantrel-operator-token", QSize(900, 800));
    ASSERT_NE(page, nullptr) << location().toStdString();
    auto *dropdown = page->navigation()->findChild<QComboBox *>(QStringLiteral("ops-nav-dropdown"));
    ASSERT_NE(dropdown, nullptr);
    // findData returns -1 when no entry carries the value. Searching by position and not by text
    // keeps the check independent of the wording.
    EXPECT_EQ(dropdown->findData(OpsPosition::aiKeys), -1);
    select(page, OpsPosition::aiUsage);
    ASSERT_TRUE(waitUntil([&] { return finance()->state().data.has_value(); }, 10000));
    settle(200);
    EXPECT_FALSE(visible<FinanceDashboard>(QStringLiteral("finance-dashboard"))->findChild<FinanceChartsRow *>()->sideBySide());
    shot(QStringLiteral("ops_ai_finance_operator_narrow.png"));
    EXPECT_TRUE(requestsTo("GET", QStringLiteral("/ops/ai/keys")).empty());
}

// The form is first brought into two states it must not send, no service chosen and a bad build
// number, and then corrected. The single request at the end also shows that the refused attempt
// sent nothing.
TEST_F(OpsFinanceKeysServiceTest, ASuperAdminCreatesAMaintenanceWindowThroughItsForm)
{
    OpsConsolePage *page = openConsole("vantrel-admin-token", QSize(1440, 900));
    ASSERT_NE(page, nullptr) << location().toStdString();
    ASSERT_NE(openAgent(page, 13), nullptr);
    click(QStringLiteral("agent-maintenance-open-create"));
    QDialog *dialog = dialogNamed(QStringLiteral("agent-maintenance-dialog"));
    ASSERT_NE(dialog, nullptr);
    auto *api = dialog->findChild<QAbstractButton *>(QStringLiteral("agent-maintenance-service-api"));
    auto *create = dialog->findChild<QAbstractButton *>(QStringLiteral("agent-maintenance-create"));
    ASSERT_TRUE(api && create);
    EXPECT_TRUE(api->isChecked());
    // The API service is the one ticked at the start, so this click leaves the selection empty:
    // creation is disabled and the notice appears. The same click further down ticks it again.
    QTest::mouseClick(api, Qt::LeftButton);
    EXPECT_FALSE(create->isEnabled());
    EXPECT_TRUE(dialog->findChild<QWidget *>(QStringLiteral("agent-maintenance-no-service"))->isVisible());
    QTest::mouseClick(api, Qt::LeftButton);
    // Web is ticked before backup, yet the body below lists api, backup, web, so the order sent
    // does not follow the order of clicks.
    for (const char *service : {"web", "backup"})
        QTest::mouseClick(dialog->findChild<QAbstractButton *>(QStringLiteral("agent-maintenance-service-") + QLatin1String(service)),
                          Qt::LeftButton);
    EXPECT_TRUE(dialog->findChild<QWidget *>(QStringLiteral("agent-maintenance-web"))->isVisible());
    typeInto(dialog->findChild<QLineEdit *>(QStringLiteral("agent-maintenance-release")), QStringLiteral("rel-2026.03"));
    auto *identities = dialog->findChild<QPlainTextEdit *>(QStringLiteral("agent-maintenance-identities"));
    // One identity per line, written as name=value. The second line has spaces around the equals
    // sign and at its end, and must arrive as plain backup and xyz.
    typeInto(identities, QStringLiteral("api=sha256:ab\nbackup = xyz "));
    typeInto(dialog->findChild<QLineEdit *>(QStringLiteral("agent-maintenance-web-version")), QStringLiteral("1.5.60"));
    // Zero is a well-formed number but not an accepted build number, so this tests the range and
    // not just the digits.
    typeInto(dialog->findChild<QLineEdit *>(QStringLiteral("agent-maintenance-web-build")), QStringLiteral("0"));
    typeInto(dialog->findChild<QLineEdit *>(QStringLiteral("agent-maintenance-web-source")), QString(40, u'a'));
    typeInto(dialog->findChild<QPlainTextEdit *>(QStringLiteral("agent-maintenance-reason")), QStringLiteral("发布 1.5.60\n回滚预案已备"));
    auto *duration = dialog->findChild<QComboBox *>(QStringLiteral("agent-maintenance-duration"));
    // Chosen by the entry's data, 60, which is the value expected as durationMinutes in the body.
    duration->setCurrentIndex(duration->findData(60));
    QTest::mouseClick(create, Qt::LeftButton);
    // An accepted form would have time to close here, so a dialog that is still visible means the
    // click was refused.
    settle(100);
    EXPECT_TRUE(dialog->isVisible()) << "build number 0 is refused";
    shotOf(dialog, QStringLiteral("ops_agent_maintenance_dialog_invalid.png"));
    auto *build = dialog->findChild<QLineEdit *>(QStringLiteral("agent-maintenance-web-build"));
    build->clear();
    typeInto(build, QStringLiteral("92"));
    QTest::mouseClick(create, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return requestsTo("POST", QStringLiteral("/ops/agent/maintenance")).size() == 1; }, 10000));
    const nlohmann::json sent = requestsTo("POST", QStringLiteral("/ops/agent/maintenance"))[0]["body"];
    // Both sides are dumped from parsed JSON, whose object keys nlohmann sorts by default, so the
    // order of fields does not matter while the order of services does. In the raw string, \n is a
    // JSON escape and matches the line break typed into the reason; the build number must be the
    // number 92, not text.
    EXPECT_EQ(sent.dump(), nlohmann::json::parse(R"({"releaseId":"rel-2026.03","services":["api","backup","web"],"durationMinutes":60,
        "expectedIdentities":{"api":"sha256:ab","backup":"xyz"},"expectedReleases":{"web":{"version":"1.5.60","buildNumber":92,
        "sourceIdentity":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}},"reason":"发布 1.5.60\n回滚预案已备"})").dump());
    // The outcome message and the end of writing are awaited together, so the list is examined
    // after the write itself is over.
    EXPECT_TRUE(waitUntil([&] { return agent()->state().writeMessage == AgentTexts::writeDone && !agent()->state().writing; }, 10000));
    EXPECT_TRUE(waitUntil([&] {
        const auto &windows = agent()->state().maintenance.data;
        // The list may not be loaded yet or may be empty while polling, so both are ruled out
        // before its first entry is read. The new window is expected at the head of the list.
        return windows && !windows->isEmpty() && windows->first().releaseId == QStringLiteral("rel-2026.03");
    }, 10000)) << "confirmed by a fresh read";
    shot(QStringLiteral("ops_agent_maintenance_created_wide.png"));
}

} // namespace
