/*
 * Turns job summaries, the controller's apply and decision states, the workspace input and the
 * scene's facts into plain values and Chinese texts for the panel. The saved-job test is shared by
 * the title, the preview bar and the save rule, so these agree on when a job stops being a
 * preview. Time-dependent choices use the controller's server time rather than the local clock.
 * Nothing is stored between calls except the constant text tables, so the results must be computed
 * again after a state change.
 */
#include "features/island_scene/authoring/views/authoring_panel_view.h"

#include "features/island_scene/authoring/controllers/authoring_continuity_controller.h"
#include "features/island_scene/authoring/controllers/authoring_workspace.h"

#include <QDateTime>

#include <map>

namespace {

// Looks at the status alone. A caller that asks about a particular job must compare the job id
// too, as authoringJobSavedLocally does.
bool appliedHere(const AuthoringApplyState &apply)
{
    return apply.status == AuthoringApplyStatus::confirmed || apply.status == AuthoringApplyStatus::appliedElsewhere;
}

// The match is exact and case-sensitive. A code missing from the table yields the caller's
// fallback, so new codes still produce readable text.
QString lookup(const std::map<QString, const char *> &table, const QString &code, const QString &fallback)
{
    const auto it = table.find(code);
    return it == table.end() ? fallback : QString::fromUtf8(it->second);
}

// Built on the first call and then shared, as are the other tables here; the returned reference
// stays valid for the rest of the program.
const std::map<QString, const char *> &gateTexts()
{
    static const std::map<QString, const char *> texts = {
        {QStringLiteral("ROUTE_CONNECTIVITY"), "道路没有完整连通"},
        {QStringLiteral("OBJECT_VISIBILITY"), "建筑可见度不足"},
        {QStringLiteral("BUSINESS_OBJECT_COVERAGE"), "保留建筑不完整"},
        {QStringLiteral("SURFACE_TOPOLOGY"), "地形或岸边有接缝"},
        {QStringLiteral("MATERIAL_SEMANTICS"), "地表材质不符合约束"},
        {QStringLiteral("CREATIVE_FRAMING"), "岛屿主体没有完整入镜"},
        {QStringLiteral("SCENERY_SEMANTICS"), "景物布置不符合约束"},
        {QStringLiteral("EVIDENCE_PROVENANCE"), "渲染证据不完整"},
        {QStringLiteral("WORKER_ISOLATION"), "预览来源无法核验"},
    };
    return texts;
}

const std::map<QString, const char *> &categoryTexts()
{
    static const std::map<QString, const char *> texts = {
        {QStringLiteral("INTENT_FIDELITY"), "构想符合度"},
        {QStringLiteral("COMPOSITION_HIERARCHY"), "画面主次"},
        {QStringLiteral("TERRAIN_SHORE_COHERENCE"), "地形与岸线"},
        {QStringLiteral("BUILDING_READABILITY"), "建筑可读性"},
        {QStringLiteral("VEGETATION_PALETTE_RHYTHM"), "植被与配色"},
    };
    return texts;
}

const std::map<QString, const char *> &issueTexts()
{
    static const std::map<QString, const char *> texts = {
        {QStringLiteral("LANDMARK_OCCLUDED"), "建筑被遮挡"},
        {QStringLiteral("LAYOUT_CROWDED"), "布局过密"},
        {QStringLiteral("FOCAL_POINT_MISSING"), "缺少清楚的视觉中心"},
        {QStringLiteral("TERRAIN_ABRUPT"), "地形过渡生硬"},
        {QStringLiteral("SHORE_DISCONNECTED"), "岸线衔接不自然"},
        {QStringLiteral("PALETTE_CLASH"), "配色冲突"},
        {QStringLiteral("SCENERY_TOO_DENSE"), "景物过密"},
        {QStringLiteral("SCENERY_TOO_SPARSE"), "景物过疏"},
        {QStringLiteral("INTENT_MISMATCH"), "画面偏离构想"},
    };
    return texts;
}

// A missing code is looked up as an empty string, which is not a key, so missing and unknown codes
// both end in the general sentence.
QString rejectionText(const std::optional<QString> &code)
{
    static const std::map<QString, const char *> texts = {
        {QStringLiteral("UNSUPPORTED_STYLE"), "这次要求超出当前可控造景风格；原岛屿没有改变。"},
        {QStringLiteral("CONFLICTING_REQUIREMENTS"), "要求之间存在冲突，无法在当前范围内同时满足；原岛屿没有改变。"},
        {QStringLiteral("HARD_GATE"), "场景结构约束未通过，未生成可应用备选；原岛屿没有改变。"},
    };
    return lookup(texts, code.value_or(QString()), QStringLiteral("这次构想未能生成可应用备选。"));
}

} // namespace

