#pragma once

// The texts of the AI usage tab and the quota dialogs' drafts, validation and previews. No
// widgets: the panel and the dialogs lay them out.

#include "features/ops/admin_ui/ops_console_texts.h"
#include "features/ops/domain/models/ops_ai_records.h"

#include <QString>
#include <QStringList>

#include <optional>

// "预览服务繁忙", ... for a known dependency code, else "依赖暂不可用".
[[nodiscard]] QString opsAiProviderReason(const QString &code);
// The lines of the overview block (service state, check time, readiness, diagnosis, token start).
[[nodiscard]] QStringList opsAiOverviewLines(const OpsAiOverview &overview);
// The lines of a usage summary under its title; the last is the known token subtotal.
[[nodiscard]] QStringList opsAiUsageLines(const OpsAiUsage &usage, bool detailed);
// "(email or 无邮箱) · 作业 n · 调用 n · 未知调用 n".
[[nodiscard]] QString opsAiUserRowText(const OpsAiUser &user);
// label + "：剩余 r / 上限 l（已用 c，预留 v） · 重置 time".
[[nodiscard]] QString opsAiBucketLine(const QString &label, const OpsAiBucket &bucket);
// The kind label of a change ("调整额度", ...; "未知操作" for another word).
[[nodiscard]] QString opsAiChangeKindLabel(const QString &kind);
// The lines of one change of the history: heading, actor, reason, policies, grant lines, id.
[[nodiscard]] QStringList opsAiChangeLines(const OpsAiChange &change);
[[nodiscard]] OpsItemText opsAiCallText(const OpsAiCall &call);
// "历史 Token：…；开始记录 …。" of the detail.
[[nodiscard]] QString opsAiDetailTokenLine(const OpsAiUserDetail &detail);

struct OpsAiGrantDraft {
    QString kind; // "WHOLE_MONTHLY" or "LOCAL_DAILY"
    qint64 amount = 0;
    std::optional<QString> islandId; // for "LOCAL_DAILY"
    QString reason;                  // trimmed

    friend bool operator==(const OpsAiGrantDraft &, const OpsAiGrantDraft &) = default;
};

struct OpsAiLimitsDraft {
    OpsAiQuotaLimits limits;
    QString reason; // trimmed

    friend bool operator==(const OpsAiLimitsDraft &, const OpsAiLimitsDraft &) = default;
};

inline constexpr qint64 kOpsAiMaximumQuota = 1000000;
inline constexpr int kOpsAiMaximumReason = 500;

// The name of the island `islandId` among the detail's islands, none when it has no such island.
[[nodiscard]] std::optional<QString> opsAiIslandName(const OpsAiUserDetail &detail,
                                                     const std::optional<QString> &islandId);
// The grant when the amount parses as 1 to 1,000,000, the reason is 1 to 500 units after trimming
// and, for "LOCAL_DAILY", the island and its local daily bucket exist; else none.
[[nodiscard]] std::optional<OpsAiGrantDraft> validateOpsAiGrant(const QString &kind, const QString &amount,
                                                                const QString &reason, const OpsAiUserDetail &detail,
                                                                const std::optional<QString> &islandId);
// The limits when each field is empty (the default) or parses as 0 to 1,000,000 and the reason
// is 1 to 500 units after trimming; else none.
[[nodiscard]] std::optional<OpsAiLimitsDraft> validateOpsAiLimits(const QString &starter, const QString &monthly,
                                                                  const QString &local, const QString &reason);

// label + "：上限 l→N，剩余 r→R（已消耗 c，处理中 v）。" with R = N − consumed − reserved in 0..N
// (0 when N is below 0).
[[nodiscard]] QString opsAiQuotaPreview(const QString &label, const OpsAiBucket &bucket, qint64 newLimit);
[[nodiscard]] QString opsAiGrantPreview(const OpsAiGrantDraft &draft, const OpsAiUserDetail &detail);
[[nodiscard]] QString opsAiLimitsPreview(const OpsAiLimitsDraft &draft, const OpsAiUserDetail &detail);
