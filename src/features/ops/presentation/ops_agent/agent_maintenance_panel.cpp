/*
 * Builds the maintenance card as a free function without state of its own, so each call makes a
 * fresh widget tree from the controller's current state. Buttons hold the controller weakly and
 * lock it on each click, while the coroutines they start hold it strongly until the write has
 * finished. Those coroutines remember the owner epoch and drop the dialog's answer if it has
 * changed by the time the dialog closes.
 */
#include "features/ops/presentation/ops_agent/agent_maintenance_panel.h"

#include "design/theme/vantrel_theme.h"
#include "features/ops/ops_agent/agent_controller.h"
#include "features/ops/ops_agent/agent_texts.h"
#include "features/ops/presentation/ops_agent/agent_views.h"
#include "features/ops/presentation/ops_agent/maintenance_dialog.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_shared_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>

namespace {

// Asks for the reason, then writes only when the account is still the one the dialog was
// opened for.
QCoro::Task<void> withReason(std::shared_ptr<AgentController> controller, QPointer<QWidget> context, QString title,
                             AgentMaintenance window, bool renew)
{
    // The parameters are passed by value and so live in the coroutine frame; the button and card
    // that started this may be replaced while the dialog is open.
    const qint64 epoch = controller->state().ownerEpoch;
    const std::optional<QString> reason = co_await agentReason(context, title);
    if (!reason || controller->state().ownerEpoch != epoch)
        co_return;
    // Both calls get the window as it was when its button was built, not as it may look after the
    // wait.
    if (renew)
        co_await controller->renewMaintenance(window, *reason);
    else
        co_await controller->endMaintenance(window, *reason);
}

// Opens the form, then creates only when the account is still the one it was opened for.
QCoro::Task<void> createWindow(std::shared_ptr<AgentController> controller, QPointer<QWidget> context)
{
    const qint64 epoch = controller->state().ownerEpoch;
    QCoro::Task<std::optional<Json>> asking = openMaintenanceDialog(context);
    std::optional<Json> form = co_await std::move(asking);
    // A cancelled form is an empty optional, so this test must come before the form is
    // dereferenced and moved below.
    if (!form || controller->state().ownerEpoch != epoch)
        co_return;
    QCoro::Task<void> creating = controller->createMaintenance(std::move(*form));
    co_await std::move(creating);
}

QWidget *windowBlock(const std::shared_ptr<AgentController> &controller, const AgentMaintenance &window, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    const AgentState &state = controller->state();
    QWidget *block = opsColumn(parent, 6);
    // The window id goes into the block's name only; the buttons inside have the same names in
    // every block, so look them up within a block.
    block->setObjectName(QStringLiteral("agent-maintenance-") + window.id);
    auto *layout = block->layout();
    layout->addWidget(agentSelectable(window.releaseId + QStringLiteral(" · ") + window.state + QStringLiteral("\n服务：")
                                          + window.services.join(QStringLiteral("、")) + QStringLiteral("\n操作者：")
                                          + window.actor + QStringLiteral("\n外部同步：") + window.externalSync,
                                      block));
    layout->addWidget(opsText(QStringLiteral("验证：") + agentVerificationWord(window.verificationStatus)
                                  + QStringLiteral(" · 阶段：") + window.phase,
                              theme->textTheme.bodyMedium, block));
    // Only windows with an expected web release get this entry. Version 1.4.0 with build number 52
    // reads "1.4.0+52".
    if (window.expectedWebRelease) {
        const AgentWebRelease &web = *window.expectedWebRelease;
        layout->addWidget(agentSelectable(QStringLiteral("目标 Web：") + web.version + u'+' + QString::number(web.buildNumber)
                                              + QStringLiteral("\n源码身份：") + web.sourceIdentity,
                                          block));
    }
    layout->addWidget(opsText(QStringLiteral("开始：") + agentTime(window.startedAt) + QStringLiteral("\n到期：")
                                  + agentTime(window.expiresAt) + QStringLiteral("\n最晚到期：") + agentTime(window.maxExpiresAt),
                              theme->textTheme.bodyMedium, block));
    // The heading's count is taken from this same list, so it matches the lines that unfold.
    QStringList identities;
    for (const auto &[service, identity] : window.expectedIdentities)
        identities << service + QStringLiteral(": ") + identity;
    layout->addWidget(agentCollapsible(QStringLiteral("预期身份 ") + QString::number(identities.size()), identities,
                                       QStringLiteral("agent-maintenance-identities"), block));
    // Windows in any other state, and other roles, get the block as plain information without
    // buttons.
    if (state.role == u"SUPER_ADMIN" && window.state == u"active") {
        const bool enabled = !state.writing && state.active;
        // A strong capture would let a button keep the controller alive after its owners have let
        // go; with the weak one a late click does nothing.
        const std::weak_ptr<AgentController> weak = controller;
        QPushButton *reconcile = opsButton(QStringLiteral("核对验证证据"), OpsButtonKind::outlined, std::nullopt, block);
        reconcile->setObjectName(QStringLiteral("agent-maintenance-reconcile"));
        reconcile->setEnabled(enabled);
        // The window is captured by copy because the reference points into the controller's list,
        // which a refresh may replace while the button still exists.
        QObject::connect(reconcile, &QPushButton::clicked, reconcile, [weak, window] {
            if (const auto held = weak.lock())
                (void)held->reconcileMaintenance(window);
        });
        QPushButton *renew = opsButton(QStringLiteral("续期 30 分钟"), OpsButtonKind::outlined, std::nullopt, block);
        renew->setObjectName(QStringLiteral("agent-maintenance-renew"));
        // canRenew is asked when the block is built, so the button follows a change in eligibility
        // only at the next rebuild.
        renew->setEnabled(enabled && controller->canRenew(window));
        QPushButton *end = opsButton(QStringLiteral("结束维护"), OpsButtonKind::outlined, std::nullopt, block);
        end->setObjectName(QStringLiteral("agent-maintenance-end"));
        end->setEnabled(enabled);
        // The dialog is tied to the top-level window and not to this block, which goes away at the
        // next rebuild and would leave the QPointer null while the dialog is open.
        const QPointer<QWidget> context(block->window());
        QObject::connect(renew, &QPushButton::clicked, renew, [weak, window, context] {
            if (const auto held = weak.lock())
                (void)withReason(held, context, QStringLiteral("续期 30 分钟（不得超过最长 2 小时）"), window, true);
        });
        QObject::connect(end, &QPushButton::clicked, end, [weak, window, context] {
            if (const auto held = weak.lock())
                (void)withReason(held, context, QStringLiteral("结束维护窗口"), window, false);
        });
        layout->addWidget(opsWrapRow({reconcile, renew, end}, 8, block));
    }
    return block;
}

} // namespace

