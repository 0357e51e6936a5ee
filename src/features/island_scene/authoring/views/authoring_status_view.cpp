/*
 * Builds the status area as an ordered list of blocks, and the quota texts in a short and a
 * detailed form. The session, creation, apply, decision and failure checks are independent, so
 * several notices can be stacked in that order, while the apply outcomes exclude one another.
 * Buttons carry an action value and an enabled flag; nothing is executed here. The states are read
 * from the controller on each call, so the list has to be rebuilt when they change.
 */
#include "features/island_scene/authoring/views/authoring_status_view.h"

#include "features/island_scene/authoring/controllers/authoring_continuity_controller.h"

#include <QDateTime>

namespace {

AuthoringStatusBlock text(const char *line)
{
    return AuthoringStatusBlock{QString::fromUtf8(line), {}};
}

// A block built by these helpers has either text or buttons, with the other part left empty.
AuthoringStatusBlock row(QList<AuthoringStatusButton> buttons)
{
    return AuthoringStatusBlock{QString(), std::move(buttons)};
}

AuthoringStatusButton button(AuthoringStatusAction action, const char *label, bool enabled = true)
{
    return AuthoringStatusButton{action, QString::fromUtf8(label), enabled};
}

// A null result means there is no line to show for this failure, and the caller must test for it.
// The switch has no default, which lets a compiler warn when a new enumerator is not handled.
const char *failureLine(AuthoringContinuityFailure failure)
{
    switch (failure) {
    case AuthoringContinuityFailure::offline:
        return "网络已断开，方案已保留。恢复连接后可继续。";
    case AuthoringContinuityFailure::forbidden:
        return "岛屿权限已变化，暂时不能保存；已有方案仍保留。";
    case AuthoringContinuityFailure::invalidData:
        return "方案数据未能通过校验，请刷新状态后重新预览。";
    case AuthoringContinuityFailure::unavailable:
        return "服务暂时不可用；已受理任务和方案不会因此变成失败。";
    case AuthoringContinuityFailure::unsupportedCandidate:
        break;
    }
    return nullptr;
}

// Shows what is left over the total: 3 remaining of 10 gives "3/10".
QString remainingOf(const AuthoringQuotaBucket &bucket)
{
    return QStringLiteral("%1/%2").arg(bucket.remaining).arg(bucket.limit);
}

QString bucketLine(const char *label, const AuthoringQuotaBucket &bucket)
{
    // The arg calls bind to the literal alone, not to the joined string, so the label is not
    // searched for placeholders. Limit 10, consumed 4, reserved 1 and remaining 5 give "总 10，已消耗
    // 4，处理中占用 1，剩余 5；". The remainder comes from the bucket and is not calculated here.
    QString line = QString::fromUtf8(label) + QStringLiteral("：总 %1，已消耗 %2，处理中占用 %3，剩余 %4；")
                                                  .arg(bucket.limit)
                                                  .arg(bucket.consumed)
                                                  .arg(bucket.reserved)
                                                  .arg(bucket.remaining);
    // A bucket without a reset time is described as lasting; the test also guards the dereference
    // below.
    if (!bucket.resetsAt) {
        return line + QStringLiteral("长期有效");
    }
    const QDateTime reset =
        QDateTime::fromMSecsSinceEpoch(bucket.resetsAt->time_since_epoch().count(), Qt::UTC).toLocalTime();
    return line + QStringLiteral("重置于 ") + reset.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

} // namespace

QList<AuthoringStatusBlock> authoringOperationStatus(const AuthoringContinuityController &controller,
                                                     const std::optional<QString> &saveVersionLabel,
                                                     bool saveVersionAvailable)
{
    QList<AuthoringStatusBlock> blocks;
    // Adds a notice without returning, so operations that are still open remain listed below it.
    if (!controller.canRead() || controller.accessRevoked()) {
        blocks.append(text("网络或会话暂不可用；方案已保留，恢复后可以继续保存。"));
    }
    const AuthoringCreateState create = controller.createState();
    if (create.unresolved()) {
        // Any unresolved status other than sending is shown as unconfirmed. Query and cancel are
        // offered in both cases, with retry placed between them only when the state allows it.
        blocks.append(text(create.status == AuthoringCreateStatus::sending ? "正在提交构想…"
                                                                           : "提交结果尚未确认；不会自动重发。"));
        QList<AuthoringStatusButton> buttons{button(AuthoringStatusAction::recover, "查询提交结果")};
        if (create.retryAvailable) {
            buttons.append(button(AuthoringStatusAction::retryCreate, "重试原请求"));
        }
        buttons.append(button(AuthoringStatusAction::cancelCreate, "取消这次请求"));
        blocks.append(row(buttons));
    }
    const AuthoringApplyState apply = controller.applyState();
    // Tested before the individual outcomes, so while the result is open the user is directed to
    // query it first.
    if (apply.pending()) {
        blocks.append(text("保存结果尚未确认，请先查询；无需重新生成。"));
        QList<AuthoringStatusButton> buttons{button(AuthoringStatusAction::recover, "查询保存结果")};
        if (apply.retryAvailable) {
            buttons.append(button(AuthoringStatusAction::retryApply, "重试这次保存"));
        }
        blocks.append(row(buttons));
    } else if (apply.status == AuthoringApplyStatus::failed) {
        blocks.append(text("这次保存没有完成，岛屿没有改变。"));
        if (apply.retryAvailable) {
            blocks.append(row({button(AuthoringStatusAction::retryApply, "重试这次保存")}));
        }
    } else if (apply.status == AuthoringApplyStatus::appliedElsewhere) {
        blocks.append(text("岛屿已经更新，正在核对这次保存结果。"));
    } else if (apply.status == AuthoringApplyStatus::confirmed) {
        // Without a label there is no save-version button at all; with a label but no availability
        // it is shown disabled.
        if (saveVersionLabel) {
            blocks.append(row({AuthoringStatusButton{AuthoringStatusAction::saveVersion, *saveVersionLabel,
                                                     saveVersionAvailable}}));
        }
        if (apply.refreshStatus == AuthoringRefreshStatus::current) {
            blocks.append(text("已保存到岛屿。"));
        } else {
            // Covers every refresh status except current. The save itself has succeeded, so the
            // text discourages saving again, and the button is disabled while a refresh is already
            // running.
            blocks.append(text("已保存到岛屿；画面还需刷新，无需重复保存。"));
            blocks.append(row({button(AuthoringStatusAction::refreshApplied, "刷新岛屿画面",
                                      apply.refreshStatus != AuthoringRefreshStatus::refreshing)}));
        }
    }
    if (controller.decisionState().inFlight()) {
        blocks.append(text("取消或丢弃的结果尚未确认；任务可能已保留结果。"));
        blocks.append(row({button(AuthoringStatusAction::checkDecision, "查询这个任务")}));
    }
    if (const std::optional<AuthoringContinuityFailure> failure = controller.failure()) {
        // A failure without a line adds no block.
        if (const char *line = failureLine(*failure)) {
            blocks.append(text(line));
        }
    }
    return blocks;
}

// The order is fixed: whole-island starter, whole-island monthly, then today's local quota, as in
// the expanded form.
QStringList authoringQuotaCollapsed(const AuthoringAvailability &availability)
{
    return {QStringLiteral("整岛入门 ") + remainingOf(availability.wholeStarter),
            QStringLiteral("本月 ") + remainingOf(availability.wholeMonthly),
            QStringLiteral("局部今日 ") + remainingOf(availability.localDaily)};
}

// The closing line names UTC as the basis of the periods, because the reset times in the lines
// above it are converted to local time.
QStringList authoringQuotaExpanded(const AuthoringAvailability &availability)
{
    return {bucketLine("整岛入门", availability.wholeStarter), bucketLine("本月整岛", availability.wholeMonthly),
            bucketLine("当前岛今日局部", availability.localDaily),
            QStringLiteral("整岛月度与局部日额度按 UTC 周期结算。")};
}
