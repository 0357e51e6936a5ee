// The console's operations modules in the whole client against the local service. The agent: the
// run summary and incidents as each role sees them, an acknowledgement behind its reason dialog
// confirmed by a fresh read, report exports through the save dialog, a refused status read, and
// polling that stops when another position is chosen. The topology: three lanes with a selected
// node's links and details, cards in a narrow window, resource meters, a stale snapshot and a
// refused read. Screenshots at a wide and a narrow window.

#include "ops_modules_fixture.h"

#include "features/ops/admin_ui/ops_navigation.h"
#include "features/ops/presentation/ops_agent/agent_incident_detail.h"
#include "features/ops/presentation/topology/topology_graph.h"
#include "features/ops/presentation/topology/topology_panel.h"
#include "features/ops/presentation/topology/topology_workspace.h"
#include "features/ops/topology/presentation/views/topology_layout.h"
#include "shared/json/json_parse.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>

namespace {

using vantrel::test::OpsModulesServiceTest;
using vantrel::test::waitUntil;

// The stages build on one another in a single client: the incident opened from the list is the one
// refreshed, acknowledged and exported, and leaving the position comes last because it stops the
// polling. Reordering them changes what the request counts and the agent state hold at each check.
TEST_F(OpsModulesServiceTest, ASuperAdminReadsTheAgentAcknowledgesAnIncidentAndExportsItsReport)
{
    OpsConsolePage *page = openConsole("vantrel-admin-token");
    ASSERT_NE(page, nullptr) << location().toStdString();
    // The agent is at position 13 in this role's navigation; the auditor's test reaches the same
    // tab at 11. openAgent() returns the tab even if the four reads it waits for do not land in 10
    // s, so a missing read shows up in the expectations below and not in the null check.
    OpsAgentTab *tab = openAgent(page, 13);
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(agent()->state().active);
    EXPECT_EQ(labelText(QStringLiteral("agent-status-health")), QStringLiteral("Agent 正常"));
    EXPECT_TRUE(labelText(QStringLiteral("agent-status-wait")).contains(QStringLiteral("近 24 小时新鲜样本覆盖率不足 90%")));
    EXPECT_TRUE(labelText(QStringLiteral("agent-incidents-summary")).startsWith(QStringLiteral("已载入 50 ·")))
        << labelText(QStringLiteral("agent-incidents-summary")).toStdString();
    const nlohmann::json listed = requestsTo("GET", QStringLiteral("/ops/agent/incidents"));
    // back() on an empty JSON array is undefined, so the emptiness check has to stop the test
    // before the latest request is looked at.
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.back()["query"]["limit"], "50");
    shot(QStringLiteral("ops_agent_admin_summary.png"));

    // More pages up to the end of the list.
    click(QStringLiteral("agent-incidents-more"));
    // The summary above counted 50 loaded incidents, so 64 means that one click appended the
    // remaining 14 and kept the first page.
    EXPECT_TRUE(waitUntil([&] { return agent()->state().incidents.data && agent()->state().incidents.data->items.size() == 64; }));

    click(QStringLiteral("agent-incident-inc_001"));
    // The incident and its report are separate pieces of state and may land in either order. Both
    // are needed from here on: later checks dereference incident.data and report.data without
    // testing them again.
    ASSERT_TRUE(waitUntil([&] { return agent()->state().incident.data && agent()->state().report.data; }));
    auto *markdown = visible<QLabel>(QStringLiteral("agent-report-markdown"));
    ASSERT_NE(markdown, nullptr);
    EXPECT_TRUE(markdown->text().startsWith(QStringLiteral("# API 就绪检查连续失败")));
    // Plain text keeps the "# " of the heading visible, as the check above expects. With QLabel's
    // default automatic format, report text that looks like HTML would be rendered as rich text.
    EXPECT_EQ(markdown->textFormat(), Qt::PlainText);

