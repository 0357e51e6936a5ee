/*
 * Shows the agent console as one scrolling column and keeps it in step with a controller that can
 * be swapped at run time. The controller's changed signal leads to scheduleRebuild, which folds a
 * burst into one deferred rebuild. rebuild replaces the contents of the slots outright, but keeps
 * the incident detail and the policy panel as long as their identity is unchanged and only calls
 * apply on them, so their own state lasts across polls.
 */
#include "features/ops/presentation/ops_agent/agent_panel.h"

#include "design/theme/vantrel_theme.h"
#include "features/ops/ops_agent/agent_controller.h"
#include "features/ops/presentation/ops_agent/agent_incident_detail.h"
#include "features/ops/presentation/ops_agent/agent_maintenance_panel.h"
#include "features/ops/presentation/ops_agent/agent_policy_panel.h"
#include "features/ops/ops_agent/agent_readiness.h"
#include "features/ops/ops_agent/agent_texts.h"
#include "features/ops/presentation/ops_agent/agent_views.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_icons.h"
#include "features/ops/presentation/views/ops_shared_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Returns widgets that already have a parent but no place in a layout; the caller passes them to
// agentCard, which also gets the section's loading and failure.
QList<QWidget *> statusChildren(const AgentController &controller, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    const AgentSection<AgentStatus> &section = controller.state().status;
    QList<QWidget *> children;
    if (!section.data) {
        // The placeholder is only for a section that was never read: while loading or after a
        // failure the card is told so separately, and the list stays empty.
        if (!section.loading && !section.failure)
            children << opsText(QStringLiteral("尚未读取状态"), theme->textTheme.bodyMedium, parent);
        return children;
    }
    const AgentStatus &status = *section.data;
    QLabel *health = opsText(status.healthy ? QStringLiteral("Agent 正常") : QStringLiteral("Agent 不健康 · 状态需人工核对"),
                             theme->textTheme.titleMedium, parent);
    health->setObjectName(QStringLiteral("agent-status-health"));
    children << health;
    QStringList lines{QStringLiteral("模式：") + status.mode + QStringLiteral(" · 服务端时间：") + agentTime(status.serverTime),
                      QStringLiteral("观察开始：") + agentTime(status.observationStartedAt),
                      QStringLiteral("自动模式最早可用：") + agentTime(status.automaticEligibleAt)};
    children << opsText(lines.join(u'\n'), theme->textTheme.bodyMedium, parent);
    children << opsText(agentObservationSummary(status.observation), theme->textTheme.bodyMedium, parent);
    // The reasons are listed only while automatic mode cannot be enabled, and they are worked out
    // from the same status the card shows.
    if (!controller.canEnableAutomatic()) {
        QLabel *wait = opsText(QStringLiteral("自动模式等待原因：") + agentAutomaticWaitReasons(&status).join(QStringLiteral("；")),
                               theme->textTheme.bodyMedium, parent);
        wait->setObjectName(QStringLiteral("agent-status-wait"));
        children << wait;
    }
    const AgentBudget &ai = status.ai;
    const QString cloud = QStringLiteral("云端：") + agentConfiguredWord(status.cloud.configured) + QStringLiteral("\n最后成功：")
                          + agentTime(status.cloud.lastSuccessAt);
    const QString notifications = agentNotificationSummary(status.notifications) + QStringLiteral("\n待发送 ")
                                  + agentCount(status.notifications.pending) + QStringLiteral(" · 失败 ")
                                  + agentCount(status.notifications.failed);
    // Only the key source "shared_generation" has wording of its own; any other value reads as
    // unknown instead of being shown raw.
    const QString budget =
        QStringLiteral("AI：") + agentConfiguredWord(ai.configured) + u'\n' + ai.provider + QStringLiteral(" / ") + ai.model
        + QStringLiteral("\n密钥来源：")
        + (ai.keySource == u"shared_generation" ? QStringLiteral("复用现有 DeepSeek 造景密钥") : QStringLiteral("密钥来源未知"))
        + QStringLiteral("\n凭据状态：") + agentCredentialWord(ai.credentialState) + QStringLiteral("\n月预算 ¥")
        + agentMoney(ai.limit) + QStringLiteral(" · 已用 ¥") + agentMoney(ai.spent) + QStringLiteral(" · 预留 ¥")
        + agentMoney(ai.reserved) + QStringLiteral("\n事故分析单独记账；复用造景密钥与 DeepSeek 账户余额。");
    QList<QWidget *> blocks;
    // Each block asks for at least 220 pixels. Three of them with two gaps of 16 need 692 on one
    // row, and a narrower panel has to wrap them.
    for (const QString &text : {cloud, notifications, budget}) {
        QLabel *block = opsText(text, theme->textTheme.bodySmall, parent);
        block->setMinimumWidth(220);
        blocks << block;
    }
    children << opsWrapRow(blocks, 16, parent);
    return children;
}

