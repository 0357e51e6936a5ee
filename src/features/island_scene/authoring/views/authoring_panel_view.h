#pragma once

#include "features/island_scene/authoring/domain/authoring_availability.h"
#include "features/island_scene/authoring/domain/authoring_job.h"
#include "features/island_scene/authoring/domain/authoring_operation_states.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class AuthoringContinuityController;
class AuthoringWorkspace;

// What the authoring workspace panel shows, as plain values the widgets draw: the job cards, the
// title, the preview bar with its save rule, the idea form and the picture advice of a job. Pure
// functions of the controller, the workspace and the scene's facts.

// The facts the scene shell gives the panel on every rebuild.
struct AuthoringPanelFacts {
    QStringList regionIds; // sorted; empty without a scene-world projection
    std::optional<QString> previewJobId;
    bool previewing = false;
    bool canSaveDraft = false;
    std::optional<QString> saveBlockedMessage;

    friend bool operator==(const AuthoringPanelFacts &, const AuthoringPanelFacts &) = default;
};

// A job is saved when its decision is applied, or when this client's apply of it is confirmed
// or found applied elsewhere.
[[nodiscard]] bool authoringJobSaved(const AuthoringSummary &summary, const AuthoringApplyState &apply);
// The job was saved by this client's apply (confirmed or applied elsewhere).
[[nodiscard]] bool authoringJobSavedLocally(const QString &jobId, const AuthoringApplyState &apply);
[[nodiscard]] QString authoringPhaseText(std::optional<AuthoringPhase> phase);
[[nodiscard]] QString authoringJobStatusText(const AuthoringSummary &summary, bool savedLocally, AuthoringInstant now);
// "2026年3月1日 18:05" in local time.
[[nodiscard]] QString authoringLocalDateTime(AuthoringInstant instant);

struct AuthoringJobCard {
    QString jobId;
    std::int64_t revision = 0;
    QString header;     // "整岛构想 · 2026年3月1日 18:05"
    QString statusLine; // "构想进行中 · 渲染预览 · 第 2 轮", or the status text
    bool qualityDetails = false;
    std::optional<QString> expiryLine; // "尚未保存，保留至 …"
    bool unsupported = false;          // shows "此客户端暂不支持预览此方案；…"
    bool cancel = false;               // "取消生成"
    bool decisionPending = false;      // "预览方案" and "丢弃方案" are shown
    bool previewEnabled = false;
    bool discardEnabled = false;

    friend bool operator==(const AuthoringJobCard &, const AuthoringJobCard &) = default;
};

[[nodiscard]] AuthoringJobCard authoringJobCard(const AuthoringSummary &summary,
                                                const AuthoringContinuityController &controller);

// "预览方案 · 尚未保存" while collapsed over an unsaved previewed job, else "AI 构想".
[[nodiscard]] QString authoringPanelTitle(bool collapsed, const AuthoringPanelFacts &facts,
                                          const AuthoringContinuityController &controller);

// Whether "保存到岛屿" may save the job shown in the preview bar.
[[nodiscard]] bool authoringCanSave(const AuthoringSummary &shown, const AuthoringPanelFacts &facts,
                                    const AuthoringContinuityController &controller);

struct AuthoringPreviewBar {
    std::optional<QString> blockedMessage;
    std::optional<QString> jobId; // the job of the bar, when there is a summary
    bool actionRow = false;       // "看原岛", "看方案", "保存到岛屿"; else the info row
    QString info;                 // the info row's text; empty: a flexible gap
    bool showCurrentEnabled = false;
    bool viewEnabled = false;
    bool saveEnabled = false;
    bool draft = false; // the job is a DRAFT: saving asks its own question

    friend bool operator==(const AuthoringPreviewBar &, const AuthoringPreviewBar &) = default;
};

[[nodiscard]] AuthoringPreviewBar authoringPreviewBar(const std::optional<QString> &viewedJobId,
                                                      const AuthoringPanelFacts &facts,
                                                      const AuthoringContinuityController &controller,
                                                      bool hasUnsavedInput);

struct AuthoringFormView {
    bool restoredNotice = false;
    bool draftNotice = false;
    QString promptError; // empty: none
    AuthoringMode mode = AuthoringMode::wholeIsland;
    bool regions = false;                 // the region choice is shown (local mode)
    std::optional<QString> selectedRegion; // an entry of the region ids
    QString regionHint;
    bool generateEnabled = false;

    friend bool operator==(const AuthoringFormView &, const AuthoringFormView &) = default;
};

[[nodiscard]] AuthoringFormView authoringFormView(const AuthoringWorkspace &workspace, const QStringList &regionIds);

// The text of the picture-advice button of a job.
[[nodiscard]] QString authoringQualityButtonText(bool loading, bool loaded);
// The lines of a loaded quality view, top to bottom.
[[nodiscard]] QStringList authoringQualityLines(const AuthoringQualityView &view);
