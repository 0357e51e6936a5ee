#pragma once

// The key editor of one AI provider key slot ("更换 … Key"): an obscured key input and the change
// reason. "验证并保存" closes with the trimmed key (16 UTF-16 units at least) and reason; the key
// input is cleared before the dialog goes, by whichever path it goes.

#include "features/ops/ops_keys/key_models.h"

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

[[nodiscard]] QCoro::Task<std::optional<KeyEditValue>> editOpsKey(QWidget *context, OpsKeyItem item);