// The controller must not be null, since its state is read at once. The returned card belongs to
// the given parent, and the caller places it and replaces it when the state changes.
QWidget *agentMaintenancePanel(const std::shared_ptr<AgentController> &controller, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    const AgentSection<QList<AgentMaintenance>> &section = controller->state().maintenance;
    QList<QWidget *> children;
    children << opsText(QStringLiteral("默认 30 分钟，最长 2 小时；续期需明确操作。仅抑制范围内预期停机，OOM、磁盘、损坏和身份异常仍产生事故。"),
                        theme->textTheme.bodyMedium, parent);
    const AgentState &state = controller->state();
    if (state.accountId && state.role == u"SUPER_ADMIN") {
        QPushButton *create = opsButton(QStringLiteral("创建维护窗口"), OpsButtonKind::outlined, std::nullopt, parent);
        create->setObjectName(QStringLiteral("agent-maintenance-open-create"));
        // Creating also waits for a loaded list, so the button stays disabled until the first
        // successful read has filled the section.
        create->setEnabled(!state.writing && state.active && section.data.has_value());
        const std::weak_ptr<AgentController> weak = controller;
        const QPointer<QWidget> context(parent->window());
        QObject::connect(create, &QPushButton::clicked, create, [weak, context] {
            if (const auto held = weak.lock())
                (void)createWindow(held, context);
        });
        // The stretch takes the spare width, so the button keeps its own size at the left edge
        // instead of filling the column.
        auto *row = new QWidget(parent);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->addWidget(create);
        rowLayout->addStretch(1);
        children << row;
    }
    if (section.data) {
        const QList<AgentMaintenance> &windows = *section.data;
        // Counted from the loaded list by exact state text: three windows of which one is "active"
        // give "窗口 3 · 活动 1".
        const auto active = std::count_if(windows.begin(), windows.end(),
                                          [](const AgentMaintenance &w) { return w.state == u"active"; });
        children << opsText(QStringLiteral("窗口 ") + QString::number(windows.size()) + QStringLiteral(" · 活动 ")
                                + QString::number(active),
                            theme->textTheme.bodyMedium, parent);
        if (windows.isEmpty())
            children << opsText(QStringLiteral("没有维护窗口"), theme->textTheme.bodyMedium, parent);
        // The divider precedes each window, the first included, which also sets the list off from
        // the count line.
        for (const AgentMaintenance &window : windows) {
            children << opsDivider(parent);
            children << windowBlock(controller, window, parent);
        }
    }
    return agentCard(QStringLiteral("维护窗口"), children, section.loading, section.failure,
                     QStringLiteral("agent-maintenance-card"), parent);
}
