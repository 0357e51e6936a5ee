// What the console's panels say: the navigation of each role, the status words, item lines, the
// administrators' row actions, the screen-sharing card and the quota dialogs' checks and previews.

#include "features/ops/admin_ui/ops_ai_texts.h"
#include "features/ops/admin_ui/ops_console_texts.h"
#include "features/ops/admin_ui/ops_navigation.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace {

// Checks the functions that turn operations data into panel text, navigation and validated quota
// input. The tests build records by hand, call the functions directly and compare the strings they
// return, with no service or window involved. Helpers such as this one flatten a list of structs
// into plain strings, here group/label@index, so that one comparison covers content and order
// together. The tests share no state; within the longer ones a record is changed step by step, so
// the order of those steps matters.
QStringList labels(const QList<OpsNavigationEntry> &entries)
{
    QStringList out;
    for (const OpsNavigationEntry &entry : entries)
        out << entry.group + u'/' + entry.label + u'@' + QString::number(entry.index);
    return out;
}

TEST(OpsTextsTest, EachRoleGetsItsPositionsAndNavigation)
{
    // The list is in display order while the index names the position to open, and the two differ:
    // the second row opens position 4. All of 0 to 13 occur once.
    const QStringList super = labels(opsAgentNavigationEntries(true));
    EXPECT_EQ(super, (QStringList{"工作台/运营总览@0", "系统运行/服务与资源@4", "系统运行/依赖检查@3", "系统运行/场景管线@1",
                                  "AI 服务/用量与费用@2", "AI 服务/API Key 管理@12", "用户与权限/用户管理@6",
                                  "用户与权限/管理员权限@11", "内容运营/岛屿@7", "内容运营/媒体@8", "内容运营/报告处理@5",
                                  "运行记录/事件@9", "运行记录/审计@10", "事故与运维/事故与运维@13"}));
    const QStringList others = labels(opsAgentNavigationEntries(false));
    // Two of the 14 entries are missing, the API keys (12) and the administrator rights (11).
    EXPECT_EQ(others.size(), 12);
    EXPECT_FALSE(others.contains("AI 服务/API Key 管理@12"));
    EXPECT_FALSE(others.contains("用户与权限/管理员权限@11"));
    // With 11 and 12 gone, the entry at 13 moves down to 11, so the positions stay without a gap
    // from 0 to 11.
    EXPECT_EQ(others.last(), "事故与运维/事故与运维@11") << "the agent takes the last position";

    struct Case {
        std::optional<QString> role;
        bool console, super, readOnly;
        const char *label;
        int positions;
    };
    // An empty role counts as no role. Another text grants the console, but the special flags need
    // an exact match: lower-case auditor is not read-only and gets the general label. The position
    // counts 14 and 12 equal the lengths of the two navigation lists above.
    const Case cases[] = {
        {std::nullopt, false, false, false, "运营管理", 12},
        {QStringLiteral(""), false, false, false, "运营管理", 12},
        {QStringLiteral("SUPER_ADMIN"), true, true, false, "超级管理员", 14},
        {QStringLiteral("AUDITOR"), true, false, true, "只读审计员", 12},
        {QStringLiteral("auditor"), true, false, false, "运营管理", 12},
        {QStringLiteral("SUPPORT"), true, false, false, "运营管理", 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.role.value_or(QStringLiteral("<none>")).toStdString());
        const OpsConsoleRole role = OpsConsoleRole::of(c.role);
        EXPECT_EQ(role.hasConsole, c.console);
        EXPECT_EQ(role.isSuperAdmin, c.super);
        EXPECT_EQ(role.readOnly, c.readOnly);
        // The expected labels are UTF-8 char literals; reading them as Latin-1 would garble the
        // Chinese text.
        EXPECT_EQ(role.label, QString::fromUtf8(c.label));
        EXPECT_EQ(role.positionCount(), c.positions);
    }
}

