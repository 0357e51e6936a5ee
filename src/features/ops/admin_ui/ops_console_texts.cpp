/*
 * Converts the records of the operations console into display text: titles with detail lines,
 * status labels, admin actions and formatted measures. Codes from the service are matched by exact
 * string, and an unfamiliar one ends up as a neutral label, as the raw name or as no text, so new
 * codes don't break the screen. The screen sharing view is the longest path: one function checks
 * whether the overview can be read, then appends control, connection and snapshot lines in order
 * to a single list. The functions keep no state between calls apart from constant text and a label
 * table.
 */
#include "features/ops/admin_ui/ops_console_texts.h"

#include <QHash>

namespace {

const QString kDot = QStringLiteral(" · ");

QString number(qint64 value)
{
    return QString::number(value);
}

// No value means that nothing was measured, and that is worded differently from a measured zero,
// which prints as "0".
QString count(std::optional<qint64> value)
{
    return value ? QString::number(*value) : QStringLiteral("暂无样本");
}

// Serves both the overall state and each control's state. An unfamiliar code reads as unknown, so
// it can't pass for healthy.
QString stateLabel(const QString &state)
{
    if (state == u"OK")
        return QStringLiteral("正常");
    if (state == u"DEGRADED")
        return QStringLiteral("异常");
    if (state == u"DISABLED")
        return QStringLiteral("已关闭");
    return QStringLiteral("未知");
}

QString flagLabel(const QString &flag)
{
    if (flag == u"screeningRoomsEnabled")
        return QStringLiteral("放映厅");
    if (flag == u"enabled")
        return QStringLiteral("屏幕共享");
    if (flag == u"meshEnabled")
        return QStringLiteral("设备组网");
    if (flag == u"relayEnabled")
        return QStringLiteral("自愿协助");
    // An unlisted flag keeps its raw name, so a newly added switch is still visible among the
    // chips.
    return flag;
}

QString controlLabel(const QString &name)
{
    if (name == u"LEASE_STORE")
        return QStringLiteral("活跃租约读取");
    if (name == u"HEADSCALE")
        return QStringLiteral("Headscale 管理请求");
    if (name == u"DISCOVERY")
        return QStringLiteral("发现注册表同步");
    return name;
}

QString evidenceSuffix(const QString &evidence)
{
    if (evidence == u"API_INSTANCE_LAST_OPERATION")
        return QStringLiteral("（本 API 实例最近实际操作）");
    if (evidence == u"NO_OBSERVATIONS")
        return QStringLiteral("（暂无实际操作样本）");
    if (evidence == u"NOT_CONFIGURED")
        return QStringLiteral("（尚未配置）");
    // Other evidence codes add nothing, and the caller can append the result without a check.
    return {};
}

void connectionLines(const OpsScreenConnections &c, QList<OpsScreenLine> &lines)
{
    const qint64 succeeded = c.count(QStringLiteral("succeeded"));
    // Only succeeded and expired seats count as settled. With 18 succeeded, 2 expired and 5
    // cancelled, the text shows 18 of 20, and the cancelled seats appear only in the breakdown
    // below.
    const qint64 settled = succeeded + c.count(QStringLiteral("expired"));
    QString rate;
    // Overflow is tested first, so a rate that came with it is not shown: once the observation
    // capacity is full, the figure is reported as unknown. The rate itself is taken from the
    // record and not recomputed from the two counts.
    if (c.state == u"OVERFLOW")
        rate = QStringLiteral("未知（观测容量已满）");
    else if (!c.successRate)
        rate = QStringLiteral("暂无已确认终态样本");
    else
        rate = opsPercent(c.successRate) + QStringLiteral("（成功 ") + number(succeeded) + QStringLiteral(" / 已确认终态 ")
               + number(settled) + QStringLiteral("）");
    lines.append({OpsScreenLine::Kind::sectionTitle, QStringLiteral("连接成功率：") + rate, {}});
    lines.append({OpsScreenLine::Kind::line,
                  QStringLiteral("仅本 API 实例最近 15 分钟首次观察到的观看席位，按观看 ID 去重。\n实例观测起点 ")
                      + formatOpsNullableDate(c.resetAt) + QStringLiteral("；窗口起点 ")
                      + formatOpsNullableDate(c.windowStartedAt) + QStringLiteral("。"),
                  {}});
    lines.append({OpsScreenLine::Kind::line,
                  QStringLiteral("接纳 ") + number(c.count(QStringLiteral("admitted"))) + QStringLiteral(" · 成功 ")
                      + number(succeeded) + QStringLiteral(" · 明确过期 ") + number(c.count(QStringLiteral("expired")))
                      + QStringLiteral(" · 等待 ") + number(c.count(QStringLiteral("pending")))
                      + QStringLiteral(" · 取消 ") + number(c.count(QStringLiteral("cancelled")))
                      + QStringLiteral(" · 未知 ") + number(c.count(QStringLiteral("unknown"))),
                  {}});
    lines.append({OpsScreenLine::Kind::line,
                  QStringLiteral("成功以首次有效解码就绪 ACK 为准；取消、等待与未知不计入成功率。"),
                  {}});
}

void snapshotLines(const OpsScreenSnapshot &s, QList<OpsScreenLine> &lines)
{
    // The list is captured by reference, so each call appends straight to the caller's lines, and
    // the text is moved in.
    const auto add = [&lines](QString text) { lines.append({OpsScreenLine::Kind::line, std::move(text), {}}); };
    lines.append({OpsScreenLine::Kind::sectionTitle, QStringLiteral("当前连接与协助"), {}});
    add(QStringLiteral("快照时间 ") + formatOpsNullableDate(s.observedAt) + QStringLiteral("（最多缓存 15 秒）"));
    // The observation time is added before this check so that it shows even when the snapshot
    // can't be read. Returning here keeps missing counts from being listed as if they had been
    // sampled.
    if (s.state != u"AVAILABLE") {
        add(QStringLiteral("活跃租约快照暂不可读，当前连接与资源数量未知。"));
        return;
    }
    if (s.partial)
        add(QStringLiteral("当前为有界部分样本（最多 100 个共享和 100 条协助租约），覆盖率未知。"));
    add(QStringLiteral("活跃共享 ") + count(s.activeShares) + QStringLiteral(" · 发布就绪 ") + count(s.readyPublishers));
    // The viewer and route groups are each optional, and a missing group drops its whole line
    // instead of printing a row of empty samples.
    if (s.viewers) {
        const auto &v = *s.viewers;
        add(QStringLiteral("观看已连接 ") + count(opsNamedValue(v, QStringLiteral("connected")))
            + QStringLiteral(" · 等待解码 ") + count(opsNamedValue(v, QStringLiteral("reserved")))
            + QStringLiteral(" · 恢复中 ") + count(opsNamedValue(v, QStringLiteral("recovering"))));
    }
    if (s.routes) {
        const auto &r = *s.routes;
        add(QStringLiteral("已连接路线：直接 ") + count(opsNamedValue(r, QStringLiteral("direct")))
            + QStringLiteral(" · 组网 ") + count(opsNamedValue(r, QStringLiteral("tailnet")))
            + QStringLiteral(" · 协助 ") + count(opsNamedValue(r, QStringLiteral("assisted")))
            + QStringLiteral(" · 未知 ") + count(opsNamedValue(r, QStringLiteral("unknown"))));
    }
    // Passes its own wording for a missing ratio, because here the absence means that there is no
    // complete sample of connections.
    add(QStringLiteral("当前协助覆盖率：") + opsPercent(s.assistedCoverageRate, QStringLiteral("暂无完整连接样本")));
    add(QStringLiteral("覆盖率只统计本次完整快照中的已连接观看者，与历史连接成功率分开。"));
    const OpsScreenAssistance &a = s.assistance;
    const auto device = [&a](const char *name) { return count(a.device(QString::fromLatin1(name))); };
    // Device and load figures are read only in the "AVAILABLE" state. The other known states each
    // get one sentence, and an unfamiliar state is reported as unknown instead of as having no
    // helpers.
    if (a.state == u"DISABLED") {
        add(QStringLiteral("自愿协助已关闭。"));
    } else if (a.state == u"NO_HELPERS") {
        add(QStringLiteral("当前无协助设备；观看可继续尝试直接连接。"));
    } else if (a.state == u"AVAILABLE") {
        add(QStringLiteral("协助设备 ") + device("activeDevices") + QStringLiteral(" · 满足调度条件 ")
            + device("eligibleDevices") + QStringLiteral(" · 近期报告 ") + device("reportingDevices"));
        add(QStringLiteral("链路探测中 ") + device("probingDevices") + QStringLiteral(" · 已有链路测量 ")
            + device("measuredDevices") + QStringLiteral(" · 温度不可读 ") + device("thermalUnavailableDevices")
            + QStringLiteral("（按受限策略调度）"));
        add(QStringLiteral("Windows 整机负载：平均 ") + opsPercent(a.meanMachineLoadRatio) + QStringLiteral(" · 峰值 ")
            + opsPercent(a.maxMachineLoadRatio));
        // The line break puts the speed and the monthly usage into one list entry, so the two rows
        // stay together in the layout.
        add(QStringLiteral("已测用户链路速率合计：") + opsBits(a.measuredUplinkBitsPerSecond) + u'\n' + a.month
            + QStringLiteral(" UTC 月活跃设备用量：") + opsBytes(a.usedThisMonthBytes) + QStringLiteral(" / ")
            + opsBytes(a.monthlyBudgetBytes));
        add(QStringLiteral("资源只汇总当前活跃设备；负载为整机报告，用量包含收发、重传与开销。"));
    } else {
        add(QStringLiteral("协助设备状态未知。"));
    }
}

} // namespace

