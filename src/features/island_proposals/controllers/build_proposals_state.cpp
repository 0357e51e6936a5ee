/*
 * Builds each new proposals state from an old one or from a result, without changing the original.
 * Most transitions start from a default state and copy over just what should survive, so a field
 * not named in a function falls back to its default. Transitions that need visible content check
 * showsContent() first.
 */
#include "features/island_proposals/controllers/build_proposals_state.h"

BuildProposalsState BuildProposalsState::emptyState()
{
    BuildProposalsState state;
    state.status = BuildProposalsStatus::empty;
    return state;
}

BuildProposalsState BuildProposalsState::forFailure(ApiFailure failure)
{
    BuildProposalsState state;
    switch (failure.kind()) {
    case ApiFailureKind::offline: state.status = BuildProposalsStatus::offline; break;
    case ApiFailureKind::forbidden: state.status = BuildProposalsStatus::forbidden; break;
    case ApiFailureKind::notFound: state.status = BuildProposalsStatus::notFound; break;
    // Any other kind of failure, including one added later, shows as a general error.
    default: state.status = BuildProposalsStatus::error; break;
    }
    state.failure = std::move(failure);
    return state;
}

BuildProposalsState BuildProposalsState::withList(QList<BuildProposal> proposals)
{
    // An empty list gets its own status, so a ready state made here holds at least one proposal.
    if (proposals.isEmpty())
        return emptyState();
    BuildProposalsState state;
    state.status = BuildProposalsStatus::ready;
    state.proposals = std::move(proposals);
    return state;
}

BuildProposalsState BuildProposalsState::asRefreshing() const
{
    // Without content to keep, this is a plain loading state.
    if (!showsContent())
        return {};
    BuildProposalsState next;
    next.status = status;
    next.actionFailure = actionFailure;
    next.submitting = submitting;
    if (status == BuildProposalsStatus::ready) {
        next.proposals = proposals;
        next.mutatingProposalId = mutatingProposalId;
    }
    next.isRefreshing = true;
    return next;
}

BuildProposalsState BuildProposalsState::withRefreshFailure(ApiFailure failure) const
{
    if (!showsContent())
        return forFailure(std::move(failure));
    // Reuses the copying in asRefreshing(), which also drops an older refresh failure, then takes
    // the refreshing flag back.
    BuildProposalsState next = asRefreshing();
    next.isRefreshing = false;
    next.refreshFailure = std::move(failure);
    return next;
}

BuildProposalsState BuildProposalsState::withAction(std::optional<ApiFailure> failure, std::optional<QString> proposalId,
                                                    bool isSubmitting) const
{
    if (!showsContent())
        return *this;
    BuildProposalsState next;
    next.status = status;
    // A running or failed refresh is independent of the action, so both marks are kept.
    next.refreshFailure = refreshFailure;
    next.isRefreshing = isRefreshing;
    next.actionFailure = std::move(failure);
    next.submitting = isSubmitting;
    if (status == BuildProposalsStatus::ready) {
        next.proposals = proposals;
        next.mutatingProposalId = std::move(proposalId);
    }
    return next;
}

BuildProposalsState BuildProposalsState::withProposal(const BuildProposal &proposal) const
{
    QList<BuildProposal> list = proposals;
    bool matched = false;
    // No early exit, so duplicates of the id are all replaced.
    for (BuildProposal &listed : list) {
        if (listed.id == proposal.id) {
            listed = proposal;
            matched = true;
        }
    }
    // With [p1, p2] listed, an updated p2 keeps its place, while an unknown p3 gives [p3, p1, p2].
    // From the empty state the result is [p3] and the status becomes ready.
    if (!matched)
        list.prepend(proposal);
    BuildProposalsState next;
    next.status = BuildProposalsStatus::ready;
    next.proposals = std::move(list);
    return next;
}