TEST(OpsTextsTest, StatusWordsAndDates)
{
    EXPECT_EQ(opsReadableStatus(QStringLiteral("READY")), QStringLiteral("正常"));
    EXPECT_EQ(opsReadableStatus(QStringLiteral("OK")), QStringLiteral("未知")) << "exact, case-sensitive";
    EXPECT_EQ(opsReadableStatus(QStringLiteral("down")), QStringLiteral("不可用"));
    // The same OK that has no readable word above does have a tone, so word and tone can disagree
    // for one status.
    EXPECT_EQ(opsStatusTone(QStringLiteral("OK")), OpsStatusTone::ok) << "tones compare lower-cased";
    EXPECT_EQ(opsStatusTone(QStringLiteral("Warning")), OpsStatusTone::warning);
    EXPECT_EQ(opsStatusTone(QStringLiteral("CRITICAL")), OpsStatusTone::error);
    // A status outside the known tones falls to other instead of being read as ok.
    EXPECT_EQ(opsStatusTone(QStringLiteral("healthy")), OpsStatusTone::other);

    // Built in local time, so the expected text holds in whatever zone the test runs. The 789
    // milliseconds are dropped.
    const QDateTime local(QDate(2026, 3, 1), QTime(12, 34, 56, 789), Qt::LocalTime);
    EXPECT_EQ(formatOpsNullableDate(local), QStringLiteral("2026-03-01 12:34:56"));
    EXPECT_EQ(formatOpsNullableDate(std::nullopt), QStringLiteral("暂无"));

    const QDateTime utc(QDate(2026, 3, 1), QTime(12, 34, 56, 789), QTimeZone::utc());
    const OpsItemText audit = opsAuditText({QStringLiteral("USER_BANNED"), QStringLiteral("USER"), std::nullopt, utc});
    EXPECT_EQ(audit.subtitle, (QStringList{QStringLiteral("USER"), QStringLiteral("2026-03-01T12:34:56.789Z")}))
        << "the audit time as held, in UTC";
    const OpsItemText event = opsEventText({QStringLiteral("api"), QStringLiteral("Critical"), QStringLiteral("CODE"),
                                            QStringLiteral("失败"), std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt, utc});
    // Two unset fields each leave a dash, so the line keeps its place in the subtitle.
    EXPECT_EQ(event.subtitle.at(1), QStringLiteral("- -"));
    // The expected text is converted the same way, which keeps the check independent of the
    // machine's zone. At UTC+8 it would read 2026-03-01T20:34:56.789.
    EXPECT_EQ(event.subtitle.at(2), utc.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")))
        << "the event time in local time, with its fraction and no zone";
}

TEST(OpsTextsTest, ListItemsFallBackAsTheirRecordsAllow)
{
    OpsUser user{QStringLiteral("usr_1"), QStringLiteral("岛民"), QStringLiteral("BANNED"), std::nullopt,
                 QStringLiteral("local-dev")};
    EXPECT_EQ(opsUserText(user).subtitle.first(), QStringLiteral("BANNED · local-dev"));
    // Without the key the line falls back to the user's id.
    user.devUserKey = std::nullopt;
    EXPECT_EQ(opsUserText(user).subtitle.first(), QStringLiteral("BANNED · usr_1"));
    // Second zero of the epoch is still a date that is set, so the island counts as archived;
    // being set decides, not the value.
    const OpsIsland archived{QStringLiteral("tinglan"), QStringLiteral("汀澜屿"), QStringLiteral("usr_1"),
                             QDateTime::fromSecsSinceEpoch(0)};
    EXPECT_EQ(opsIslandText(archived).subtitle,
              (QStringList{QStringLiteral("tinglan · archived"), QStringLiteral("owner usr_1")}));
    const OpsSystemAdmin admin{QStringLiteral("sa_1"), QStringLiteral("usr_1"), QStringLiteral("管理员"), std::nullopt,
                               QStringLiteral("OPERATOR"), QStringLiteral("ACTIVE"), std::nullopt};
    // Both unset fields stay visible, one as a dash and the other as the word for none.
    EXPECT_EQ(opsSystemAdminText(admin).subtitle,
              (QStringList{QStringLiteral("usr_1"), QStringLiteral("OPERATOR · ACTIVE · -"), QStringLiteral("last used 暂无")}));
}

TEST(OpsTextsTest, AdministratorRowActionsFollowRoleAndStatus)
{
    // Marks disabled actions with (off), so a row's labels, order and enabled state are compared
    // in one go.
    const auto summary = [](const char *role, const char *status) {
        const OpsSystemAdmin admin{QStringLiteral("sa_1"), QStringLiteral("usr_1"), QStringLiteral("青岚"), std::nullopt,
                                   QString::fromLatin1(role), QString::fromLatin1(status), std::nullopt};
        QStringList out;
        for (const OpsSystemAdminAction &action : opsSystemAdminActions(admin))
            out << action.label + (action.enabled ? QString() : QStringLiteral("(off)"));
        return out;
    };
    // The role already held is disabled. The fourth action depends on the status: suspend for
    // ACTIVE, restore for SUSPENDED and also for REVOKED, so a revoked administrator can be
    // brought back. Revoking is off once the status is REVOKED.
    EXPECT_EQ(summary("OPERATOR", "ACTIVE"), (QStringList{"AUDITOR", "OPERATOR(off)", "SUPER", "停用", "撤销"}));
    EXPECT_EQ(summary("SUPER_ADMIN", "SUSPENDED"), (QStringList{"AUDITOR", "OPERATOR", "SUPER(off)", "恢复", "撤销"}));
    EXPECT_EQ(summary("AUDITOR", "REVOKED"), (QStringList{"AUDITOR(off)", "OPERATOR", "SUPER", "恢复", "撤销(off)"}));

    const OpsSystemAdmin active{QStringLiteral("sa_1"), QStringLiteral("usr_1"), QStringLiteral("青岚"), std::nullopt,
                                QStringLiteral("OPERATOR"), QStringLiteral("ACTIVE"), std::nullopt};
    const QList<OpsSystemAdminAction> actions = opsSystemAdminActions(active);
    // Index 3 is the suspend or restore action and 4 the revocation, after the three role actions,
    // as the lists above fix.
    EXPECT_EQ(actions.at(3).dialogMessage, QStringLiteral("确认停用 青岚？"));
    // This is the status the action will set, not the one the administrator has now.
    EXPECT_EQ(actions.at(3).status, QStringLiteral("SUSPENDED"));
    EXPECT_EQ(actions.at(4).dialogTitle, QStringLiteral("撤销系统管理员"));
    EXPECT_EQ(actions.at(4).dialogMessage, QStringLiteral("确认撤销 青岚 的后台权限？"));
    EXPECT_TRUE(actions.at(4).revoke);
}

TEST(OpsTextsTest, TheScreenSharingCardSaysWhatTheBlockKnows)
{
    // A chips line has its words in a list rather than in its text, so they are joined with a bar
    // to fit the same string list.
    const auto texts = [](const std::optional<OpsScreenSharingOverview> &overview) {
        QStringList out;
        for (const OpsScreenLine &line : opsScreenSharingLines(overview))
            out << (line.kind == OpsScreenLine::Kind::chips ? line.chips.join(u'|') : line.text);
        return out;
    };
    // A missing block and an unreadable one are different states with a sentence each.
    EXPECT_EQ(texts(std::nullopt), QStringList{QStringLiteral("当前服务尚未提供屏幕共享观测。")});
    EXPECT_EQ(texts(OpsScreenSharingOverview::unreadableOverview()),
              QStringList{QStringLiteral("屏幕共享观测暂不可读，其他依赖检查仍独立显示。")});

    OpsScreenSharingOverview overview;
    overview.state = QStringLiteral("DISABLED");
    overview.flags = {{QStringLiteral("screeningRoomsEnabled"), true}, {QStringLiteral("enabled"), false},
                      {QStringLiteral("meshEnabled"), false}, {QStringLiteral("relayEnabled"), false}};
    // The control plane itself reports OK here, yet no line about it follows: the overall state
    // DISABLED ends the card after the switches and the note.
    overview.controlPlane = {{QStringLiteral("HEADSCALE"), QStringLiteral("OK"), QStringLiteral("FLAG_DISABLED"), {}}};
    EXPECT_EQ(texts(overview), (QStringList{QStringLiteral("控制面：已关闭"),
                                            QStringLiteral("放映厅 开启|屏幕共享 关闭|设备组网 关闭|自愿协助 关闭"),
                                            QStringLiteral("功能开关已关闭；不影响其他外部能力的健康状态。")}));

    // The flags and the control plane entry from above are kept; changing the state alone brings
    // the detailed lines back.
    overview.state = QStringLiteral("OK");
    OpsScreenConnections connections;
    connections.state = QStringLiteral("AVAILABLE");
    connections.counts = {{QStringLiteral("admitted"), 5}, {QStringLiteral("succeeded"), 3}, {QStringLiteral("expired"), 1},
                          {QStringLiteral("cancelled"), 0}, {QStringLiteral("pending"), 1}, {QStringLiteral("unknown"), 0}};
    // The rate matches the counts: 3 succeeded and 1 expired make 4 finished connections, and 3 /
    // 4 is 75.0%. The pending one is among the 5 admitted but not among those 4.
    connections.successRate = 0.75;
    overview.connections = connections;
    OpsScreenSnapshot snapshot;
    snapshot.state = QStringLiteral("UNAVAILABLE");
    // Connections are available while the snapshot is not, so the card has to report each by
    // itself.
    overview.snapshot = snapshot;
    const QStringList lines = texts(overview);
    EXPECT_TRUE(lines.contains(QStringLiteral("Headscale 管理请求：正常\n最近观测 暂无"))) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("连接成功率：75.0%（成功 3 / 已确认终态 4）")));
    EXPECT_TRUE(lines.contains(QStringLiteral("接纳 5 · 成功 3 · 明确过期 1 · 等待 1 · 取消 0 · 未知 0")));
    EXPECT_EQ(lines.last(), QStringLiteral("活跃租约快照暂不可读，当前连接与资源数量未知。"));

    // The rate of 0.75 is still set; the overflow state must win over it, because a full
    // observation store cannot support the number.
    connections.state = QStringLiteral("OVERFLOW");
    // The overview holds its own copy, so the changed connections have to be assigned again.
    overview.connections = connections;
    EXPECT_TRUE(texts(overview).contains(QStringLiteral("连接成功率：未知（观测容量已满）")));

    EXPECT_EQ(opsPercent(0.8734), QStringLiteral("87.3%"));
    // Bit rates use decimal units: 12345678 / 1000000 is 12.345678, rounded to 12.35. Byte sizes
    // below use binary ones, with 1073741824 bytes to a GiB.
    EXPECT_EQ(opsBits(12345678), QStringLiteral("12.35 Mbps"));
    EXPECT_EQ(opsBytes(qint64(1.5 * 1073741824.0)), QStringLiteral("1.50 GiB"));
    EXPECT_EQ(opsBytes(std::nullopt), QStringLiteral("暂无样本"));
}

