/*
 * Answers what can be done with a job at a given instant, from its status, decision, expiry and
 * offered actions, and gathers the jobs of a recovery document. The tests build on each other:
 * saving rests on applying, and both rest on previewing.
 */
#include "features/island_scene/authoring/domain/authoring_job.h"

bool AuthoringSummary::isActive() const
{
    return executionStatus == AuthoringExecutionStatus::queued || executionStatus == AuthoringExecutionStatus::running;
}

bool AuthoringSummary::hasCandidate() const
{
    return executionStatus == AuthoringExecutionStatus::ready || executionStatus == AuthoringExecutionStatus::draft;
}

bool AuthoringSummary::canPreviewAt(AuthoringInstant at) const
{
    // Without an expiry there is no preview, and at the expiry instant itself it is already over.
    return decision == AuthoringDecision::pending && candidateExpiresAt && at < *candidateExpiresAt;
}

bool AuthoringSummary::canApplyAt(AuthoringInstant at) const
{
    return executionStatus == AuthoringExecutionStatus::ready && canPreviewAt(at) &&
           actions.contains(AuthoringAction::apply);
}

bool AuthoringSummary::canSaveAt(AuthoringInstant at, bool allowDraft) const
{
    if (canApplyAt(at)) {
        return true;
    }
    // canApplyAt demands the ready status, so a draft can be saved only through this branch.
    return allowDraft && executionStatus == AuthoringExecutionStatus::draft && canPreviewAt(at) &&
           actions.contains(AuthoringAction::discard);
}

QList<AuthoringSummary> AuthoringRecovery::summaries() const
{
    QList<AuthoringSummary> all;
    if (runningJob) {
        all.append(*runningJob);
    }
    all.append(pendingCandidates);
    if (latestOutcome) {
        all.append(*latestOutcome);
    }
    return all;
}

const QString &clientRequestIdOf(const AuthoringCreateReceipt &receipt)
{
    // The explicit return type keeps this a reference into the receipt; without it the lambda
    // would return a copy. The receipt must outlive the result.
    return std::visit([](const auto &kind) -> const QString & { return kind.clientRequestId; }, receipt);
}
