/*
 * Declares the asynchronous calls that read an island's proposals and act on them, returning DTOs
 * rather than domain types. An access-token supplier comes with each call, so the interface itself
 * keeps no token state. A V2 call also takes a scene-mutation context, which its legacy twin has
 * no argument for.
 */
#pragma once

#include "features/island_proposals/data/build_proposal_dtos.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_context.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

// A forward declaration is enough here, as only a shared_ptr to it is named.
class ApiAccessTokenSupplier;

// The build-proposal endpoints. Every write exists as the legacy request and as a scene-mutation
// request (V2) that carries the context's idempotency key and records the response meta.
class BuildProposalsRemoteDataSource {
public:
    using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;
    using Context = SceneMutationContextPtr;
    // Lets an implementation be destroyed through a pointer to this interface.
    virtual ~BuildProposalsRemoteDataSource() = default;

    // Arguments are taken by value throughout: a coroutine that suspends keeps its own copies,
    // while references could dangle once the caller's statement ends.
    virtual QCoro::Task<BuildProposalListDto> getProposals(Supplier supplier, QString islandId) = 0;
    virtual QCoro::Task<BuildProposalResponseDto> createProposal(Supplier supplier, BuildProposalDraft draft,
                                                                 QString islandId) = 0;
    // The context comes last here, but before proposalId in the other V2 calls.
    virtual QCoro::Task<BuildProposalResponseDto> createProposalV2(Supplier supplier, BuildProposalDraft draft,
                                                                   QString islandId, Context context) = 0;
    // islandId and proposalId are both QString, so the compiler does not catch a swap.
    virtual QCoro::Task<BuildProposalResponseDto> vote(Supplier supplier, QString islandId, QString proposalId,
                                                       BuildProposalVoteValue value) = 0;
    virtual QCoro::Task<BuildProposalResponseDto> voteV2(Supplier supplier, QString islandId, Context context,
                                                         QString proposalId, BuildProposalVoteValue value) = 0;
    virtual QCoro::Task<BuildProposalResponseDto> approve(Supplier supplier, QString islandId, QString proposalId) = 0;
    virtual QCoro::Task<BuildProposalResponseDto> approveV2(Supplier supplier, QString islandId, Context context,
                                                            QString proposalId) = 0;
    virtual QCoro::Task<BuildProposalResponseDto> reject(Supplier supplier, QString islandId, QString proposalId) = 0;
    virtual QCoro::Task<BuildProposalResponseDto> rejectV2(Supplier supplier, QString islandId, Context context,
                                                           QString proposalId) = 0;
    virtual QCoro::Task<BuildProposalApplyResponseDto> apply(Supplier supplier, QString islandId, QString proposalId) = 0;
    virtual QCoro::Task<BuildProposalApplyResponseDto> applyV2(Supplier supplier, QString islandId, Context context,
                                                               QString proposalId) = 0;
};
