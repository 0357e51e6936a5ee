/*
 * Turns usage, quota and policy records into the Chinese lines that the admin screens lay out, and
 * turns typed quota forms into drafts. The small helpers at the top fix the wording for missing
 * values, so that an unknown number is never printed as zero. A form passes through a validate
 * function first; the draft that comes back then goes to the matching preview, which estimates the
 * new quota from the figures already read. Nothing here sends or stores a change, and the preview
 * texts themselves say that the server checks again on submission.
 */
#include "features/ops/admin_ui/ops_ai_texts.h"

#include <algorithm>

namespace {

// The defaults the service applies to a policy value of none.
constexpr qint64 kDefaultStarter = 2;
constexpr qint64 kDefaultMonthly = 3;
constexpr qint64 kDefaultLocalDaily = 10;

QString n(qint64 value)
{
    return QString::number(value);
}

// Keeps an absent count apart from a real zero: none gives "未知", while 0 gives "0".
QString known(std::optional<qint64> value)
{
    return value ? QString::number(*value) : QStringLiteral("未知");
}

QString ready(bool value)
{
    return value ? QStringLiteral("就绪") : QStringLiteral("未就绪");
}

// Only the exact marker is replaced, and any other value is shown as it came. The replacement
// arrives as UTF-8 bytes because the callers word it differently.
QString legacyTokens(const QString &value, const char *notRecorded)
{
    return value == u"NOT_RECORDED" ? QString::fromUtf8(notRecorded) : value;
}

QString policyText(const std::optional<OpsAiPolicy> &policy)
{
    if (!policy)
        return QStringLiteral("未记录");
    // A limit of none is worded "默认" instead of being resolved to a number, so the history tells
    // an unset limit from one set explicitly to the same value. An explicit 0 prints as "0".
    const auto limit = [](std::optional<qint64> value) {
        return value ? QString::number(*value) : QStringLiteral("默认");
    };
    return QStringLiteral("修订 ") + n(policy->revision) + QStringLiteral("；初始 ") + limit(policy->wholeStarterLimit)
           + QStringLiteral("，每月 ") + limit(policy->wholeMonthlyLimit) + QStringLiteral("，局部每日 ")
           + limit(policy->localDailyLimit);
}

QString quotaText(const std::optional<OpsAiBucket> &bucket)
{
    if (!bucket)
        return QStringLiteral("未记录");
    return QStringLiteral("上限 ") + n(bucket->limit) + QStringLiteral("，剩余 ") + n(bucket->remaining)
           + QStringLiteral("，已用 ") + n(bucket->consumed) + QStringLiteral("，预留 ") + n(bucket->reserved);
}

// An integer written in ASCII digits (an optional sign for the limits), within the bounds.
std::optional<qint64> parseBounded(const QString &text, qint64 minimum, qint64 maximum)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    bool ok = false;
    // The conversion must consume the whole trimmed text, so "12a" and "1,000" fail, as does a
    // number too large for 64 bits. Without the ok flag those failures would come back as 0, which
    // is a valid limit.
    const qint64 value = trimmed.toLongLong(&ok);
    if (!ok || value < minimum || value > maximum)
        return std::nullopt;
    return value;
}

bool validReason(const QString &reason)
{
    const QString trimmed = reason.trimmed();
    // The length is counted in UTF-16 units after trimming: 500 letters with spaces around them
    // pass, 501 do not, and an emoji outside the basic plane counts as two.
    return !trimmed.isEmpty() && trimmed.size() <= kOpsAiMaximumReason;
}

} // namespace

QString opsAiProviderReason(const QString &code)
{
    if (code == u"WORKER_CONTRACT_MISMATCH")
        return QStringLiteral("预览服务版本不兼容");
    if (code == u"WORKER_BUSY")
        return QStringLiteral("预览服务繁忙");
    if (code == u"WORKER_TIMEOUT")
        return QStringLiteral("预览服务超时");
    if (code == u"WORKER_UNAVAILABLE")
        return QStringLiteral("预览服务不可用");
    if (code == u"MODEL_UNAVAILABLE")
        return QStringLiteral("模型能力不可用");
    if (code == u"USAGE_LEDGER_UNAVAILABLE")
        return QStringLiteral("用量记录暂不可用");
    if (code == u"QUALITY_CALIBRATION_UNAVAILABLE")
        return QStringLiteral("视觉质量校准尚未通过或与当前模型不匹配");
    return QStringLiteral("依赖暂不可用");
}

