#pragma once

// The texts the console's panels show for its records: list item lines, metric labels, the
// scene pipeline's figures and the screen-sharing lines. No widgets: the panels lay them out.

#include "features/ops/admin_ui/ops_navigation.h"
#include "features/ops/domain/models/ops_console_records.h"
#include "features/ops/domain/models/ops_scene_pipeline.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A list item: its title and subtitle lines.
struct OpsItemText {
    QString title;
    QStringList subtitle;

    friend bool operator==(const OpsItemText &, const OpsItemText &) = default;
};

[[nodiscard]] OpsItemText opsReportText(const OpsReport &report);
[[nodiscard]] OpsItemText opsUserText(const OpsUser &user);
[[nodiscard]] OpsItemText opsIslandText(const OpsIsland &island);
[[nodiscard]] OpsItemText opsEventText(const OpsOperationalEvent &event);
[[nodiscard]] OpsItemText opsAuditText(const OpsAuditLog &entry);
[[nodiscard]] OpsItemText opsSystemAdminText(const OpsSystemAdmin &admin);

// The Chinese label of an overview metric, else the name itself ("deadLetter" → "待人工处理").
[[nodiscard]] QString opsMetricLabel(const QString &name);

// One row action of the system administrators panel.
struct OpsSystemAdminAction {
    QString label;
    OpsIconName icon = OpsIconName::visibility;
    bool enabled = true; // before the running-action rule
    QString dialogTitle;
    QString dialogMessage;
    std::optional<QString> role;   // updateSystemAdmin with this role
    std::optional<QString> status; // updateSystemAdmin with this status
    bool revoke = false;           // revokeSystemAdmin
};
// "AUDITOR", "OPERATOR", "SUPER", "停用" or "恢复", "撤销", in this order.
[[nodiscard]] QList<OpsSystemAdminAction> opsSystemAdminActions(const OpsSystemAdmin &admin);

// The scene pipeline mode's label, description and icon.
struct OpsScenePipelineModeText {
    QString label;
    QString description;
    OpsIconName icon = OpsIconName::pauseCircle;
};
[[nodiscard]] OpsScenePipelineModeText opsScenePipelineModeText(OpsScenePipelineMode mode);
// "回放 n · 版本冲突 n\n幂等冲突 n · 失败 n".
[[nodiscard]] QString opsEventWindowText(const OpsScenePipelineEventWindow &window);
// Version or idempotency conflicts or failures; replays alone never warn.
[[nodiscard]] bool opsEventWindowWarns(const OpsScenePipelineEventWindow &window);

// The formatters of the screen-sharing card: a ratio as "87.3%", bits per second as "12.35 Mbps",
// bytes as "1.50 GiB"; none gives `empty` (by default "暂无样本").
[[nodiscard]] QString opsPercent(std::optional<double> ratio, const QString &empty = QStringLiteral("暂无样本"));
[[nodiscard]] QString opsBits(std::optional<qint64> bitsPerSecond);
[[nodiscard]] QString opsBytes(std::optional<qint64> bytes);

// The screen-sharing card as lines: a title of a section, a plain line, the flag chips, or a
// divider before a section.
struct OpsScreenLine {
    enum class Kind { line, sectionTitle, chips, divider };
    Kind kind = Kind::line;
    QString text;
    QStringList chips;

    friend bool operator==(const OpsScreenLine &, const OpsScreenLine &) = default;
};
[[nodiscard]] QList<OpsScreenLine> opsScreenSharingLines(const std::optional<OpsScreenSharingOverview> &overview);
