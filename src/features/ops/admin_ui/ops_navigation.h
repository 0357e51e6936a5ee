#pragma once

// The console's navigation: which positions a console role has, their grouped entries, and the
// status and date texts every panel shares. No widgets.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The glyphs the console names; the panels draw them (features/ops/presentation/views/ops_icons.h).
enum class OpsIconName {
    dashboard,
    hub,
    healthAndSafety,
    layers,
    insights,
    key,
    people,
    adminPanelSettings,
    landscape,
    permMedia,
    flag,
    notifications,
    history,
    supportAgent,
    checkCircle,
    warning,
    error,
    info,
    expandMore,
    refresh,
    rateReview,
    cancel,
    lockOpen,
    block,
    archive,
    unarchive,
    visibility,
    pauseCircle,
    playCircle,
    personRemove,
    pendingActions,
    search,
    chevronRight,
    forkRight,
    verified,
    help,
    lock,
    wifiOff,
    touchApp,
};

// The tab positions of the console. Every role has 0 to 10; a super administrator also has the
// administrators (11) and the AI provider keys (12); the operations agent comes last.
namespace OpsPosition {
inline constexpr int overview = 0;
inline constexpr int scenePipeline = 1;
inline constexpr int aiUsage = 2;
inline constexpr int health = 3;
inline constexpr int topology = 4;
inline constexpr int reports = 5;
inline constexpr int users = 6;
inline constexpr int islands = 7;
inline constexpr int voiceBubbles = 8;
inline constexpr int monitoringEvents = 9;
inline constexpr int auditLogs = 10;
inline constexpr int systemAdmins = 11;
inline constexpr int aiKeys = 12;
} // namespace OpsPosition

// What a console role text gives (exact comparison): SUPER_ADMIN 14 positions, AUDITOR 12 and
// read-only, any other non-empty role 12; no role, no console.
struct OpsConsoleRole {
    bool hasConsole = false;
    bool isSuperAdmin = false;
    bool readOnly = false;
    QString label; // "超级管理员", "只读审计员", "运营管理"

    [[nodiscard]] static OpsConsoleRole of(const std::optional<QString> &role);
    [[nodiscard]] int positionCount() const { return isSuperAdmin ? 14 : 12; }
    [[nodiscard]] int agentPosition() const { return isSuperAdmin ? 13 : 11; }
};

struct OpsNavigationEntry {
    QString group;
    OpsIconName icon = OpsIconName::dashboard;
    int index = 0;
    QString label;

    friend bool operator==(const OpsNavigationEntry &, const OpsNavigationEntry &) = default;
};

// The grouped entries of the navigation: 14 for a super administrator, else 12 (no
// "API Key 管理", no "管理员权限"); the operations agent entry last.
[[nodiscard]] QList<OpsNavigationEntry> opsAgentNavigationEntries(bool isSuperAdmin);

// "正常", "部分异常", "待就绪", "不可用" or "未知", by exact comparison ("ok", "healthy", "READY", ...).
[[nodiscard]] QString opsReadableStatus(const QString &status);

// The kind of a status, compared lower-cased: ok and info, degraded and warning, blocked, error and
// critical, anything else.
enum class OpsStatusTone { ok, warning, error, other };
[[nodiscard]] OpsStatusTone opsStatusTone(const QString &status);

// "暂无" for none; else local time as YYYY-MM-DD HH:MM:SS.
[[nodiscard]] QString formatOpsNullableDate(const std::optional<QDateTime> &date);
