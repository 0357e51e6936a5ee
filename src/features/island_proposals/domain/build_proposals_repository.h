/*
 * Offers an island's proposals as domain types, with neither access tokens nor DTOs in the
 * signatures. Each action yields the proposal it concerned, or a wrapper around it in the case of
 * apply, through a QCoro task.
 */
#pragma once

#include "features/island_proposals/domain/build_proposal.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_context.h"

#include <qcoro/qcorotask.h>

// The build proposals of an island and the five proposal actions, each in its legacy and its
// scene-mutation form. Throws ApiFailure.
class BuildProposalsRepository {
public:
    using Context = SceneMutationContextPtr;
    virtual ~BuildProposalsRepository() = default;

    // Yields a bare list, without a paging cursor.
    virtual QCoro::Task<BuildProposalList> fetchProposals(QString islandId) = 0;
    virtual QCoro::Task<BuildProposal> createProposal(BuildProposalDraft draft, QString islandId) = 0;
    // The context closes the argument list here, but stands before proposalId in the other V2
    // methods.
    virtual QCoro::Task<BuildProposal> createProposalV2(BuildProposalDraft draft, QString islandId, Context context) = 0;
    // Both ids are QString, so their order has to be watched at the call.
    virtual QCoro::Task<BuildProposal> vote(QString islandId, QString proposalId, BuildProposalVoteValue value) = 0;
    virtual QCoro::Task<BuildProposal> voteV2(QString islandId, Context context, QString proposalId,
                                              BuildProposalVoteValue value) = 0;
    virtual QCoro::Task<BuildProposal> approve(QString islandId, QString proposalId) = 0;
    virtual QCoro::Task<BuildProposal> approveV2(QString islandId, Context context, QString proposalId) = 0;
    virtual QCoro::Task<BuildProposal> reject(QString islandId, QString proposalId) = 0;
    virtual QCoro::Task<BuildProposal> rejectV2(QString islandId, Context context, QString proposalId) = 0;
    virtual QCoro::Task<BuildProposalApplyResponse> apply(QString islandId, QString proposalId) = 0;
    virtual QCoro::Task<BuildProposalApplyResponse> applyV2(QString islandId, Context context, QString proposalId) = 0;
};