OpsItemText opsReportText(const OpsReport &report)
{
    QString target = report.targetType;
    // The target id is optional; without it the type stands alone, with no trailing separator.
    if (report.targetId)
        target += kDot + *report.targetId;
    return {report.category + kDot + report.status,
            {report.islandName + kDot + report.reporterDisplayName, target, report.reason}};
}

OpsItemText opsUserText(const OpsUser &user)
{
    // Falls back from the email to the development key and then to the id, so the line identifies
    // the user even when both optional values are missing.
    return {user.displayName, {user.status + kDot + user.email.value_or(user.devUserKey.value_or(user.id))}};
}

OpsItemText opsIslandText(const OpsIsland &island)
{
    // The state comes from the presence of an archive time, whatever that time is.
    return {island.name,
            {island.slug + kDot + (island.archivedAt ? QStringLiteral("archived") : QStringLiteral("active")),
             QStringLiteral("owner ") + island.ownerUserId}};
}

OpsItemText opsEventText(const OpsOperationalEvent &event)
{
    // A missing method or route becomes "-", which keeps the two positions readable. An event with
    // neither reads "- -", and a status code is added only if there is one, as in "GET /items ·
    // 500".
    QString request = event.method.value_or(QStringLiteral("-")) + u' ' + event.route.value_or(QStringLiteral("-"));
    if (event.statusCode)
        request += kDot + QString::number(*event.statusCode);
    return {event.code + kDot + event.source + u'/' + event.severity,
            {event.message, request, event.createdAt.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))}};
}

