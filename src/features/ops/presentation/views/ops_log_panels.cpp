/*
 * Shows monitoring events and audit logs from the console state as lists that can load more. Each
 * apply offers the state's entries, failure, next-page flag and loading flag to the panel's slice
 * and, when update returns true, builds a new column and passes it to showColumn. The button at
 * the end calls the controller, whose new state has to come back through apply to be seen.
 */
#include "features/ops/presentation/views/ops_log_panels.h"

#include "design/theme/vantrel_theme.h"
#include "features/ops/admin_ui/ops_console_texts.h"
#include "features/ops/controllers/ops_console_controller.h"

OpsMonitoringEventsPanel::OpsMonitoringEventsPanel(std::shared_ptr<OpsConsoleController> controller, QWidget *parent)
    : OpsPanelFrame(QStringLiteral("ops-events-panel"), parent), _controller(std::move(controller))
{
}

void OpsMonitoringEventsPanel::apply(const OpsConsoleState &state)
{
    // False ends the call with the present column left as it is, widgets included.
    if (!_slice.update(state.monitoringEvents, state.monitoringEventsFailure,
                       state.monitoringEventsNextCursor.has_value(), state.isLoadingMoreMonitoringEvents))
        return;
    const auto theme = VantrelTheme::of(this);
    QList<QWidget *> items;
    for (const OpsOperationalEvent &event : _slice.items()) {
        const OpsItemText text = opsEventText(event);
        items.append(opsListItem({.title = text.title,
                                  .subtitle = text.subtitle,
                                  .leading = opsStatusIcon(event.severity),
                                  .leadingColor = opsStatusColor(event.severity, *theme),
                                  .key = QStringLiteral("ops-event")},
                                 nullptr));
    }
    // The click handler holds a weak reference, so the button doesn't keep the controller alive
    // and a click after the controller has gone does nothing.
    const std::weak_ptr<OpsConsoleController> weak = _controller;
    QWidget *more = opsLoadMoreButton(_slice.hasMore(), _slice.loadingMore(), [weak] {
        if (auto controller = weak.lock())
            (void)controller->loadMoreMonitoringEvents();
    }, nullptr);
    showColumn(opsListColumn(QStringLiteral("Operational Events"), _slice.failure(), QStringLiteral("暂无 operational event。"),
                             items, more, this));
}

OpsAuditLogPanel::OpsAuditLogPanel(std::shared_ptr<OpsConsoleController> controller, QWidget *parent)
    : OpsPanelFrame(QStringLiteral("ops-audit-panel"), parent), _controller(std::move(controller))
{
}

void OpsAuditLogPanel::apply(const OpsConsoleState &state)
{
    // The slice is told only whether a next cursor exists; the cursor's value isn't needed here,
    // as the controller is asked for more without arguments.
    if (!_slice.update(state.auditLogs, state.auditLogsFailure, state.auditLogsNextCursor.has_value(),
                       state.isLoadingMoreAuditLogs))
        return;
    QList<QWidget *> items;
    for (const OpsAuditLog &entry : _slice.items()) {
        const OpsItemText text = opsAuditText(entry);
        items.append(opsListItem({.title = text.title, .subtitle = text.subtitle, .key = QStringLiteral("ops-audit")},
                                 nullptr));
    }
    const std::weak_ptr<OpsConsoleController> weak = _controller;
    QWidget *more = opsLoadMoreButton(_slice.hasMore(), _slice.loadingMore(), [weak] {
        if (auto controller = weak.lock())
            (void)controller->loadMoreAuditLogs();
    }, nullptr);
    showColumn(
        opsListColumn(QStringLiteral("Audit Logs"), _slice.failure(), QStringLiteral("暂无 audit log。"), items, more, this));
}