    // A refresh that brings the same incident keeps its cards: the open evidence and the text the
    // operator selected stay.
    auto *evidence = visible<QAbstractButton>(QStringLiteral("agent-incident-evidence-toggle"));
    ASSERT_NE(evidence, nullptr);
    // An open toggle and a selection of eight characters are state that lives in the widgets
    // alone, so cards built anew during the refresh would lose both.
    QTest::mouseClick(evidence, Qt::LeftButton);
    markdown->setSelection(0, 8);
    // Opening the incident has already read this path, so the count is taken before the click.
    // Without it the wait below could end at once, on loading flags that are still false because
    // the refresh has not begun.
    const std::size_t detailReads = requestsTo("GET", QStringLiteral("/ops/agent/incidents/inc_001")).size();
    click(QStringLiteral("agent-refresh"));
    EXPECT_TRUE(waitUntil([&] {
        return requestsTo("GET", QStringLiteral("/ops/agent/incidents/inc_001")).size() > detailReads
               && !agent()->state().incident.loading && !agent()->state().report.loading;
    }));
    // A rebuild of the cards could follow the landed reads a little later; the pause gives it time
    // to happen, so that the checks below do not pass too early.
    settle(200);
    // Pointers are compared, not contents: a new button with the same name and look would still
    // mean that the card was replaced.
    EXPECT_EQ(visible<QAbstractButton>(QStringLiteral("agent-incident-evidence-toggle")), evidence);
    EXPECT_TRUE(evidence->isChecked());
    EXPECT_EQ(visible<QLabel>(QStringLiteral("agent-report-markdown")), markdown);
    EXPECT_EQ(markdown->selectedText().size(), 8);

