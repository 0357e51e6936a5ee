#pragma once

#include "features/island_scene/authoring/domain/authoring_workflow_values.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

struct SceneWorldAuthoringCandidate;

// The service's description of authoring jobs and the documents around it, as the decoders of
// authoring_job_decoders.h accept them. Immutable values.

enum class AuthoringExecutionStatus { queued, running, ready, draft, failed, canceled, deadlineExceeded };
enum class AuthoringDecision { none, pending, applied, discarded, expired };
enum class AuthoringQuotaOutcome { reserved, released, consumed };
enum class AuthoringAction { cancel, apply, discard };
enum class AuthoringPhase { authoring, compiling, rendering, evaluating, repairing };
enum class AuthoringQualityDecision { pass, revise, structuralFailure };

// The actions the service offers for a job now.
class AuthoringActionSet final {
public:
    constexpr AuthoringActionSet() = default;

    [[nodiscard]] constexpr bool contains(AuthoringAction action) const { return (_bits & bit(action)) != 0; }
    [[nodiscard]] constexpr bool isEmpty() const { return _bits == 0; }
    constexpr void insert(AuthoringAction action) { _bits |= bit(action); }

    friend constexpr bool operator==(AuthoringActionSet, AuthoringActionSet) = default;

private:
    static constexpr unsigned bit(AuthoringAction action) { return 1U << static_cast<unsigned>(action); }
    unsigned _bits = 0;
};

struct AuthoringProgress {
    int startedRounds = 0; // 0..5
    std::optional<AuthoringPhase> phase;
};

struct AuthoringSummary {
    QString jobId;
    AuthoringExecutionStatus executionStatus = AuthoringExecutionStatus::queued;
    AuthoringDecision decision = AuthoringDecision::none;
    std::int64_t revision = 0;
    AuthoringMode mode = AuthoringMode::wholeIsland;
    std::optional<AuthoringScope> scope; // exactly in local mode
    std::int64_t expectedSceneVersion = 0;
    std::int64_t expectedPlanRevision = 0;
    AuthoringInstant acceptedAt;
    AuthoringInstant deadlineAt; // acceptedAt + 300 s
    std::optional<AuthoringInstant> executionFinishedAt;
    std::optional<AuthoringInstant> candidateExpiresAt;
    std::optional<AuthoringInstant> decidedAt;
    AuthoringQuotaOutcome quotaOutcome = AuthoringQuotaOutcome::reserved;
    AuthoringActionSet actions;
    std::optional<QString> reason;
    AuthoringProgress progress;

    // Queued or running.
    [[nodiscard]] bool isActive() const;
    // Ready or draft.
    [[nodiscard]] bool hasCandidate() const;
    // The decision is pending and `at` is before the candidate expires.
    [[nodiscard]] bool canPreviewAt(AuthoringInstant at) const;
    // A ready candidate that offers apply and can still be previewed.
    [[nodiscard]] bool canApplyAt(AuthoringInstant at) const;
    // canApplyAt, or with allowDraft a draft candidate that offers discard and can still be
    // previewed (a draft is saved with its visual warnings accepted).
    [[nodiscard]] bool canSaveAt(AuthoringInstant at, bool allowDraft) const;
};

struct AuthoringRecovery {
    AuthoringInstant serverTime;
    QList<AuthoringSummary> pendingCandidates; // at most 2
    std::optional<AuthoringSummary> runningJob;
    std::optional<AuthoringSummary> latestOutcome;

    // The running job, the pending candidates, the latest outcome, in this order.
    [[nodiscard]] QList<AuthoringSummary> summaries() const;
};

struct AuthoringQuality {
    AuthoringQualityDecision decision = AuthoringQualityDecision::pass;
    QStringList hardGateFailures;
};

struct AuthoringDiagnostics {
    std::optional<AuthoringQuality> quality;
};

struct AuthoringDetail {
    AuthoringSummary summary;
    AuthoringInstant serverTime;
    std::optional<QString> acceptedPrompt;
    std::optional<QString> previewToken;
    std::shared_ptr<const SceneWorldAuthoringCandidate> candidate;
    std::optional<AuthoringDiagnostics> diagnostics;
};

struct AuthoringAcceptedReceipt {
    QString clientRequestId; // lower case
    QString jobId;
    AuthoringInstant acceptedAt;
    AuthoringInstant deadlineAt;
};

// The request was cancelled before the service accepted it: no job exists.
struct AuthoringCanceledBeforeAcceptance {
    QString clientRequestId; // lower case
};

using AuthoringCreateReceipt = std::variant<AuthoringAcceptedReceipt, AuthoringCanceledBeforeAcceptance>;

[[nodiscard]] const QString &clientRequestIdOf(const AuthoringCreateReceipt &receipt);

struct AuthoringRequestCancellation {
    AuthoringCreateReceipt receipt;
    std::optional<AuthoringSummary> job; // exactly for an accepted receipt
};

struct AuthoringApplyResult {
    QString patchId;
    QString versionId;
    std::int64_t appliedSceneVersion = 0;
};

struct AuthoringApplyReceipt {
    QString jobId;
    AuthoringApplyResult result;
};
