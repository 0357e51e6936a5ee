/*
 * Two panels that share one shape: the owner hands in the controller, then calls apply with a
 * console state, and the panel's slice decides whether the list is rebuilt.
 */
#pragma once

// The monitoring events and the audit log: read-only paged lists.

#include "features/ops/controllers/ops_console_state.h"
#include "features/ops/presentation/views/ops_shared_views.h"

#include <memory>

class OpsConsoleController;

class OpsMonitoringEventsPanel final : public OpsPanelFrame {
    Q_OBJECT

public:
    explicit OpsMonitoringEventsPanel(std::shared_ptr<OpsConsoleController> controller, QWidget *parent = nullptr);
    void apply(const OpsConsoleState &state);

private:
    std::shared_ptr<OpsConsoleController> _controller;
    // Kept between calls of apply, whose rebuild depends on its update.
    OpsPagedSlice<OpsOperationalEvent> _slice;
};

class OpsAuditLogPanel final : public OpsPanelFrame {
    Q_OBJECT

public:
    explicit OpsAuditLogPanel(std::shared_ptr<OpsConsoleController> controller, QWidget *parent = nullptr);
    void apply(const OpsConsoleState &state);

private:
    std::shared_ptr<OpsConsoleController> _controller;
    OpsPagedSlice<OpsAuditLog> _slice;
};