QStringList opsAiOverviewLines(const OpsAiOverview &overview)
{
    const OpsAiServiceState &service = overview.service;
    QStringList lines{
        QStringLiteral("服务状态：") + service.state + QStringLiteral(" · ") + service.reason.value_or(QStringLiteral("可接收")),
        QStringLiteral("检查时间：") + formatOpsNullableDate(service.checkedAt),
        QStringLiteral("配置 ") + ready(service.configurationValid) + QStringLiteral(" · 队列 ") + ready(service.consumerReady)
            + QStringLiteral(" · 模型 ") + ready(service.providersReady) + QStringLiteral(" · 开关 ")
            + ready(service.operatorEnabled)};
    // The diagnosis exists only when a block code is present, so the result has four or five lines
    // and callers can't rely on a fixed index for the last one.
    if (service.providerBlockCode)
        lines.append(QStringLiteral("依赖诊断：") + opsAiProviderReason(*service.providerBlockCode));
    lines.append(QStringLiteral("Token 开始记录：") + formatOpsNullableDate(overview.tokenCollectionStartedAt)
                 + QStringLiteral("；更早的调用 ") + legacyTokens(overview.legacyTokens, "未记录") + QStringLiteral("。"));
    return lines;
}

QStringList opsAiUsageLines(const OpsAiUsage &usage, bool detailed)
{
    QStringList lines;
    // The detailed form yields four lines and the short one two. Both end with the token line
    // appended after the branch.
    if (detailed) {
        lines.append(QStringLiteral("新版工作流任务：接收 ") + n(usage.acceptedJobs) + QStringLiteral(" · 就绪 ")
                     + n(usage.readyJobs) + QStringLiteral(" · 失败 ") + n(usage.failedJobs) + QStringLiteral(" · 取消 ")
                     + n(usage.canceledJobs) + QStringLiteral(" · 其他 ") + n(usage.otherJobs));
        lines.append(QStringLiteral("模型调用 ") + n(usage.calls) + QStringLiteral("；已记账的旧调用仍计入。"));
        const OpsAiLegacyQuotaRecords &legacy = usage.legacyQuotaRecords;
        lines.append(QStringLiteral("旧版额度预留记录 ") + n(legacy.total) + QStringLiteral("：已消耗 ") + n(legacy.consumed)
                     + QStringLiteral("，已释放 ") + n(legacy.released) + QStringLiteral("，处理中 ") + n(legacy.reserved)
                     + QStringLiteral("。旧版任务次数未完整采集，预留记录不等同任务数。"));
    } else {
        lines.append(QStringLiteral("模型调用 ") + n(usage.calls));
    }
    // Each token count may be missing on its own, so one line can mix numbers with "未知". The
    // number of unknown calls follows to show how partial the subtotal is.
    lines.append(QStringLiteral("Token 已知小计 ") + known(usage.totalTokens) + QStringLiteral(" （输入 ")
                 + known(usage.inputTokens) + QStringLiteral(" / 输出 ") + known(usage.outputTokens)
                 + QStringLiteral("） · 未知调用 ") + n(usage.unknownCalls));
    return lines;
}

QString opsAiUserRowText(const OpsAiUser &user)
{
    return user.email.value_or(QStringLiteral("无邮箱")) + QStringLiteral(" · 作业 ") + n(user.usage.acceptedJobs)
           + QStringLiteral(" · 调用 ") + n(user.usage.calls) + QStringLiteral(" · 未知调用 ") + n(user.usage.unknownCalls);
}

QString opsAiBucketLine(const QString &label, const OpsAiBucket &bucket)
{
    return label + QStringLiteral("：剩余 ") + n(bucket.remaining) + QStringLiteral(" / 上限 ") + n(bucket.limit)
           + QStringLiteral("（已用 ") + n(bucket.consumed) + QStringLiteral("，预留 ") + n(bucket.reserved)
           + QStringLiteral("） · 重置 ") + formatOpsNullableDate(bucket.resetsAt);
}

QString opsAiChangeKindLabel(const QString &kind)
{
    if (kind == u"LIMITS")
        return QStringLiteral("调整额度");
    if (kind == u"WHOLE_MONTHLY")
        return QStringLiteral("追加整岛每月额度");
    if (kind == u"LOCAL_DAILY")
        return QStringLiteral("追加每岛每日局部额度");
    return QStringLiteral("未知操作");
}