    // The reason dialog: blanks keep 确认 disabled; the reason goes out trimmed, keeping the line
    // break inside it, and the field grows to three lines.
    click(QStringLiteral("agent-incident-ack"));
    QDialog *dialog = reasonDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("确认事故"));
    auto *field = dialog->findChild<QPlainTextEdit *>(QStringLiteral("agent-reason-field"));
    auto *confirm = dialog->findChild<QAbstractButton *>(QStringLiteral("agent-reason-confirm"));
    ASSERT_TRUE(field && confirm);
    // typeInto() sends the line feed as the Enter key, so the field holds a space, a line break
    // and a space: not empty, yet nothing that counts as a reason.
    typeInto(field, QStringLiteral(" \n "));
    EXPECT_FALSE(confirm->isEnabled());
    // The blanks took up two lines. The field is cleared first so that the height measured next is
    // that of a single line.
    field->clear();
    const int oneLine = field->height();
    // Four lines with a space at the very end: one line more than the field shows, and one
    // character that trimming has to remove. The Chinese characters arrive as input method
    // commits, the line feeds as key presses.
    typeInto(field, QStringLiteral("已通知值班\n已回滚\n观察中\n第四行 "));
    EXPECT_TRUE(confirm->isEnabled());
    // One line is the baseline, so three visible lines are two line spacings more; a field that
    // followed all four lines would have grown by three.
    EXPECT_EQ(field->height() - oneLine, 2 * field->fontMetrics().lineSpacing()) << "three lines shown, then it scrolls";
    dialog->grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/ops_agent_reason_dialog.png"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return agent()->state().writeMessage == AgentTexts::writeDone; }, 10000));
    // The incident's state is compared below without a wait of its own, so the end of writing has
    // to include the read that follows the acknowledgement, not just the answer to the POST.
    EXPECT_TRUE(waitUntil([&] { return !agent()->state().writing; }, 10000));
    const nlohmann::json acks = requestsTo("POST", QStringLiteral("/ops/agent/incidents/inc_001/ack"));
    ASSERT_EQ(acks.size(), 1u);
    // Compared with the typed text, the final space is gone and the three line breaks are kept.
    EXPECT_EQ(acks.back()["body"], (nlohmann::json{{"reason", "已通知值班\n已回滚\n观察中\n第四行"}}));
    EXPECT_EQ(agent()->state().incident.data->state, QStringLiteral("recovering")) << "confirmed by a fresh read";
    shot(QStringLiteral("ops_agent_admin_acknowledged.png"));

    // Both exports through the save dialog, then a cancelled one.
    QTemporaryDir folder;
    const QString jsonPath = folder.filePath(QStringLiteral("report.json"));
    QFile old(jsonPath);
    // The target exists before the export, which is why answerSaveDialog() turns off the overwrite
    // question: otherwise accept() would leave the dialog waiting for an answer.
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older, longer file that the export replaces whole");
    old.close();
    click(QStringLiteral("agent-report-json"));
    answerSaveDialog(jsonPath);
    EXPECT_TRUE(waitUntil([&] { return labelText(QStringLiteral("agent-export-notice")) == QStringLiteral("报告已导出"); }));
    QFile written(jsonPath);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    // Parsing the whole file also checks the replacement: old text left before or after the report
    // would not be valid JSON.
    const Json exported = parseJson(bytes.toStdString());
    EXPECT_EQ(exported["schemaVersion"], 1);
    EXPECT_EQ(exported["incident"]["id"], "inc_001");
    EXPECT_TRUE(bytes.contains("\n  \"incident\": {"));
    EXPECT_TRUE(bytes.contains("API 就绪检查连续失败"));
    const QString mdPath = folder.filePath(QStringLiteral("report.md"));
    click(QStringLiteral("agent-report-md"));
    answerSaveDialog(mdPath);
    // The notice may still show the success text of the JSON export, so it cannot tell when this
    // one is done. The path is new in the folder, so the file's existence can.
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(mdPath); }));
    QFile md(mdPath);
    ASSERT_TRUE(md.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(md.readAll()), agent()->state().report.data->markdown);
    shot(QStringLiteral("ops_agent_admin_exported.png"));

    // Another position stops the polling; coming back starts it again with a fresh read.
    select(page, OpsPosition::overview);
    EXPECT_TRUE(waitUntil([&] { return !agent()->state().active; }));
    // Counted once the controller is inactive, so that the exact increase by one expected below
    // belongs to coming back and not to a poll from before.
    const std::size_t reads = requestsTo("GET", QStringLiteral("/ops/agent/status")).size();
    select(page, 13);
    EXPECT_TRUE(waitUntil([&] { return agent()->state().active; }));
    EXPECT_TRUE(waitUntil([&] { return requestsTo("GET", QStringLiteral("/ops/agent/status")).size() == reads + 1; }));
}

