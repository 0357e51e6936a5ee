/*
 * Builds the cards for the selected incident and its report and runs the user's actions on them.
 * apply remakes both cards from the controller's state and the view's own silence hours, export
 * flag and notice, so whatever must outlast a rebuild lives in a member and not in a widget. The
 * buttons start coroutines that can outlive the view: these hold the controller by shared_ptr,
 * watch the view through a QPointer and compare the incident and owner epoch captured before the
 * wait.
 */
#include "features/ops/presentation/ops_agent/agent_incident_detail.h"

#include "base/async/outcome.h"
#include "design/theme/vantrel_theme.h"
#include "features/ops/ops_agent/agent_controller.h"
#include "features/ops/presentation/ops_agent/agent_views.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_shared_views.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AgentIncidentDetail::AgentIncidentDetail(std::shared_ptr<AgentController> controller, AgentReportPathChooser choosePath,
                                         QWidget *parent)
    : QWidget(parent), _controller(std::move(controller)), _choosePath(std::move(choosePath))
{
    setObjectName(QStringLiteral("agent-incident-detail"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(12);
    apply();
}

void AgentIncidentDetail::apply()
{
    agentReplaceCard(_layout, _incidentCard, incidentCard(this));
    agentReplaceCard(_layout, _reportCard, reportCard(this));
}

QWidget *AgentIncidentDetail::incidentCard(QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    const AgentState &state = _controller->state();
    const AgentSection<AgentIncident> &section = state.incident;
    QList<QWidget *> children;
    // Data is tested apart from loading and failure, so an incident the state still holds stays
    // visible while the card also reports either of those.
    if (section.data) {
        const AgentIncident &incident = *section.data;
        children << agentSelectable(incident.title + u'\n' + incident.id + u'\n' + incident.service + QStringLiteral(" · ")
                                        + incident.severity + QStringLiteral(" · ") + incident.state,
                                    parent);
        children << opsText(QStringLiteral("首次发现：") + agentTime(incident.firstSeenAt) + QStringLiteral("\n最后发现：")
                                + agentTime(incident.lastSeenAt) + QStringLiteral("\n恢复：") + agentTime(incident.recoveredAt),
                            theme->textTheme.bodyMedium, parent);
        // The optional has three outcomes: unset reads 未知, otherwise its value picks 是 or 否. The
        // emptiness test has to come first, because dereferencing an empty optional is undefined.
        const QString development = !incident.requiresDevelopment ? QStringLiteral("未知")
                                    : *incident.requiresDevelopment ? QStringLiteral("是")
                                                                    : QStringLiteral("否");
        children << opsText(QStringLiteral("需要开发处理：") + development + QStringLiteral(" · 报告：") + incident.reportState,
                            theme->textTheme.bodyMedium, parent);
        // With 3 evidence entries and 2 actions the heading reads "证据 3 / 操作 2", and the list
        // holds the evidence first, then the actions.
        children << agentCollapsible(QStringLiteral("证据 ") + QString::number(incident.evidence.size())
                                         + QStringLiteral(" / 操作 ") + QString::number(incident.actions.size()),
                                     incident.evidence + incident.actions, QStringLiteral("agent-incident-evidence"),
                                     parent);
        if (_controller->canOperate()) {
            // Both writes need an active controller and no write in progress. The hours choice
            // below only needs the latter, so it can still be changed while inactive.
            const bool enabled = state.active && !state.writing;
            QPushButton *ack = opsButton(QStringLiteral("确认事故"), OpsButtonKind::outlined, std::nullopt, parent);
            ack->setObjectName(QStringLiteral("agent-incident-ack"));
            ack->setEnabled(enabled);
            QComboBox *hours = opsChoice(parent);
            hours->setObjectName(QStringLiteral("agent-incident-silence-hours"));
            for (const int h : {1, 4, 24})
                hours->addItem(QString::number(h) + QStringLiteral(" 小时"), h);
            // Each apply makes a new combo box, so the choice is restored from the member. That
            // member starts at 1 and is only ever set from this box's own item data, so findData
            // has a matching entry.
            hours->setCurrentIndex(hours->findData(_silenceHours));
            hours->setEnabled(!state.writing);
            QPushButton *silence = opsButton(QStringLiteral("静默通知"), OpsButtonKind::outlined, std::nullopt, parent);
            silence->setObjectName(QStringLiteral("agent-incident-silence"));
            silence->setEnabled(enabled);
            // The task is started and not awaited: a QCoro task runs at once up to its first
            // suspension and carries on after the returned object is dropped.
            connect(ack, &QPushButton::clicked, this, [this] { (void)operate(false); });
            connect(silence, &QPushButton::clicked, this, [this] { (void)operate(true); });
            connect(hours, &QComboBox::activated, this, [this, hours](int index) {
                _silenceHours = hours->itemData(index).toInt();
            });
            children << opsWrapRow({ack, hours, silence}, 8, parent);
        }
    }
    return agentCard(QStringLiteral("事故详情"), children, section.loading, section.failure,
                     QStringLiteral("agent-incident-card"), parent);
}

QWidget *AgentIncidentDetail::reportCard(QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    const AgentSection<AgentReport> &section = _controller->state().report;
    QList<QWidget *> children;
    if (section.data) {
        const AgentReport &report = *section.data;
        QPushButton *json = opsButton(QStringLiteral("下载 JSON"), OpsButtonKind::outlined, std::nullopt, parent);
        json->setObjectName(QStringLiteral("agent-report-json"));
        QPushButton *markdown = opsButton(QStringLiteral("下载 Markdown"), OpsButtonKind::outlined, std::nullopt, parent);
        markdown->setObjectName(QStringLiteral("agent-report-md"));
        // Either export disables both buttons, in line with the single _exporting flag that
        // exportReport checks.
        json->setEnabled(!_exporting);
        markdown->setEnabled(!_exporting);
        connect(json, &QPushButton::clicked, this, [this] { (void)exportReport(QStringLiteral("json")); });
        connect(markdown, &QPushButton::clicked, this, [this] { (void)exportReport(QStringLiteral("md")); });
        children << opsWrapRow({json, markdown}, 8, parent);
        if (_exportNotice)
            children << agentNotice(*_exportNotice, parent, QStringLiteral("agent-export-notice"));
        // A report may exist before its analysis; the downloads and the Markdown text are shown
        // either way.
        if (!report.analysis) {
            children << opsText(QStringLiteral("分析尚未生成"), theme->textTheme.bodyMedium, parent);
        } else {
            const AgentAnalysis &analysis = *report.analysis;
            children << opsText(QStringLiteral("事实 ") + QString::number(analysis.facts.size()) + QStringLiteral(" · 假设 ")
                                    + QString::number(analysis.hypotheses.size()) + QStringLiteral(" · 未知项 ")
                                    + QString::number(analysis.unknowns.size()),
                                theme->textTheme.bodyMedium, parent);
            // The handoff text is added as one last entry and is not part of the counts above: 2
            // facts, 1 hypothesis and 1 unknown give a list of five.
            children << agentCollapsible(QStringLiteral("分析与开发交接"),
                                         analysis.facts + analysis.hypotheses + analysis.unknowns
                                             + QStringList{analysis.developerHandoff},
                                         QStringLiteral("agent-report-analysis"), parent);
        }
        QWidget *markdownText = agentSelectable(report.markdown, parent);
        markdownText->setObjectName(QStringLiteral("agent-report-markdown"));
        markdownText->setContentsMargins(0, 8, 0, 0);
        children << markdownText;
    }
    return agentCard(QStringLiteral("事故报告"), children, section.loading, section.failure,
                     QStringLiteral("agent-report-card"), parent);
}

// Copies what the action depends on before the dialog opens, since the state can move on while the
// user types. The hours in the title are the same copy that is sent, so a dialog titled "静默 4 小时"
// silences for 4 even if the choice changes meanwhile.
QCoro::Task<void> AgentIncidentDetail::operate(bool silence)
{
    const std::shared_ptr<AgentController> controller = _controller;
    const std::optional<QString> incident = controller->state().selectedIncidentId;
    const qint64 epoch = controller->state().ownerEpoch;
    const int hours = _silenceHours;
    const QString title = silence ? QStringLiteral("静默 ") + QString::number(hours) + QStringLiteral(" 小时")
                                  : QStringLiteral("确认事故");
    const QPointer<AgentIncidentDetail> self(this);
    const std::optional<QString> reason = co_await agentReason(this, title);
    // No reason means the dialog gave no answer, and nothing is written. A changed incident or
    // epoch also ends here, so a reason typed for one incident is not applied to another. From
    // here on only locals are used, so the view may go away during the write.
    if (!self || !reason || controller->state().selectedIncidentId != incident || controller->state().ownerEpoch != epoch)
        co_return;
    if (silence)
        co_await controller->silence(hours, *reason);
    else
        co_await controller->acknowledge(*reason);
}

// The format is taken by value because a reference parameter could dangle once the coroutine
// suspends.
QCoro::Task<void> AgentIncidentDetail::exportReport(QString format)
{
    const std::shared_ptr<AgentController> controller = _controller;
    // A copy, so the saved content and the choice of file text do not depend on what a later poll
    // puts into the state.
    const std::optional<AgentReport> report = controller->state().report.data;
    if (!report || _exporting)
        co_return;
    const std::optional<QString> incident = controller->state().selectedIncidentId;
    const qint64 epoch = controller->state().ownerEpoch;
    // Set before the first suspension, so a second click finds the flag and returns. The apply
    // below then shows the buttons disabled and the previous notice gone.
    _exporting = true;
    _exportNotice.reset();
    apply();
    const QPointer<AgentIncidentDetail> self(this);
    const std::function<bool()> isCurrent = [self, controller, incident, epoch] {
        return self && controller->state().ownerEpoch == epoch && controller->state().selectedIncidentId == incident;
    };
    // Anything other than "json" takes the Markdown text.
    const QString content = format == u"json" ? report->toJsonText() : report->markdown;
    const AgentReportPathChooser choosePath = _choosePath;
    QCoro::Task<bool> saving = saveAgentReport(content, format, isCurrent, choosePath);
    // The result is collected as an outcome, so a failed save still reaches the reset of
    // _exporting below instead of leaving the buttons disabled.
    const auto outcome = co_await async::attempt(std::move(saving));
    if (!self)
        co_return;
    // The notice belongs to the exported incident, so it is skipped once another is selected.
    // Failure is checked before value() is read; a value of false means the user cancelled.
    if (controller->state().selectedIncidentId == incident) {
        if (outcome.failed())
            _exportNotice = QStringLiteral("导出失败，请重试。");
        else
            _exportNotice = outcome.value() ? QStringLiteral("报告已导出") : QStringLiteral("已取消导出");
    }
    // Reset before apply, which reads the flag when it makes the new buttons.
    _exporting = false;
    apply();
}