// The apply state describes a single job, so the id is compared first: a confirmed apply of job A
// must not mark job B as saved.
bool authoringJobSavedLocally(const QString &jobId, const AuthoringApplyState &apply)
{
    return apply.jobId == jobId && appliedHere(apply);
}

// Either source is enough. A summary can still say pending after this client's apply was
// confirmed, and the second test then already counts the job as saved.
bool authoringJobSaved(const AuthoringSummary &summary, const AuthoringApplyState &apply)
{
    return summary.decision == AuthoringDecision::applied || authoringJobSavedLocally(summary.jobId, apply);
}

// A job without a phase gets the waiting text, the same text that ends the function for a value
// outside the enumerators.
QString authoringPhaseText(std::optional<AuthoringPhase> phase)
{
    if (!phase) {
        return QStringLiteral("等待执行");
    }
    switch (*phase) {
    case AuthoringPhase::authoring:
        return QStringLiteral("理解构想");
    case AuthoringPhase::compiling:
        return QStringLiteral("生成布局");
    case AuthoringPhase::rendering:
        return QStringLiteral("渲染预览");
    case AuthoringPhase::evaluating:
        return QStringLiteral("检查画面");
    case AuthoringPhase::repairing:
        return QStringLiteral("修复问题");
    }
    return QStringLiteral("等待执行");
}

// The decision is tested before the execution status, because a finished job keeps its status
// after the user has decided. A ready job that was discarded therefore reads as discarded and not
// as generated.
QString authoringJobStatusText(const AuthoringSummary &summary, bool savedLocally, AuthoringInstant now)
{
    if (savedLocally || summary.decision == AuthoringDecision::applied) {
        return QStringLiteral("已保存到岛屿");
    }
    if (summary.decision == AuthoringDecision::discarded) {
        return QStringLiteral("方案已丢弃");
    }
    // A pending decision reads as expired as soon as the candidate cannot be previewed at this
    // time, without waiting for the decision itself to change. A draft in that state shows this
    // text instead of the invitation to preview it.
    if (summary.decision == AuthoringDecision::expired ||
        (summary.decision == AuthoringDecision::pending && !summary.canPreviewAt(now))) {
        return QStringLiteral("方案已过期");
    }
    switch (summary.executionStatus) {
    case AuthoringExecutionStatus::draft:
        return QStringLiteral("有画面建议 · 可预览后自行保存");
    case AuthoringExecutionStatus::ready:
        return QStringLiteral("方案已生成");
    case AuthoringExecutionStatus::canceled:
        return QStringLiteral("生成已取消");
    case AuthoringExecutionStatus::failed:
        return QStringLiteral("这次生成未完成；其他方案仍保留");
    case AuthoringExecutionStatus::deadlineExceeded:
        return QStringLiteral("这次生成已超过时限");
    // Any status not named above reads as in progress, including one added to the enum later. The
    // job card takes its own path for active jobs and calls this function for the rest.
    default:
        return QStringLiteral("任务进行中");
    }
}

QString authoringLocalDateTime(AuthoringInstant instant)
{
    // The tick count is passed on as milliseconds, so this relies on AuthoringInstant counting in
    // milliseconds; another unit would give a wrong date.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(instant.time_since_epoch().count(), Qt::UTC).toLocalTime();
    return local.toString(QStringLiteral("yyyy年M月d日 HH:mm"));
}