// Lists the loaded incidents as buttons that select them, followed by the cap notice or the button
// for the next page. Without data it returns nothing, and the card shows only its loading or
// failure state.
QList<QWidget *> incidentChildren(const std::shared_ptr<AgentController> &controller, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    const AgentSection<AgentIncidents> &section = controller->state().incidents;
    QList<QWidget *> children;
    if (!section.data)
        return children;
    const QList<AgentIncident> &items = section.data->items;
    // Counts cover the loaded items and not everything on the server. An incident in a state other
    // than the three named here appears only in the total, so the three numbers can add up to less
    // than it.
    const auto count = [&](const char *state) {
        return QString::number(std::count_if(items.begin(), items.end(),
                                             [state](const AgentIncident &i) { return i.state == QLatin1String(state); }));
    };
    QLabel *summary = opsText(QStringLiteral("已载入 ") + QString::number(items.size()) + QStringLiteral(" · 未解决 ")
                                  + count("open") + QStringLiteral(" · 恢复中 ") + count("recovering")
                                  + QStringLiteral(" · 已解决 ") + count("resolved"),
                              theme->textTheme.bodyMedium, parent);
    summary->setObjectName(QStringLiteral("agent-incidents-summary"));
    children << summary;
    if (items.isEmpty())
        children << opsText(QStringLiteral("当前列表没有事故"), theme->textTheme.bodyMedium, parent);
    // Shared by the handlers below: a row that outlives the controller then does nothing when
    // clicked.
    const std::weak_ptr<AgentController> weak = controller;
    for (const AgentIncident &incident : items) {
        QPushButton *row = opsButton(incident.title + u'\n' + incident.severity + QStringLiteral(" · ") + incident.state
                                         + QStringLiteral(" · ") + incident.service + QStringLiteral("\n更新：")
                                         + agentTime(incident.lastSeenAt),
                                     OpsButtonKind::outlined, std::nullopt, parent);
        row->setObjectName(QStringLiteral("agent-incident-") + incident.id);
        // Appended to the button's existing style instead of replacing it, so the look from
        // opsButton stays and only alignment and padding are overridden.
        row->setStyleSheet(row->styleSheet() + QStringLiteral("QPushButton { text-align: left; padding: 8px 12px; }"));
        // The id is copied, because the incident belongs to a list that a refresh may replace
        // before the click.
        QObject::connect(row, &QPushButton::clicked, row, [weak, id = incident.id] {
            if (const auto held = weak.lock())
                (void)held->select(id);
        });
        children << row;
    }
    // The cap is tested before the cursor: once the list is full, no further page is offered even
    // if the server has sent a cursor for one.
    if (items.size() >= AgentIncidents::maximumItems) {
        children << opsText(QStringLiteral("已达到本页 200 条上限；刷新可查看最新事故。"), theme->textTheme.bodyMedium, parent);
    } else if (section.data->nextCursor) {
        QPushButton *more = opsButton(QStringLiteral("加载更多事故"), OpsButtonKind::outlined, OpsIconName::expandMore, parent);
        more->setObjectName(QStringLiteral("agent-incidents-more"));
        // Disabled while the section loads, so a second click does not ask for the same page
        // again.
        more->setEnabled(!section.loading);
        QObject::connect(more, &QPushButton::clicked, more, [weak] {
            if (const auto held = weak.lock())
                (void)held->moreIncidents();
        });
        children << more;
    }
    return children;
}

} // namespace