TEST_F(OpsModulesServiceTest, AnAuditorReadsAndExportsOnlyAndARefusedReadClearsItsCardInANarrowWindow)
{
    // Scripted before the client starts, so the tab's first status read meets the refusal. The
    // refresh at the end of the test expects data without the script being withdrawn, so it counts
    // on the refusal being used up by then.
    service().script(QStringLiteral("GET"), QStringLiteral("/ops/agent/status"), 403,
                     nlohmann::json{{"error", {{"code", "OPS_ACCESS_REQUIRED"}, {"message", "no"}}}});
    OpsConsolePage *page = openConsole("vantrel-auditor-token", QSize(900, 800));
    ASSERT_NE(page, nullptr) << location().toStdString();
    // openAgent() does not fit here: it waits for status data, which a refused read does not
    // bring, and would spend its full 10 s.
    select(page, 11);
    ASSERT_NE(visible<OpsAgentTab>(QStringLiteral("ops-agent-tab")), nullptr);
    EXPECT_TRUE(waitUntil([&] { return agent()->state().status.failure.has_value(); }, 10000));
    EXPECT_EQ(labelText(QStringLiteral("agent-status-card-failure")), AgentTexts::readFailure);
    // A refused status read leaves the other cards alone: the incidents still arrive, and the rest
    // of the test works from them.
    EXPECT_TRUE(waitUntil([&] { return agent()->state().incidents.data.has_value(); }, 10000));
    EXPECT_EQ(labelText(QStringLiteral("agent-auditor-notice")), QStringLiteral("只读审计员：可查看和导出报告。"));
    click(QStringLiteral("agent-incident-inc_002"));
    ASSERT_TRUE(waitUntil([&] { return agent()->state().report.data.has_value(); }));
    // The absence of a widget cannot be waited for, so the pause gives the incident's buttons time
    // to appear before they are looked for.
    settle(200);
    // findChild() also returns hidden widgets, so a null result means that the auditor's page has
    // no such button at all, not merely one out of sight.
    EXPECT_EQ(window->findChild<QAbstractButton *>(QStringLiteral("agent-incident-ack")), nullptr);
    EXPECT_EQ(window->findChild<QAbstractButton *>(QStringLiteral("agent-policy-save")), nullptr);
    EXPECT_EQ(window->findChild<QAbstractButton *>(QStringLiteral("agent-maintenance-end")), nullptr);
    shot(QStringLiteral("ops_agent_auditor_narrow.png"));
    click(QStringLiteral("agent-report-md"));
    QFileDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = window->findChild<QFileDialog *>()) != nullptr && dialog->isVisible(); }));
    // Rejecting is what the dialog's cancel button does; the notice has to report it as a
    // cancellation, not as a failed export.
    dialog->reject();
    EXPECT_TRUE(waitUntil([&] { return labelText(QStringLiteral("agent-export-notice")) == QStringLiteral("已取消导出"); }));
    // The next read succeeds: the card shows data again.
    click(QStringLiteral("agent-refresh"));
    EXPECT_TRUE(waitUntil([&] { return agent()->state().status.data.has_value(); }, 10000));
}

