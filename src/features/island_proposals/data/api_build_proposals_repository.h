/*
 * Declares the repository that ties the remote proposal calls to the stored access token. Callers
 * work with domain types and island or proposal ids, while tokens and DTOs stay behind the
 * interface.
 */
#pragma once

#include "features/island_proposals/domain/build_proposals_repository.h"

#include <memory>

// Forward declarations are enough, as the class holds these types through shared pointers.
class AuthTokenStorage;
class BuildProposalsRemoteDataSource;

// Build proposals through the stored access token; every call checks afterwards, success or
// failure, that the signed-in principal did not change meanwhile.
class ApiBuildProposalsRepository final : public BuildProposalsRepository {
public:
    ApiBuildProposalsRepository(std::shared_ptr<BuildProposalsRemoteDataSource> remote,
                                std::shared_ptr<AuthTokenStorage> tokens);

    QCoro::Task<BuildProposalList> fetchProposals(QString islandId) override;
    // The draft comes before the island id here, unlike in the methods below, which start with the
    // island id.
    QCoro::Task<BuildProposal> createProposal(BuildProposalDraft draft, QString islandId) override;
    // Each V2 method is the counterpart of the method before it, with a mutation context added.
    QCoro::Task<BuildProposal> createProposalV2(BuildProposalDraft draft, QString islandId, Context context) override;
    QCoro::Task<BuildProposal> vote(QString islandId, QString proposalId, BuildProposalVoteValue value) override;
    QCoro::Task<BuildProposal> voteV2(QString islandId, Context context, QString proposalId,
                                      BuildProposalVoteValue value) override;
    QCoro::Task<BuildProposal> approve(QString islandId, QString proposalId) override;
    QCoro::Task<BuildProposal> approveV2(QString islandId, Context context, QString proposalId) override;
    QCoro::Task<BuildProposal> reject(QString islandId, QString proposalId) override;
    QCoro::Task<BuildProposal> rejectV2(QString islandId, Context context, QString proposalId) override;
    // Returns the apply response, which contains the updated proposal.
    QCoro::Task<BuildProposalApplyResponse> apply(QString islandId, QString proposalId) override;
    QCoro::Task<BuildProposalApplyResponse> applyV2(QString islandId, Context context, QString proposalId) override;

private:
    // Shared ownership lets a pending call hold the data source independently of this object.
    std::shared_ptr<BuildProposalsRemoteDataSource> _remote;
    std::shared_ptr<AuthTokenStorage> _tokens;
};