AgentPanel::AgentPanel(std::shared_ptr<AgentController> controller, AgentReportPathChooser choosePath, QWidget *parent)
    : QWidget(parent), _choosePath(std::move(choosePath))
{
    setObjectName(QStringLiteral("agent-panel"));
    const auto theme = VantrelTheme::of(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _scroll = new OpsScrollPanel(QStringLiteral("agent-panel-scroll"), this);
    layout->addWidget(_scroll);
    // One column for the panel's life: only the slots' contents change, so a field being edited
    // (the budget, the silence hours) keeps its focus across polls.
    QWidget *column = opsColumn(this, 12);
    // The cast relies on opsColumn giving its widget a QVBoxLayout; a different layout there would
    // make it invalid.
    auto *columnLayout = static_cast<QVBoxLayout *>(column->layout());
    auto *header = new QWidget(column);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->addWidget(opsText(QStringLiteral("事故与运维"), theme->textTheme.headlineSmall, header, 1));
    headerLayout->addStretch(1);
    _refresh = opsButton(QStringLiteral("刷新核对"), OpsButtonKind::outlined, OpsIconName::refresh, header);
    _refresh->setObjectName(QStringLiteral("agent-refresh"));
    // The controller is read at click time, so the button follows a swap without being
    // reconnected. The local copy keeps it alive through the call, and a null one is skipped.
    connect(_refresh, &QPushButton::clicked, this, [this] {
        if (const auto held = _controller)
            (void)held->refresh();
    });
    headerLayout->addWidget(_refresh);
    columnLayout->addWidget(header);
    columnLayout->addWidget(opsText(QStringLiteral("当前页在前台时每 15 秒刷新。确认与静默不执行服务修复。"),
                                    theme->textTheme.bodyMedium, column));
    _message = slot(columnLayout);
    _status = slot(columnLayout);
    _incidents = slot(columnLayout);
    // The detail and the policy get plain holders instead of slots, because their widgets are kept
    // between rebuilds while a slot's content is replaced each time.
    auto *detailHolder = new QWidget(column);
    _detailHolder = new QVBoxLayout(detailHolder);
    _detailHolder->setContentsMargins(0, 0, 0, 0);
    columnLayout->addWidget(detailHolder);
    _maintenance = slot(columnLayout);
    auto *policyHolder = new QWidget(column);
    _policyHolder = new QVBoxLayout(policyHolder);
    _policyHolder->setContentsMargins(0, 0, 0, 0);
    columnLayout->addWidget(policyHolder);
    _auditor = slot(columnLayout);
    columnLayout->addSpacing(24);
    columnLayout->addStretch(1);
    _scroll->setColumn(column);
    // Comes last because it runs rebuild, which needs the scroll column, the slots and both
    // holders. A null controller equals the initial member, so the call returns early and the
    // panel starts with empty slots.
    setController(std::move(controller));
}

AgentPanel::~AgentPanel() = default;

// Adds an empty holder to the end of the column, so the order of these calls in the constructor is
// the order on screen. The holder stays for good and only its content changes.
AgentPanel::Slot AgentPanel::slot(QVBoxLayout *column)
{
    auto *holder = new QWidget(column->parentWidget());
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(holder);
    return Slot{layout, nullptr};
}

// Passing null empties the slot: a widget of height 0 takes the place of the old content, so the
// slot always has something to replace next time. Content is built under the column and moved to
// the holder here before it enters the holder's layout.
void AgentPanel::fill(Slot &slot, QWidget *content)
{
    if (!content) {
        content = new QWidget(slot.layout->parentWidget());
        content->setFixedHeight(0);
    }
    content->setParent(slot.layout->parentWidget());
    agentReplaceCard(slot.layout, slot.content, content);
}

void AgentPanel::setController(std::shared_ptr<AgentController> controller)
{
    if (controller == _controller)
        return;
    // The old connection goes before the member changes, so a controller that has been replaced
    // can no longer schedule rebuilds. One already queued simply reads whichever controller is
    // current when it runs.
    disconnect(_changed);
    _controller = std::move(controller);
    if (_controller)
        _changed = connect(_controller.get(), &AgentController::changed, this, [this] { scheduleRebuild(); });
    // Runs directly instead of being queued, so the panel already shows the new controller's state
    // when this returns.
    rebuild();
}

void AgentPanel::scheduleRebuild()
{
    if (_rebuildQueued)
        return;
    _rebuildQueued = true;
    // A rebuild replaces the very buttons whose clicks can lead to the changed signal, so it waits
    // for the event loop instead of running inside their handlers.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared first, so a change signalled during the rebuild queues another one.
            _rebuildQueued = false;
            rebuild();
        },
        Qt::QueuedConnection);
}

