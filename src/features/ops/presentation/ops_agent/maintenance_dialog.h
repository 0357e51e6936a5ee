#pragma once

// MaintenanceDialog ("创建维护窗口"): the form of a new maintenance window. It validates only
// when "创建" is pressed (each failing field shows its message under it) and closes with the
// request body, or with nothing when cancelled. Every opening starts from "api" alone, 30
// minutes and empty fields.

#include "shared/json/json.h"

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

[[nodiscard]] QCoro::Task<std::optional<Json>> openMaintenanceDialog(QWidget *context);
