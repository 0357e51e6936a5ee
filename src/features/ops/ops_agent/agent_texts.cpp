/*
 * Turns agent values into the Chinese texts of the screens and, in the other direction, parses a
 * typed budget. An absent value gets its own wording instead of passing for zero or false. State
 * words compare exact, case-sensitive strings, and a state outside the listed ones falls through
 * to a cautious last answer.
 */
#include "features/ops/ops_agent/agent_texts.h"
#include "shared/text/whole_text_pattern.h"


#include <cmath>

namespace {

const QString kUnknown = QStringLiteral("未知");

// Keeps three outcomes apart, so an absent flag never reads as "no". The words arrive as UTF-8
// bytes and are decoded here.
QString flagWord(AgentFlag flag, const char *yes, const char *no, const char *unknown)
{
    if (!flag)
        return QString::fromUtf8(unknown);
    return QString::fromUtf8(*flag ? yes : no);
}

} // namespace

QString agentMoney(AgentNumber value)
{
    return value ? QString::number(*value, 'f', 2) : kUnknown;
}

QString agentCount(AgentNumber value)
{
    // Rounding comes first so that halves follow std::round: 2.5 gives 3.
    return value ? QString::number(std::round(*value), 'f', 0) : kUnknown;
}

QString agentConfiguredWord(AgentFlag configured)
{
    return flagWord(configured, "已配置", "未配置", "未知");
}

QString agentNotificationSummary(const AgentNotifications &n)
{
    const QString age = n.oldestQueuedAgeSeconds ? QString::number(*n.oldestQueuedAgeSeconds, 'f', 0) : kUnknown;
    // Comparing the optional with true puts both false and absent under "配置待核对", unlike
    // agentConfiguredWord, which separates them. Likewise, a receipt other than "confirmed" counts
    // as not yet confirmed.
    return QStringLiteral("通知：") + flagWord(n.ready, "链路就绪", "链路待恢复", "链路状态未知") + QStringLiteral(" · ")
           + (n.configured == true ? QStringLiteral("已配置") : QStringLiteral("配置待核对"))
           + QStringLiteral("\n云端受理：") + agentTime(n.lastCloudAcceptedAt) + QStringLiteral("\n服务商受理：")
           + agentTime(n.lastProviderAcceptedAt) + QStringLiteral("\n最近失败：") + agentTime(n.lastFailureAt)
           + QStringLiteral("\n最老积压：") + age + QStringLiteral(" 秒") + QStringLiteral("\nQQ收件：")
           + (n.recipientReceipt == u"confirmed" ? QStringLiteral("已确认") : QStringLiteral("尚未确认"));
}

QString agentObservationSummary(const std::optional<AgentObservation> &observation)
{
    // A missing observation is treated as one with all fields empty, so the block keeps its lines
    // and each shows its unknown wording.
    const AgentObservation o = observation.value_or(AgentObservation{});
    const QString coverage = o.coveragePercent ? QString::number(*o.coveragePercent, 'f', 2) + u'%' : kUnknown;
    const QString samples = o.freshSamples24h ? QString::number(*o.freshSamples24h, 'f', 0) : kUnknown;
    const QString gap = o.maximumGapSeconds ? QString::number(*o.maximumGapSeconds, 'f', 0) + QStringLiteral(" 秒") : kUnknown;
    return QStringLiteral("观察数据：") + flagWord(o.ready, "已就绪", "尚未就绪", "就绪状态未知")
           + QStringLiteral("\n近 24 小时覆盖率：") + coverage + QStringLiteral(" · 新鲜样本：") + samples
           + QStringLiteral("\n新鲜样本最大间隔：") + gap;
}

QString agentCredentialWord(const QString &state)
{
    if (state == u"current")
        return QStringLiteral("已同步当前密钥");
    if (state == u"cached")
        return QStringLiteral("使用最近同步的密钥");
    if (state == u"disabled")
        return QStringLiteral("共享造景密钥已停用");
    return QStringLiteral("凭据状态未知");
}

QString agentVerificationWord(const QString &status)
{
    if (status == u"healthy")
        return QStringLiteral("连续健康已验证");
    if (status == u"failed")
        return QStringLiteral("已发现故障，需恢复");
    if (status == u"verification_incomplete")
        return QStringLiteral("验证证据不足，服务状态待核对");
    return QStringLiteral("尚未验证");
}

QString agentAmountText(double amount)
{
    // Seventeen significant digits identify a double exactly but can look noisy: 0.1 would print
    // as 0.10000000000000001. The loop stops at the first precision that parses back to the same
    // value, here one digit, "0.1".
    QString text = QString::number(amount, 'g', 17);
    // The shortest form that reads back the same, then at least one fractional digit.
    for (int precision = 1; precision <= 17; ++precision) {
        const QString shorter = QString::number(amount, 'g', precision);
        if (shorter.toDouble() == amount) {
            text = shorter;
            break;
        }
    }
    // The 'g' format may pick an exponent for round amounts: 100 already reads back at one digit
    // as "1e+02", so it is written again in fixed form as "100.0".
    if (text.contains(u'e') || text.contains(u'E'))
        text = QString::number(amount, 'f', 1);
    if (!text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

std::optional<double> agentBudgetAmount(const QString &text)
{
    static const WholeTextPattern number(uR"([+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?)");
    const QString trimmed = text.trimmed();
    if (!number.matches(trimmed))
        return std::nullopt;
    const double value = trimmed.toDouble();
    // The pattern admits a minus sign and huge exponents, so "-5" and "1e999" are turned away only
    // here.
    if (!std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}