QStringList opsAiChangeLines(const OpsAiChange &change)
{
    // A result other than "APPLIED" is worded as unknown, not as a failure, because the record
    // alone doesn't prove that the change was refused.
    QStringList lines{
        opsAiChangeKindLabel(change.kind) + QStringLiteral(" · ")
            + (change.result == u"APPLIED" ? QStringLiteral("已应用") : QStringLiteral("结果元数据未知")),
        QStringLiteral("操作人：") + change.actorDisplayName + QStringLiteral(" (") + change.actorUserId
            + QStringLiteral(") · ") + formatOpsNullableDate(change.createdAt),
        QStringLiteral("原因：") + change.reason,
        QStringLiteral("变更前：") + policyText(change.beforePolicy),
        QStringLiteral("变更后：") + policyText(change.afterPolicy)};
    // Only a change that carries a grant gets these three extra lines, which makes nine lines
    // instead of six. A grant without an island is shown as covering the account.
    if (change.grant) {
        const OpsAiGrantChange &grant = *change.grant;
        lines.append(QStringLiteral("追加 ") + known(grant.amount) + QStringLiteral(" 次 · 岛屿 ")
                     + grant.islandId.value_or(QStringLiteral("账号范围")));
        lines.append(QStringLiteral("周期额度前：") + quotaText(grant.effectiveQuotaBefore));
        lines.append(QStringLiteral("周期额度后：") + quotaText(grant.effectiveQuotaAfter));
    }
    lines.append(QStringLiteral("操作编号：") + change.operationId);
    return lines;
}

OpsItemText opsAiCallText(const OpsAiCall &call)
{
    return {call.purpose + QStringLiteral(" · ") + call.model + QStringLiteral(" · ") + call.outcome,
            {QStringLiteral("任务 ") + call.jobId.value_or(QStringLiteral("未关联")) + QStringLiteral(" · 岛屿 ")
                 + call.islandId.value_or(QStringLiteral("未关联")),
             formatOpsNullableDate(call.startedAt) + QStringLiteral(" · 状态 ") + call.status + QStringLiteral(" · Token ")
                 + known(call.totalTokens) + QStringLiteral(" · ") + call.mode.value_or(QStringLiteral("系统"))}};
}

QString opsAiDetailTokenLine(const OpsAiUserDetail &detail)
{
    return QStringLiteral("历史 Token：") + legacyTokens(detail.legacyTokens, "更早记录不存在") + QStringLiteral("；开始记录 ")
           + formatOpsNullableDate(detail.tokenCollectionStartedAt) + QStringLiteral("。");
}

std::optional<QString> opsAiIslandName(const OpsAiUserDetail &detail, const std::optional<QString> &islandId)
{
    // None means either that no island was given or that the id isn't in the detail. Callers that
    // only test for presence therefore still accept an island whose name is empty.
    if (!islandId)
        return std::nullopt;
    for (const OpsAiIsland &island : detail.islands) {
        if (island.islandId == *islandId)
            return island.name;
    }
    return std::nullopt;
}

std::optional<OpsAiGrantDraft> validateOpsAiGrant(const QString &kind, const QString &amount, const QString &reason,
                                                  const OpsAiUserDetail &detail,
                                                  const std::optional<QString> &islandId)
{
    // The minimum is 1 here, unlike the limits form, since adding zero would change nothing.
    const auto value = parseBounded(amount, 1, kOpsAiMaximumQuota);
    if (!value || !validReason(reason))
        return std::nullopt;
    const bool local = kind == u"LOCAL_DAILY";
    // A local grant needs a known island and its daily bucket, because the preview reads that
    // bucket. For other kinds neither is checked.
    if (local && (!opsAiIslandName(detail, islandId) || !detail.localDaily))
        return std::nullopt;
    // Any kind other than "LOCAL_DAILY" becomes "WHOLE_MONTHLY", and its island is dropped even if
    // one was selected, so a monthly draft never carries an island id.
    return OpsAiGrantDraft{local ? QStringLiteral("LOCAL_DAILY") : QStringLiteral("WHOLE_MONTHLY"), *value,
                           local ? islandId : std::nullopt, reason.trimmed()};
}

std::optional<OpsAiLimitsDraft> validateOpsAiLimits(const QString &starter, const QString &monthly,
                                                    const QString &local, const QString &reason)
{
    OpsAiQuotaLimits limits;
    // Each text is paired with the member it fills, so the three fields share one set of rules.
    // One bad field rejects the whole draft.
    for (const auto &[text, field] :
         {std::pair{&starter, &OpsAiQuotaLimits::wholeStarterLimit}, std::pair{&monthly, &OpsAiQuotaLimits::wholeMonthlyLimit},
          std::pair{&local, &OpsAiQuotaLimits::localDailyLimit}}) {
        // Empty fields must be skipped before parsing, because the parser returns none for empty
        // and for invalid text alike. Empty leaves the limit unset, while "0" stores an explicit
        // zero.
        if (text->trimmed().isEmpty())
            continue;
        const auto value = parseBounded(*text, 0, kOpsAiMaximumQuota);
        if (!value)
            return std::nullopt;
        limits.*field = *value;
    }
    if (!validReason(reason))
        return std::nullopt;
    return OpsAiLimitsDraft{limits, reason.trimmed()};
}

