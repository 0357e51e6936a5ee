/*
 * Turns an agent status into the list of reasons that keep automatic mode waiting; an empty list
 * means it may be enabled. Notifications, health and the observation period are judged
 * independently, so several reasons can stand together. The observation data comes last, where the
 * server's own ready flag outranks the figures.
 */
#include "features/ops/ops_agent/agent_readiness.h"

#include "features/ops/ops_agent/agent_records.h"

QStringList agentAutomaticWaitReasons(const AgentStatus *status)
{
    if (!status)
        return {QStringLiteral("等待读取 Agent 状态与观察数据")};
    QStringList reasons;
    const AgentFlag ready = status->notifications.ready;
    if (!ready)
        reasons << QStringLiteral("等待通知链路的真实传输证据");
    else if (!*ready)
        reasons << QStringLiteral("通知链路尚未就绪，需核对最近失败与积压");
    if (!status->healthy)
        reasons << QStringLiteral("等待 Agent 恢复健康");
    // Both conditions must be met: 24 hours since the start and the server's own eligible time.
    // Started at 08:00 and eligible at 09:00 the next day, it still waits at 08:30.
    if (!status->serverTime || !status->observationStartedAt || !status->automaticEligibleAt) {
        reasons << QStringLiteral("等待服务端确认观察时间");
    } else if (*status->serverTime < status->observationStartedAt->addSecs(24 * 3600)
               || *status->serverTime < *status->automaticEligibleAt) {
        reasons << QStringLiteral("观察尚未满 24 小时");
    }
    const auto &observation = status->observation;
    if (observation && observation->ready == true)
        return reasons;
    if (!observation || !observation->ready) {
        reasons << QStringLiteral("等待服务端提供观察就绪状态");
        return reasons;
    }
    const bool lowCoverage = observation->coveragePercent && *observation->coveragePercent < 90;
    if (lowCoverage)
        reasons << QStringLiteral("近 24 小时新鲜样本覆盖率不足 90%");
    if (observation->maximumGapSeconds && *observation->maximumGapSeconds > 300) {
        reasons << QStringLiteral("新鲜样本最大间隔超过 5 分钟");
        return reasons;
    }
    // The general reason is for a server that says not ready while the figures look fine, such as
    // 95% coverage and a 120 s gap. Exactly 90% and 300 s count as fine.
    if (!lowCoverage)
        reasons << QStringLiteral("服务端尚未确认观察数据就绪");
    return reasons;
}

bool canEnableAgentAutomatic(const AgentStatus *status)
{
    return agentAutomaticWaitReasons(status).isEmpty();
}