// The time and the preview check are taken once and reused, so the status, the expiry line and the
// buttons of one card cannot disagree about a candidate that expires while the card is built.
AuthoringJobCard authoringJobCard(const AuthoringSummary &summary, const AuthoringContinuityController &controller)
{
    const AuthoringInstant now = controller.serverNow();
    const bool savedLocally = authoringJobSavedLocally(summary.jobId, controller.applyState());
    const bool previewable = summary.canPreviewAt(now);
    AuthoringJobCard card;
    card.jobId = summary.jobId;
    card.revision = summary.revision;
    card.header = (summary.mode == AuthoringMode::local ? QStringLiteral("局部构想") : QStringLiteral("整岛构想")) +
                  QStringLiteral(" · ") + authoringLocalDateTime(summary.acceptedAt);
    if (summary.isActive()) {
        card.statusLine = QStringLiteral("构想进行中 · ") + authoringPhaseText(summary.progress.phase);
        // Zero means no round has started, and the suffix is left out. With two started rounds in
        // the rendering phase the line becomes "构想进行中 · 渲染预览 · 第 2 轮".
        if (summary.progress.startedRounds != 0) {
            card.statusLine += QStringLiteral(" · 第 %1 轮").arg(summary.progress.startedRounds);
        }
    } else {
        card.statusLine = authoringJobStatusText(summary, savedLocally, now);
    }
    // A failed job offers quality details only for this one reason; a failure with another reason,
    // or with none, leaves the flag off.
    card.qualityDetails = summary.executionStatus == AuthoringExecutionStatus::draft ||
                          (summary.executionStatus == AuthoringExecutionStatus::failed &&
                           summary.reason == QLatin1String("CANDIDATE_INVALID"));
    // The expiry date is optional and is tested here before it is dereferenced. Since the
    // candidate must also be previewable, the line does not appear beside the expired status text.
    if (summary.decision == AuthoringDecision::pending && previewable && !savedLocally && summary.candidateExpiresAt) {
        card.expiryLine = QStringLiteral("尚未保存，保留至 ") + authoringLocalDateTime(*summary.candidateExpiresAt);
    }
    card.unsupported = controller.candidateUnsupported(summary.jobId);
    card.cancel = summary.isActive() && summary.actions.contains(AuthoringAction::cancel);
    card.decisionPending = summary.decision == AuthoringDecision::pending;
    card.previewEnabled = previewable && !card.unsupported && !savedLocally;
    // Support by this client is deliberately absent from the test: a candidate that it cannot
    // preview can still be discarded when the summary lists that action.
    card.discardEnabled = previewable && !savedLocally && summary.actions.contains(AuthoringAction::discard);
    return card;
}

// The unsaved warning needs a collapsed panel, a running preview and a known summary. If the
// controller has no summary for the previewed id, the plain title is used.
QString authoringPanelTitle(bool collapsed, const AuthoringPanelFacts &facts,
                            const AuthoringContinuityController &controller)
{
    if (collapsed && facts.previewing && facts.previewJobId) {
        if (const std::optional<AuthoringSummary> summary = controller.summaryFor(*facts.previewJobId)) {
            if (!authoringJobSaved(*summary, controller.applyState())) {
                return QStringLiteral("预览方案 · 尚未保存");
            }
        }
    }
    return QStringLiteral("AI 构想");
}

