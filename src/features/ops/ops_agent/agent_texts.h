#pragma once

// The texts of the agent screens that are computed from its values: amounts, counts, the
// notification and observation blocks of the run summary and the words of a few states.

#include "features/ops/ops_agent/agent_records.h"

#include <QString>

// Two decimals; "未知" without a value.
[[nodiscard]] QString agentMoney(AgentNumber value);
// The nearest whole number (halves away from zero); "未知" without a value.
[[nodiscard]] QString agentCount(AgentNumber value);
[[nodiscard]] QString agentNotificationSummary(const AgentNotifications &notifications);
[[nodiscard]] QString agentObservationSummary(const std::optional<AgentObservation> &observation);
// "已配置", "未配置" or "未知".
[[nodiscard]] QString agentConfiguredWord(AgentFlag configured);
[[nodiscard]] QString agentCredentialWord(const QString &credentialState);
[[nodiscard]] QString agentVerificationWord(const QString &verificationStatus);
// A decimal number with at least one fractional digit: 10.0, 12.5.
[[nodiscard]] QString agentAmountText(double amount);
// A budget as typed: surrounding blanks ignored, a decimal number (an exponent allowed) that is
// finite and not negative; none otherwise.
[[nodiscard]] std::optional<double> agentBudgetAmount(const QString &text);