OpsItemText opsAuditText(const OpsAuditLog &entry)
{
    QString target = entry.targetType;
    if (entry.targetId)
        target += kDot + *entry.targetId;
    // As held: a time the service sent in UTC keeps its "Z".
    const QDateTime &at = entry.createdAt;
    // The custom pattern writes no zone, so the "Z" is added by hand. Local times take the other
    // branch even when the local offset is zero, and get no suffix; a time held at a fixed offset
    // keeps it there, for example "+08:00".
    const QString time = at.timeSpec() != Qt::LocalTime && at.offsetFromUtc() == 0
                             ? at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z'
                             : at.toString(Qt::ISODateWithMs);
    return {entry.action, {target, time}};
}

OpsItemText opsSystemAdminText(const OpsSystemAdmin &admin)
{
    return {admin.displayName,
            {admin.userId, admin.role + kDot + admin.status + kDot + admin.email.value_or(QStringLiteral("-")),
             QStringLiteral("last used ") + formatOpsNullableDate(admin.lastUsedAt)}};
}

QString opsMetricLabel(const QString &name)
{
    // Built on the first call and reused afterwards. Two names may share a label, as "pending" and
    // "open" do, so a label can't be mapped back to its name.
    static const QHash<QString, QString> labels{
        {QStringLiteral("total"), QStringLiteral("总量")},
        {QStringLiteral("active"), QStringLiteral("有效")},
        {QStringLiteral("banned"), QStringLiteral("已封禁")},
        {QStringLiteral("createdToday"), QStringLiteral("今日新增")},
        {QStringLiteral("createdSevenDays"), QStringLiteral("近7日新增")},
        {QStringLiteral("archived"), QStringLiteral("已归档")},
        {QStringLiteral("openRooms"), QStringLiteral("房间总数")},
        {QStringLiteral("activeRooms"), QStringLiteral("活跃房间")},
        {QStringLiteral("activeParticipants"), QStringLiteral("语音参与者")},
        {QStringLiteral("pending"), QStringLiteral("待处理")},
        {QStringLiteral("ready"), QStringLiteral("已就绪")},
        {QStringLiteral("failed"), QStringLiteral("失败记录")},
        {QStringLiteral("open"), QStringLiteral("待处理")},
        {QStringLiteral("reviewing"), QStringLiteral("处理中")},
        {QStringLiteral("deadLetter"), QStringLiteral("待人工处理")},
        {QStringLiteral("published"), QStringLiteral("已发布")},
        {QStringLiteral("draft"), QStringLiteral("草稿")},
    };
    // The second argument is the fallback: a metric missing from the table shows its own name.
    return labels.value(name, name);
}