// Works as a chain of refusals followed by two ways to be allowed. The summary passed in may be an
// older snapshot than the controller's, so it is checked against the current one before its own
// time limits are trusted.
bool authoringCanSave(const AuthoringSummary &shown, const AuthoringPanelFacts &facts,
                      const AuthoringContinuityController &controller)
{
    const AuthoringApplyState apply = controller.applyState();
    if (!controller.canRead() || controller.accessRevoked() || authoringJobSaved(shown, apply)) {
        return false;
    }
    // What the user sees must be what would be saved. A bar drawn from revision 3 is refused once
    // the controller holds revision 4, and so is a job that the controller no longer knows.
    const std::optional<AuthoringSummary> current = controller.summaryFor(shown.jobId);
    if (!current || current->revision != shown.revision) {
        return false;
    }
    // The scene has to be showing this very job. An absent preview id compares unequal to any job
    // id, so it is refused as well.
    if (!facts.previewing || facts.previewJobId != shown.jobId) {
        return false;
    }
    // An unresolved apply, or a cancel or discard still in flight, blocks saving, so that a second
    // operation is not started while the outcome of the first is open.
    if (apply.pending() || controller.decisionState().inFlight() || controller.candidateUnsupported(shown.jobId)) {
        return false;
    }
    const AuthoringInstant now = controller.serverNow();
    if (shown.canApplyAt(now)) {
        return true;
    }
    // Second way in: a draft that fails the normal apply test can still be saved if the scene
    // permits it and the candidate is still previewable.
    return facts.canSaveDraft && shown.executionStatus == AuthoringExecutionStatus::draft && shown.canPreviewAt(now);
}

// Chooses a job, then builds either the information row or the action row. An explicitly viewed
// job wins over the previewed one; if its summary is missing, the bar does not fall back to the
// previewed job.
AuthoringPreviewBar authoringPreviewBar(const std::optional<QString> &viewedJobId, const AuthoringPanelFacts &facts,
                                        const AuthoringContinuityController &controller, bool hasUnsavedInput)
{
    AuthoringPreviewBar bar;
    std::optional<AuthoringSummary> summary;
    if (viewedJobId) {
        summary = controller.summaryFor(*viewedJobId);
    } else if (facts.previewJobId) {
        summary = controller.summaryFor(*facts.previewJobId);
    }
    const AuthoringApplyState apply = controller.applyState();
    const bool applied = appliedHere(apply);
    // Set before the early return below, so the message appears with the information row as well
    // as with the action row.
    if (facts.previewing && facts.saveBlockedMessage) {
        bar.blockedMessage = facts.saveBlockedMessage;
    }
    const AuthoringInstant now = controller.serverNow();
    if (!summary || !summary->canPreviewAt(now) || authoringJobSaved(*summary, apply)) {
        // After this client's apply has gone through, the text stays empty, whichever job the bar
        // is for.
        if (!applied) {
            const QList<AuthoringSummary> visible = controller.visibleSummaries();
            const bool running = std::any_of(visible.begin(), visible.end(),
                                             [](const AuthoringSummary &s) { return s.isActive(); });
            // A running job among the visible ones takes precedence. Otherwise a summary decided
            // as applied gives the saved text, and the remaining cases tell whether typed input is
            // waiting or the original island is on show.
            if (running) {
                bar.info = QStringLiteral("正在生成，方案会保留。");
            } else if (!summary || summary->decision != AuthoringDecision::applied) {
                bar.info = hasUnsavedInput ? QStringLiteral("输入已保留。") : QStringLiteral("当前显示原岛。");
            } else {
                bar.info = QStringLiteral("已保存到岛屿。");
            }
        }
        if (summary) {
            bar.jobId = summary->jobId;
        }
        return bar;
    }
    bar.jobId = summary->jobId;
    bar.actionRow = true;
    // Exactly one of these two buttons is enabled, depending on whether a preview is running.
    // Without a preview the save button is off too, because authoringCanSave requires one.
    bar.showCurrentEnabled = facts.previewing;
    bar.viewEnabled = !facts.previewing;
    bar.saveEnabled = authoringCanSave(*summary, facts, controller);
    bar.draft = summary->executionStatus == AuthoringExecutionStatus::draft;
    return bar;
}

