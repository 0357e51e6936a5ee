/*
 * Turns a role, a status or a date into what the console's navigation and panels show. The role
 * decides both the permission flags and which positions exist, so the entries built here and the
 * counts in OpsConsoleRole have to agree. The functions keep no state between calls; the one
 * static table is constant.
 */
#include "features/ops/admin_ui/ops_navigation.h"

OpsConsoleRole OpsConsoleRole::of(const std::optional<QString> &role)
{
    // An empty role counts as none. The label is filled in even here and positionCount() still
    // gives 12, so callers must test hasConsole first.
    if (!role || role->isEmpty())
        return {false, false, false, QStringLiteral("运营管理")};
    if (*role == u"SUPER_ADMIN")
        return {true, true, false, QStringLiteral("超级管理员")};
    if (*role == u"AUDITOR")
        return {true, false, true, QStringLiteral("只读审计员")};
    return {true, false, false, QStringLiteral("运营管理")};
}

QList<OpsNavigationEntry> opsAgentNavigationEntries(bool isSuperAdmin)
{
    // The row order is the display order and is independent of the index, which is the tab
    // position an entry opens. Rows of one group stay adjacent.
    static const QList<OpsNavigationEntry> table{
        {QStringLiteral("工作台"), OpsIconName::dashboard, 0, QStringLiteral("运营总览")},
        {QStringLiteral("系统运行"), OpsIconName::hub, 4, QStringLiteral("服务与资源")},
        {QStringLiteral("系统运行"), OpsIconName::healthAndSafety, 3, QStringLiteral("依赖检查")},
        {QStringLiteral("系统运行"), OpsIconName::layers, 1, QStringLiteral("场景管线")},
        {QStringLiteral("AI 服务"), OpsIconName::insights, 2, QStringLiteral("用量与费用")},
        {QStringLiteral("AI 服务"), OpsIconName::key, 12, QStringLiteral("API Key 管理")},
        {QStringLiteral("用户与权限"), OpsIconName::people, 6, QStringLiteral("用户管理")},
        {QStringLiteral("用户与权限"), OpsIconName::adminPanelSettings, 11, QStringLiteral("管理员权限")},
        {QStringLiteral("内容运营"), OpsIconName::landscape, 7, QStringLiteral("岛屿")},
        {QStringLiteral("内容运营"), OpsIconName::permMedia, 8, QStringLiteral("媒体")},
        {QStringLiteral("内容运营"), OpsIconName::flag, 5, QStringLiteral("报告处理")},
        {QStringLiteral("运行记录"), OpsIconName::notifications, 9, QStringLiteral("事件")},
        {QStringLiteral("运行记录"), OpsIconName::history, 10, QStringLiteral("审计")},
    };
    QList<OpsNavigationEntry> entries;
    for (const OpsNavigationEntry &entry : table) {
        // Positions 11 and 12 drop out for an ordinary role: 11 rows remain, and the agent entry
        // makes 12, matching positionCount().
        if (isSuperAdmin || entry.index <= OpsPosition::auditLogs)
            entries.append(entry);
    }
    // Must equal OpsConsoleRole::agentPosition(). Index 11 therefore means the agent for an
    // ordinary role but the administrators for a super administrator.
    entries.append({QStringLiteral("事故与运维"), OpsIconName::supportAgent, isSuperAdmin ? 13 : 11,
                    QStringLiteral("事故与运维")});
    return entries;
}

QString opsReadableStatus(const QString &status)
{
    // Case matters here: "OK" ends as "未知", although opsStatusTone gives it the ok tone.
    if (status == u"ok" || status == u"healthy" || status == u"READY")
        return QStringLiteral("正常");
    if (status == u"degraded")
        return QStringLiteral("部分异常");
    if (status == u"blocked")
        return QStringLiteral("待就绪");
    if (status == u"error" || status == u"down")
        return QStringLiteral("不可用");
    return QStringLiteral("未知");
}

OpsStatusTone opsStatusTone(const QString &status)
{
    const QString lower = status.toLower();
    if (lower == u"ok" || lower == u"info")
        return OpsStatusTone::ok;
    if (lower == u"degraded" || lower == u"warning")
        return OpsStatusTone::warning;
    if (lower == u"blocked" || lower == u"error" || lower == u"critical")
        return OpsStatusTone::error;
    return OpsStatusTone::other;
}

QString formatOpsNullableDate(const std::optional<QDateTime> &date)
{
    // An invalid date is treated like a missing one, so no empty text reaches a panel.
    if (!date || !date->isValid())
        return QStringLiteral("暂无");
    return date->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