TEST(OpsTextsTest, QuotaDialogsCheckTheirInputAndPreviewTheEffect)
{
    OpsAiUserDetail detail;
    detail.user.policy.revision = 6;
    // In order: limit 100, used 30, in progress 10, remaining 60, where 100 - 30 - 10 = 60.
    detail.wholeMonthly = {100, 30, 10, 60, std::nullopt};
    detail.islands = {{QStringLiteral("isl_1"), QStringLiteral("汀澜屿")}};

    struct Grant {
        const char *kind;
        const char *amount;
        const char *reason;
        std::optional<QString> island;
        bool valid;
    };
    // A grant runs from 1 to 1000000 with both ends tried from outside. Amounts are trimmed before
    // parsing, trailing letters are refused, and a reason of spaces counts as none. The last row
    // has a valid island, amount and reason, so the unread bucket is what rejects it.
    const Grant grants[] = {
        {"WHOLE_MONTHLY", "1000000", "补偿", std::nullopt, true},
        {"WHOLE_MONTHLY", " 50 ", " 补偿 ", std::nullopt, true},
        {"WHOLE_MONTHLY", "0", "补偿", std::nullopt, false},
        {"WHOLE_MONTHLY", "1000001", "补偿", std::nullopt, false},
        {"WHOLE_MONTHLY", "5x", "补偿", std::nullopt, false},
        {"WHOLE_MONTHLY", "5", "   ", std::nullopt, false},
        {"LOCAL_DAILY", "5", "补偿", QStringLiteral("isl_1"), false}, // no local bucket read
    };
    for (const Grant &g : grants) {
        SCOPED_TRACE(std::string(g.amount) + "/" + g.reason);
        const auto draft = validateOpsAiGrant(QString::fromLatin1(g.kind), QString::fromLatin1(g.amount),
                                              QString::fromUtf8(g.reason), detail, g.island);
        EXPECT_EQ(draft.has_value(), g.valid);
    }
    // The island is passed on purpose, to show that it is dropped and not refused.
    const auto draft = validateOpsAiGrant(QStringLiteral("WHOLE_MONTHLY"), QStringLiteral("50"), QStringLiteral(" 补偿 "),
                                          detail, QStringLiteral("isl_1"));
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(draft->reason, QStringLiteral("补偿"));
    EXPECT_EQ(draft->islandId, std::nullopt) << "a monthly grant names no island";
    // The second line shows the effect: 100 + 50 = 150 as the limit and 150 - 30 - 10 = 110
    // remaining.
    EXPECT_EQ(opsAiGrantPreview(*draft, detail).split(u'\n').at(1),
              QStringLiteral("本月整岛：上限 100→150，剩余 60→110（已消耗 30，处理中 10）。"));

    // Blank fields are valid input and mean no limit of one's own, so with a reason given the
    // draft is accepted.
    EXPECT_EQ(validateOpsAiLimits(QString(), QStringLiteral(" "), QString(), QStringLiteral("重置"))->limits,
              OpsAiQuotaLimits{}) << "three empty fields send three defaults";
    EXPECT_FALSE(validateOpsAiLimits(QStringLiteral("-1"), QString(), QString(), QStringLiteral("调整")).has_value());
    EXPECT_FALSE(validateOpsAiLimits(QString(), QStringLiteral("1000001"), QString(), QStringLiteral("调整")).has_value());
    // Zero is allowed for a limit, unlike for a grant, and has to stay distinct from an empty
    // field.
    const auto limits = validateOpsAiLimits(QStringLiteral("0"), QString(), QStringLiteral("20"), QStringLiteral("调整"));
    ASSERT_TRUE(limits.has_value());
    EXPECT_EQ(limits->limits.wholeStarterLimit, 0);
    // No local bucket was read, so the preview can show the change of limit but not what remains,
    // and asks for an island instead.
    EXPECT_EQ(opsAiLimitsPreview(*limits, detail).split(u'\n').at(3),
              QStringLiteral("每日局部个人上限 10→20；先选择岛屿可查看该岛剩余。"));

    // The new remainder would be -2 - 4 - 3 = -9 and is shown as 0, while the limit itself is
    // printed as given.
    EXPECT_EQ(opsAiQuotaPreview(QStringLiteral("整岛入门"), {5, 4, 3, 0, std::nullopt}, -2),
              QStringLiteral("整岛入门：上限 5→-2，剩余 0→0（已消耗 4，处理中 3）。"))
        << "a limit below zero leaves nothing to remain, without an inverted clamp";
}

} // namespace