QList<OpsSystemAdminAction> opsSystemAdminActions(const OpsSystemAdmin &admin)
{
    const QString roleTitle = QStringLiteral("调整系统管理员角色");
    // Every status other than "ACTIVE" gets the restore wording and icon, and "ACTIVE" as the
    // status to set.
    const bool active = admin.status == u"ACTIVE";
    const QString pause = active ? QStringLiteral("停用") : QStringLiteral("恢复");
    QList<OpsSystemAdminAction> actions;
    // All five actions are returned in a fixed order. One that doesn't apply stays in the list
    // with false as its third value, here when the admin already has the role.
    actions.append({QStringLiteral("AUDITOR"), OpsIconName::visibility, admin.role != u"AUDITOR", roleTitle,
                    QStringLiteral("确认将 ") + admin.displayName + QStringLiteral(" 的角色改为 AUDITOR？"),
                    QStringLiteral("AUDITOR"), std::nullopt, false});
    actions.append({QStringLiteral("OPERATOR"), OpsIconName::supportAgent, admin.role != u"OPERATOR", roleTitle,
                    QStringLiteral("确认将 ") + admin.displayName + QStringLiteral(" 的角色改为 OPERATOR？"),
                    QStringLiteral("OPERATOR"), std::nullopt, false});
    // The short label is "SUPER", but the role compared and requested is "SUPER_ADMIN".
    actions.append({QStringLiteral("SUPER"), OpsIconName::adminPanelSettings, admin.role != u"SUPER_ADMIN",
                    QStringLiteral("授予超级管理员"),
                    QStringLiteral("确认将 ") + admin.displayName + QStringLiteral(" 提升为 SUPER_ADMIN？"),
                    QStringLiteral("SUPER_ADMIN"), std::nullopt, false});
    // This action carries a new status and no role, the reverse of the three above, and its third
    // value is always true because one of the two directions applies.
    actions.append({pause, active ? OpsIconName::pauseCircle : OpsIconName::playCircle, true,
                    active ? QStringLiteral("停用系统管理员") : QStringLiteral("恢复系统管理员"),
                    QStringLiteral("确认") + pause + u' ' + admin.displayName + QStringLiteral("？"), std::nullopt,
                    active ? QStringLiteral("SUSPENDED") : QStringLiteral("ACTIVE"), false});
    // Revoking carries neither a role nor a status, so the final true is what sets it apart from
    // the other actions.
    actions.append({QStringLiteral("撤销"), OpsIconName::personRemove, admin.status != u"REVOKED",
                    QStringLiteral("撤销系统管理员"),
                    QStringLiteral("确认撤销 ") + admin.displayName + QStringLiteral(" 的后台权限？"), std::nullopt,
                    std::nullopt, true});
    return actions;
}

OpsScenePipelineModeText opsScenePipelineModeText(OpsScenePipelineMode mode)
{
    switch (mode) {
    case OpsScenePipelineMode::disabled:
        return {QStringLiteral("未启用"), QStringLiteral("P1 功能开关关闭，当前仍使用旧场景写入路径。"),
                OpsIconName::pauseCircle};
    case OpsScenePipelineMode::blocked:
        return {QStringLiteral("存在阻断"), QStringLiteral("基线或历史数据尚未满足 P1 准入条件。"), OpsIconName::error};
    case OpsScenePipelineMode::optional:
        return {QStringLiteral("可选模式"), QStringLiteral("新客户端可使用 v2，旧客户端仍通过兼容路径。"),
                OpsIconName::forkRight};
    case OpsScenePipelineMode::required:
        return {QStringLiteral("强制模式"), QStringLiteral("所有场景写入都必须遵守 v2 合同。"), OpsIconName::verified};
    }
    // Reached only for a value outside the four enumerators. With no default case, compilers can
    // warn when a new mode is added but not handled.
    return {};
}