void AgentPanel::rebuild()
{
    if (!_controller)
        return;
    const AgentState &state = _controller->state();
    QWidget *parent = _scroll->column();
    _refresh->setEnabled(state.active);
    fill(_message, state.writeMessage ? agentNotice(*state.writeMessage, parent, QStringLiteral("agent-write-message"))
                                      : nullptr);
    fill(_status, agentCard(QStringLiteral("运行摘要"), statusChildren(*_controller, parent), state.status.loading,
                            state.status.failure, QStringLiteral("agent-status-card"), parent));
    fill(_incidents, agentCard(QStringLiteral("事故"), incidentChildren(_controller, parent), state.incidents.loading,
                               state.incidents.failure, QStringLiteral("agent-incidents-card"), parent));
    // The key joins epoch and incident, so epoch 7 with incident "a1" gives "7:a1". A change in
    // either part makes a new detail, and no selection gives an empty key.
    const QString identity = state.selectedIncidentId
                                 ? QString::number(state.ownerEpoch) + u':' + *state.selectedIncidentId
                                 : QString();
    if (identity != _detailIdentity || !state.selectedIncidentId) {
        if (_detail) {
            // Hidden at once because deleteLater waits for the event loop, and the old view would
            // otherwise show beside the new one. The pointer is cleared for the same reason: it
            // stays set until the deletion, and the apply below would reach the old view.
            _detail->hide();
            _detail->deleteLater();
            _detail = nullptr;
        }
        _detailIdentity = identity;
        if (state.selectedIncidentId) {
            _detail = new AgentIncidentDetail(_controller, _choosePath, _detailHolder->parentWidget());
            _detailHolder->addWidget(_detail);
        }
    }
    if (_detail)
        _detail->apply();
    fill(_maintenance, agentMaintenancePanel(_controller, parent));
    // Keyed by the epoch alone, so selecting another incident leaves the policy panel and any edit
    // in it untouched, while a new owner gets a fresh one.
    if (!_policy || _policyIdentity != state.ownerEpoch) {
        if (_policy) {
            _policy->hide();
            _policy->deleteLater();
        }
        _policy = new AgentPolicyPanel(_controller, _policyHolder->parentWidget());
        _policyIdentity = state.ownerEpoch;
        _policyHolder->addWidget(_policy);
    }
    _policy->apply();
    fill(_auditor, state.role == u"AUDITOR" ? agentNotice(QStringLiteral("只读审计员：可查看和导出报告。"), parent,
                                                           QStringLiteral("agent-auditor-notice"))
                                             : nullptr);
}

// Null while no incident is selected. Callers should not keep the pointer, since a later rebuild
// may replace the view.
AgentIncidentDetail *AgentPanel::incidentDetail() const
{
    return _detail.data();
}
