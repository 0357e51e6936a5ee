#pragma once

// The two quota writes' dialogs: each validates the operator's input and returns a draft only
// after a second confirmation that previews its effect from the detail as last read. They never
// talk to the service; the controller turns a draft into a pending write.

#include "features/ops/admin_ui/ops_ai_texts.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

// "追加当前周期额度"; `islandId` is the controller's island filter.
[[nodiscard]] QCoro::Task<std::optional<OpsAiGrantDraft>> showOpsAiGrantDialog(QWidget *page, OpsAiUserDetail detail,
                                                                               std::optional<QString> islandId);
// "调整个人 AI 额度".
[[nodiscard]] QCoro::Task<std::optional<OpsAiLimitsDraft>> showOpsAiLimitsDialog(QWidget *page, OpsAiUserDetail detail);
// "确认 AI 额度操作": true only when "确认提交" was pressed.
[[nodiscard]] QCoro::Task<bool> confirmOpsAiMutation(QWidget *page, QString preview);
