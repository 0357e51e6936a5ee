#pragma once

#include <QString>

// User-facing texts that several subsystems compose.
namespace ClientMessages {

// "同步失败：" followed by the detail.
[[nodiscard]] inline QString syncFailure(const QString &detail)
{
    return QStringLiteral("同步失败：") + detail;
}

} // namespace ClientMessages