// With 4 consumed and 1 reserved, a new limit of 12 leaves 7, and a new limit of 3 gives -2, which
// is raised to 0. Negative limits are handled before std::clamp, whose upper bound must not be
// below its lower one.
QString opsAiQuotaPreview(const QString &label, const OpsAiBucket &bucket, qint64 newLimit)
{
    // A limit lowered below zero leaves nothing to remain.
    const qint64 remaining = newLimit < 0 ? 0 : std::clamp<qint64>(newLimit - bucket.consumed - bucket.reserved, 0, newLimit);
    return label + QStringLiteral("：上限 ") + n(bucket.limit) + QStringLiteral("→") + n(newLimit) + QStringLiteral("，剩余 ")
           + n(bucket.remaining) + QStringLiteral("→") + n(remaining) + QStringLiteral("（已消耗 ") + n(bucket.consumed)
           + QStringLiteral("，处理中 ") + n(bucket.reserved) + QStringLiteral("）。");
}

QString opsAiGrantPreview(const OpsAiGrantDraft &draft, const OpsAiUserDetail &detail)
{
    // The local bucket is dereferenced only when this is true. Without it the monthly bucket and
    // its label are used together, so the text always matches the figures.
    const bool local = draft.kind == u"LOCAL_DAILY" && detail.localDaily;
    const OpsAiBucket &bucket = local ? *detail.localDaily : detail.wholeMonthly;
    const QString label = local ? QStringLiteral("此岛每日局部") : QStringLiteral("本月整岛");
    return QStringLiteral("当前周期额度追加预览（按当前读取结果估算）：\n")
           + opsAiQuotaPreview(label, bucket, bucket.limit + draft.amount) + QStringLiteral("\n追加 ") + n(draft.amount)
           + QStringLiteral(" 次；修订号 ") + n(detail.user.policy.revision)
           + QStringLiteral("。提交时服务端复核，最终以保存后读回为准。");
}

QString opsAiLimitsPreview(const OpsAiLimitsDraft &draft, const OpsAiUserDetail &detail)
{
    const OpsAiPolicy &policy = detail.user.policy;
    const OpsAiQuotaLimits &next = draft.limits;
    QStringList lines{QStringLiteral("个人额度调整预览（按当前读取结果估算）：")};
    // The starter limit is replaced outright, with nothing carried over from the current bucket,
    // unlike the two periodic limits below.
    lines.append(opsAiQuotaPreview(QStringLiteral("整岛入门"), detail.wholeStarter,
                                   next.wholeStarterLimit.value_or(kDefaultStarter)));
    // Whatever the bucket's limit holds beyond the policy's own limit is kept. With a policy of 3,
    // a bucket limit of 8 and a draft of 5, the new limit is 5 + 8 - 3 = 10. An unset limit counts
    // as the default on both sides, so leaving it unset changes nothing.
    lines.append(opsAiQuotaPreview(QStringLiteral("本月整岛"), detail.wholeMonthly,
                                   next.wholeMonthlyLimit.value_or(kDefaultMonthly) + detail.wholeMonthly.limit
                                       - policy.wholeMonthlyLimit.value_or(kDefaultMonthly)));
    if (detail.localDaily) {
        lines.append(opsAiQuotaPreview(QStringLiteral("此岛每日局部"), *detail.localDaily,
                                       next.localDailyLimit.value_or(kDefaultLocalDaily) + detail.localDaily->limit
                                           - policy.localDailyLimit.value_or(kDefaultLocalDaily)));
    } else {
        // Without a local bucket there is no usage to subtract, so only the personal limits are
        // compared, with unset ones resolved to the default: none to 20 reads "10→20".
        lines.append(QStringLiteral("每日局部个人上限 ") + n(policy.localDailyLimit.value_or(kDefaultLocalDaily))
                     + QStringLiteral("→") + n(next.localDailyLimit.value_or(kDefaultLocalDaily))
                     + QStringLiteral("；先选择岛屿可查看该岛剩余。"));
    }
    lines.append(QStringLiteral("修订号 ") + n(policy.revision) + QStringLiteral("；提交时服务端复核，最终以保存后读回为准。"));
    return lines.join(u'\n');
}