// The window's width drives this test: cards at 1280, lanes at 1440, then exact panel and
// workspace widths for the places of the details. The sections opened on the way must survive the
// rebuild that selecting a node causes.
TEST_F(OpsModulesServiceTest, TheTopologyDrawsThreeLanesAndASelectedNodeShowsItsLinksAndDetails)
{
    OpsConsolePage *page = openConsole("vantrel-operator-token");
    ASSERT_NE(page, nullptr) << location().toStdString();
    select(page, OpsPosition::topology);
    ASSERT_TRUE(waitUntil([&] { return topology()->snapshot().has_value(); }, 10000));
    EXPECT_TRUE(topology()->active());
    auto *graph = visible<TopologyGraph>(QStringLiteral("topology-graph"));
    ASSERT_NE(graph, nullptr);
    // Beside the console's navigation a 1280 window leaves the graph under 1000 px: cards. A wider
    // window draws the lanes.
    EXPECT_LT(graph->width(), TopologyLayout::cardsBelowWidth);
    EXPECT_TRUE(graph->usesCards()) << graph->width();
    window->resize(1440, 860);
    // Both conditions are waited for together, since the graph can have its new width before it
    // has switched from cards to lanes.
    EXPECT_TRUE(waitUntil([&] { return graph->width() >= TopologyLayout::cardsBelowWidth && !graph->usesCards(); }))
        << graph->width();
    settle(150);
    auto *overall = visible(QStringLiteral("topology-overall"));
    ASSERT_NE(overall, nullptr);
    // Searched inside the overall badge, because labelText() would take a shown label of this name
    // from anywhere in the window.
    EXPECT_EQ(overall->findChild<QLabel *>(QStringLiteral("topology-status-text"))->text(), QStringLiteral("部分异常"));
    EXPECT_EQ(labelText(QStringLiteral("topology-lanes-line")),
              QStringLiteral("入口 → 家庭核心 → 外部能力 · 点选节点突出关联 · 虚线为未验证连接"));
    EXPECT_NE(visible(QStringLiteral("topology-select-hint")), nullptr);
    EXPECT_EQ(labelText(QStringLiteral("topology-incidents-heading")), QStringLiteral("业务与运行事件 · 2"));
    // The resources, the legend and the incidents are collapsed at first. The stale caddy sample
    // is not near its limit, whatever its figures.
    EXPECT_EQ(labelText(QStringLiteral("topology-resources-high-text")),
              QStringLiteral("占用接近上限：API、PostgreSQL、Worker。查看CPU配额与内存限额。"));
    auto *resources = visible<QAbstractButton>(QStringLiteral("topology-resources-section-toggle"));
    auto *legend = visible<QAbstractButton>(QStringLiteral("topology-legend-toggle"));
    auto *incident = visible<QAbstractButton>(QStringLiteral("topology-incident-0-toggle"));
    ASSERT_TRUE(resources && legend && incident);
    // Looked up with findChild() because the widget exists while its section is closed; visible()
    // would wait for it to show and then return null.
    EXPECT_FALSE(window->findChild<QWidget *>(QStringLiteral("topology-resource-worker"))->isVisible());
    EXPECT_FALSE(window->findChild<QWidget *>(QStringLiteral("topology-legend-badges"))->isVisible());
    QTest::mouseClick(resources, Qt::LeftButton);
    // The resources and the first incident are opened and the legend is left closed, so the checks
    // after the rebuild cover sections in both states.
    QTest::mouseClick(incident, Qt::LeftButton);
    auto *worker = visible(QStringLiteral("topology-resource-worker"));
    ASSERT_NE(worker, nullptr);
    // The figure is shown as it is, past 100% and not capped, with the quota of 1.0 vCPU in the
    // label checked next.
    EXPECT_EQ(worker->findChild<QLabel *>(QStringLiteral("topology-meter-cpu-value"))->text(), QStringLiteral("190.0%"));
    EXPECT_TRUE(worker->findChild<QLabel *>(QStringLiteral("topology-resource-checked"))->text().contains(QStringLiteral("CPU限额 1.0 vCPU")));
    auto *caddy = visible(QStringLiteral("topology-resource-caddy"));
    ASSERT_NE(caddy, nullptr);
    EXPECT_NE(caddy->findChild<QLabel *>(QStringLiteral("topology-resource-expired")), nullptr);
    // The first five characters are the two of the status, a space, the dot and a space; what
    // follows is left out of the comparison.
    EXPECT_EQ(labelText(QStringLiteral("topology-incident-0-subtitle")).left(5), QStringLiteral("异常 · "));
    shot(QStringLiteral("ops_topology_lanes_wide.png"));

    // The next rebuild keeps the sections as the operator left them.
    TopologyNodeCard *api = graph->card(QStringLiteral("api"));
    ASSERT_NE(api, nullptr);
    QTest::mouseClick(api, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return topology()->selectedNodeId() == QStringLiteral("api"); }));
    settle(150);
    // The toggles, and the graph below, are looked up again by name, because the rebuild may have
    // replaced the widgets and the earlier pointers may no longer be valid.
    EXPECT_TRUE(visible<QAbstractButton>(QStringLiteral("topology-resources-section-toggle"))->isChecked());
    EXPECT_TRUE(visible<QAbstractButton>(QStringLiteral("topology-incident-0-toggle"))->isChecked());
    EXPECT_FALSE(visible<QAbstractButton>(QStringLiteral("topology-legend-toggle"))->isChecked());
    graph = visible<TopologyGraph>(QStringLiteral("topology-graph"));
    ASSERT_NE(graph, nullptr);
    ASSERT_TRUE(waitUntil([&] { return graph->card(QStringLiteral("supabase")) != nullptr; }));
    // Selecting a node marks the cards it shares a link with. Checking web as well shows that the
    // mark is not simply put on each card.
    EXPECT_TRUE(graph->card(QStringLiteral("supabase"))->isRelated()) << "api links to supabase";
    EXPECT_FALSE(graph->card(QStringLiteral("web"))->isRelated());
    EXPECT_EQ(labelText(QStringLiteral("topology-details-title")), QStringLiteral("Vantrel API · 观测详情"));
    shot(QStringLiteral("ops_topology_api_selected_wide.png"));

    // The selected node's details show once, wherever the width puts them: under its card while
    // the graph lists cards (also when the panel itself is just over 1000 px), under the graph,
    // and beside it in a 330 × 610 scrolling box from a 1480 px workspace.
    auto *panel = visible<TopologyPanel>(QStringLiteral("topology-panel"));
    ASSERT_NE(panel, nullptr);
    // The window is wider than the measured widget, so its width is corrected by the difference:
    // with the window at 1440 and the panel at 1100, a wanted 1020 gives 1440 + 1020 - 1100 =
    // 1360. The surroundings may change width too, hence up to four rounds; the result says
    // whether the exact width was reached.
    const auto resizeSo = [&](const std::function<int()> &measured, int wanted) {
        for (int attempt = 0; attempt < 4 && measured() != wanted; ++attempt) {
            window->resize(window->width() + wanted - measured(), window->height());
            settle(200);
        }
        return measured() == wanted;
    };
    // Counts the shown widgets, not the existing ones, so that details kept hidden in another
    // place do not matter while a second visible copy does.
    const auto detailsShown = [&] {
        int shown = 0;
        for (QWidget *details : window->findChildren<QWidget *>(QStringLiteral("topology-details")))
            shown += details->isVisible() ? 1 : 0;
        return shown;
    };
    // The panel is just wide enough for lanes but the graph inside it is narrower, and it is the
    // graph's own width that decides.
    ASSERT_TRUE(resizeSo([&] { return panel->width(); }, 1020));
    EXPECT_TRUE(panel->graph()->usesCards()) << panel->graph()->width();
    EXPECT_EQ(detailsShown(), 1);
    struct Case {
        int workspace;
        TopologyWorkspace::Details details;
    };
    // The two widths are neighbours on either side of the switch: 1479 still puts the details
    // below, and 1480 itself already puts them beside.
    for (const Case &c : {Case{1479, TopologyWorkspace::Details::below}, Case{1480, TopologyWorkspace::Details::beside}}) {
        ASSERT_TRUE(resizeSo([&] { return panel->workspace()->width(); }, c.workspace));
        EXPECT_EQ(panel->workspace()->details(), c.details) << c.workspace;
        EXPECT_EQ(detailsShown(), 1) << c.workspace;
    }
    auto *box = visible(QStringLiteral("topology-details-box"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->size(), QSize(330, 610));
    shot(QStringLiteral("ops_topology_details_beside.png"));

    // Another position stops the polling.
    select(page, OpsPosition::overview);
    EXPECT_TRUE(waitUntil([&] { return !topology()->active(); }));
}