QString opsEventWindowText(const OpsScenePipelineEventWindow &window)
{
    return QStringLiteral("回放 ") + number(window.replays) + QStringLiteral(" · 版本冲突 ") + number(window.versionConflicts)
           + QStringLiteral("\n幂等冲突 ") + number(window.idempotencyConflicts) + QStringLiteral(" · 失败 ")
           + number(window.failures);
}

bool opsEventWindowWarns(const OpsScenePipelineEventWindow &window)
{
    // Replays are left out on purpose of the test: 12 replays with no conflicts or failures give
    // false, while a single conflict of either sort gives true.
    return window.versionConflicts > 0 || window.idempotencyConflicts > 0 || window.failures > 0;
}

QString opsPercent(std::optional<double> ratio, const QString &empty)
{
    if (!ratio)
        return empty;
    // The input is a fraction, so 0.987 becomes "98.7%". It isn't clamped, and 1.2 shows as
    // "120.0%".
    return QString::number(*ratio * 100, 'f', 1) + u'%';
}

QString opsBits(std::optional<qint64> bitsPerSecond)
{
    if (!bitsPerSecond)
        return QStringLiteral("暂无样本");
    // Uses decimal megabits: 12,500,000 bits per second gives "12.50 Mbps".
    return QString::number(double(*bitsPerSecond) / 1000000.0, 'f', 2) + QStringLiteral(" Mbps");
}

QString opsBytes(std::optional<qint64> bytes)
{
    if (!bytes)
        return QStringLiteral("暂无样本");
    // Divides by 1024 cubed, so the unit is binary: 1,610,612,736 bytes give "1.50 GiB".
    return QString::number(double(*bytes) / 1073741824.0, 'f', 2) + QStringLiteral(" GiB");
}

QList<OpsScreenLine> opsScreenSharingLines(const std::optional<OpsScreenSharingOverview> &overview)
{
    QList<OpsScreenLine> lines;
    const auto add = [&lines](QString text) { lines.append({OpsScreenLine::Kind::line, std::move(text), {}}); };
    // A missing overview and an unreadable one get different sentences: the first means that the
    // service offers no such observation, the second that reading it failed this time.
    if (!overview) {
        add(QStringLiteral("当前服务尚未提供屏幕共享观测。"));
        return lines;
    }
    if (overview->unreadable) {
        add(QStringLiteral("屏幕共享观测暂不可读，其他依赖检查仍独立显示。"));
        return lines;
    }
    add(QStringLiteral("控制面：") + stateLabel(overview->state));
    QStringList chips;
    for (const auto &[flag, on] : overview->flags) {
        chips.append(flagLabel(flag) + u' ' + (on ? QStringLiteral("开启") : QStringLiteral("关闭")));
    }
    // The chips are added before the disabled check below, so the switches can still be seen when
    // the feature is off.
    lines.append({OpsScreenLine::Kind::chips, {}, chips});
    if (overview->state == u"DISABLED") {
        add(QStringLiteral("功能开关已关闭；不影响其他外部能力的健康状态。"));
        return lines;
    }
    for (const OpsScreenControl &control : overview->controlPlane) {
        add(controlLabel(control.name) + QStringLiteral("：") + stateLabel(control.state) + evidenceSuffix(control.evidence)
            + QStringLiteral("\n最近观测 ") + formatOpsNullableDate(control.observedAt));
    }
    add(QStringLiteral("管理请求与注册表同步结果不代表终端媒体或 STUN 可达性。"));
    // Each divider is added together with its section, so an absent section leaves no stray line
    // behind.
    if (overview->connections) {
        lines.append({OpsScreenLine::Kind::divider, {}, {}});
        connectionLines(*overview->connections, lines);
    }
    if (overview->snapshot) {
        lines.append({OpsScreenLine::Kind::divider, {}, {}});
        snapshotLines(*overview->snapshot, lines);
    }
    return lines;
}