AuthoringFormView authoringFormView(const AuthoringWorkspace &workspace, const QStringList &regionIds)
{
    AuthoringFormView view;
    view.restoredNotice = workspace.inputRestored();
    view.draftNotice = workspace.draftUnavailable();
    const bool valid = isValidDurableAuthoringPrompt(workspace.prompt());
    // An empty prompt raises no error text, so an untouched form does not open with a complaint;
    // generation still depends on the validity result.
    if (!workspace.prompt().isEmpty() && !valid) {
        view.promptError = QStringLiteral("描述过长或包含不允许的控制字符。");
    }
    view.mode = workspace.mode();
    if (view.mode == AuthoringMode::local) {
        view.regions = true;
        const std::optional<AuthoringScope> &scope = workspace.scope();
        // A restored region is selected only if the current scene still has it. If its id is gone
        // and the scope has no radius, the user is asked to choose again.
        if (scope && scope->region() && regionIds.contains(scope->region()->regionId())) {
            view.selectedRegion = scope->region()->regionId();
        } else if (scope && scope->radius()) {
            view.regionHint = QStringLiteral("已恢复原半径范围；可明确改选区域");
        } else {
            view.regionHint = QStringLiteral("请选择局部区域");
        }
    }
    // The controller judges the workspace's own mode and scope, not the selection computed for
    // display above.
    view.generateEnabled = valid && workspace.controller().canGenerate(workspace.mode(), workspace.scope());
    return view;
}

QString authoringQualityButtonText(bool loading, bool loaded)
{
    // Loading is tested first, so refreshing advice that is already loaded shows the reading text
    // and not the refresh label.
    if (loading) {
        return QStringLiteral("正在读取画面建议…");
    }
    return loaded ? QStringLiteral("刷新画面建议") : QStringLiteral("查看画面建议");
}

// The order is the state's line, then failed gates, then issues. The two lists are appended
// whatever the state is, so a rejected job can show its reason and its gates together.
QStringList authoringQualityLines(const AuthoringQualityView &view)
{
    QStringList lines;
    switch (view.state) {
    case AuthoringQualityViewState::legacy:
        lines.append(QStringLiteral("旧任务未记录分项质量原因。"));
        break;
    case AuthoringQualityViewState::noResult:
        lines.append(QStringLiteral("这次任务没有可查看的视觉结果。"));
        break;
    case AuthoringQualityViewState::pending:
        lines.append(QStringLiteral("质量结果尚未完成。"));
        break;
    case AuthoringQualityViewState::rejected:
        lines.append(rejectionText(view.rejectionCode));
        break;
    case AuthoringQualityViewState::result:
        break;
    }
    for (const QString &gate : view.hardGateFailures) {
        // An unknown gate keeps its raw code in the text: a gate "X" gives "数据检查：场景约束未通过（X）".
        lines.append(QStringLiteral("数据检查：") +
                     lookup(gateTexts(), gate, QStringLiteral("场景约束未通过（") + gate + QStringLiteral("）")));
    }
    for (const AuthoringQualityIssue &issue : view.issues) {
        const QString category = lookup(categoryTexts(), issue.category, QStringLiteral("视觉验收"));
        // With an unknown verdict the issue's code and target are ignored, and the line says only
        // that the picture cannot be judged in this category.
        if (issue.verdict == AuthoringQualityVerdict::unknown) {
            lines.append(category + QStringLiteral("：当前画面无法判断"));
            continue;
        }
        const QString kind = issue.targetKind.value_or(QString());
        const QString target = kind == QLatin1String("OBJECT")   ? QStringLiteral("建筑")
                               : kind == QLatin1String("REGION") ? QStringLiteral("区域")
                                                                 : QStringLiteral("画面");
        // For example, COMPOSITION_HIERARCHY with LAYOUT_CROWDED on a REGION gives
        // "画面主次：布局过密（区域）". A missing or unrecognised target kind counts as the whole picture.
        lines.append(category + QStringLiteral("：") +
                     lookup(issueTexts(), issue.code.value_or(QString()), QStringLiteral("未通过")) +
                     QStringLiteral("（") + target + QStringLiteral("）"));
    }
    // Fills the one case that would otherwise return no lines: a result without failed gates or
    // issues.
    if (view.state == AuthoringQualityViewState::result && view.hardGateFailures.isEmpty() && view.issues.isEmpty()) {
        lines.append(QStringLiteral("没有额外画面建议，保存前请自行查看预览。"));
    }
    return lines;
}