// Three answers follow one another for the same read: an old snapshot, a server failure that keeps
// it, and a refusal that discards it. The order matters, since the failure needs a snapshot to
// keep and the refusal one to drop.
TEST_F(OpsModulesServiceTest, ANarrowWindowShowsCardsAndStaleOrRefusedSnapshotsSayWhy)
{
    // A snapshot two minutes old, then a refused read.
    nlohmann::json old = nlohmann::json::parse(R"({"schemaVersion":1,"generatedAt":"2026-03-01T08:00:00Z","status":"down",
      "nodes":[{"id":"api","label":"Vantrel API","zone":"home","status":"down","probeScope":"process","checkedAt":"2026-03-01T08:00:00Z"},
               {"id":"postgres","label":"PostgreSQL","zone":"home","status":"healthy","probeScope":"dependency","checkedAt":"2026-03-01T08:00:00Z"},
               {"id":"redis","label":"Redis","zone":"home","status":"healthy","probeScope":"dependency","checkedAt":"2026-03-01T08:00:00Z"}],
      "links":[{"id":"l1","from":"api","to":"postgres","evidence":"measured","status":"healthy","checkedAt":"2026-03-01T08:00:00Z"}],
      "incidents":[]})");
    // The snapshot itself says "down", so the 未知 expected below can come only from its age and not
    // from the verdict it carries.
    service().script(QStringLiteral("GET"), QStringLiteral("/ops/topology"), 200, nlohmann::json{{"data", old}});
    OpsConsolePage *page = openConsole("vantrel-admin-token", QSize(900, 800));
    ASSERT_NE(page, nullptr) << location().toStdString();
    select(page, OpsPosition::topology);
    ASSERT_TRUE(waitUntil([&] { return topology()->snapshot().has_value(); }, 10000));
    auto *graph = visible<TopologyGraph>(QStringLiteral("topology-graph"));
    ASSERT_NE(graph, nullptr);
    EXPECT_TRUE(graph->usesCards());
    EXPECT_TRUE(topology()->stale());
    EXPECT_NE(visible(QStringLiteral("topology-stale")), nullptr);
    EXPECT_EQ(visible(QStringLiteral("topology-overall"))->findChild<QLabel *>(QStringLiteral("topology-status-text"))->text(),
              QStringLiteral("未知")) << "a stale snapshot's verdict is not trusted";
    QTest::mouseClick(graph->card(QStringLiteral("postgres")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return topology()->selectedNodeId() == QStringLiteral("postgres"); }));
    EXPECT_NE(visible(QStringLiteral("topology-details")), nullptr) << "details below the selected card";
    shot(QStringLiteral("ops_topology_cards_narrow.png"));

    // A server failure keeps the graph under the history and no-connection notices.
    service().script(QStringLiteral("GET"), QStringLiteral("/ops/topology"), 500,
                     nlohmann::json{{"error", {{"code", "INTERNAL"}, {"message", "boom"}}}});
    click(QStringLiteral("topology-refresh"));
    EXPECT_TRUE(waitUntil([&] { return topology()->message() == TopologyController::failureMessage; }, 10000));
    settle(150);
    EXPECT_EQ(labelText(QStringLiteral("topology-message-text")), TopologyController::failureMessage);
    // The icon's name is read from a property, since a painted picture is hard to compare. It
    // tells a failed connection from the lock of a refusal further down.
    EXPECT_EQ(visible(QStringLiteral("topology-message-icon"))->property("opsIcon").toInt(), int(OpsIconName::wifiOff));
    EXPECT_NE(visible(QStringLiteral("topology-stale")), nullptr);
    EXPECT_NE(visible<TopologyGraph>(QStringLiteral("topology-graph")), nullptr);

    service().script(QStringLiteral("GET"), QStringLiteral("/ops/topology"), 403,
                     nlohmann::json{{"error", {{"code", "OPS_ACCESS_REQUIRED"}, {"message", "no"}}}}, nlohmann::json::object(), 0, 0);
    click(QStringLiteral("topology-refresh"));
    EXPECT_TRUE(waitUntil([&] { return topology()->accessRevoked(); }, 10000));
    // Unlike after the server failure, the last snapshot goes too: someone without access must not
    // keep looking at data read earlier, so the empty text takes the graph's place.
    EXPECT_FALSE(topology()->snapshot().has_value());
    EXPECT_EQ(labelText(QStringLiteral("topology-message-text")), TopologyController::accessMessage);
    EXPECT_EQ(visible(QStringLiteral("topology-message-icon"))->property("opsIcon").toInt(), int(OpsIconName::lock));
    EXPECT_EQ(labelText(QStringLiteral("topology-empty")), QStringLiteral("需要有效的 Ops 权限"));
    // Refresh stays usable after a refusal, so an operator whose access returns can read again
    // from the same page.
    EXPECT_TRUE(visible<QAbstractButton>(QStringLiteral("topology-refresh"))->isEnabled());
    shot(QStringLiteral("ops_topology_access_refused_narrow.png"));
}

} // namespace

