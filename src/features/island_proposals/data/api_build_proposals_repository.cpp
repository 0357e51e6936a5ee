/*
 * Carries out the proposal operations by wrapping one remote call in a closure and passing it to
 * storedPrincipalCall(), which supplies the access token supplier as the closure's argument. The
 * DTO that comes back is converted to a domain object. The V2 methods take the same path and also
 * pass the scene-mutation context on to the remote. The class holds no state beyond its two shared
 * dependencies.
 */
#include "features/island_proposals/data/api_build_proposals_repository.h"

#include "features/island_proposals/data/build_proposals_remote_data_source.h"
#include "core/network/stored_principal_call.h"

namespace {

using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;
using Remote = std::shared_ptr<BuildProposalsRemoteDataSource>;

} // namespace

ApiBuildProposalsRepository::ApiBuildProposalsRepository(std::shared_ptr<BuildProposalsRemoteDataSource> remote,
                                                         std::shared_ptr<AuthTokenStorage> tokens)
    : _remote(std::move(remote)), _tokens(std::move(tokens))
{
}

// Like the other methods, a coroutine that takes its arguments by value, so they outlive the
// caller's expression while the request is pending.
QCoro::Task<BuildProposalList> ApiBuildProposalsRepository::fetchProposals(QString islandId)
{
    // A local share keeps the data source alive through the await, even if this repository is
    // released.
    const Remote remote = _remote;
    const auto call = [remote, islandId](Supplier s) { return remote->getProposals(std::move(s), islandId); };
    // Conversion starts after the wrapped call has returned, so if that throws, no domain object
    // is built and the exception reaches the caller.
    const BuildProposalListDto dto = co_await storedPrincipalCall(_tokens, call);
    co_return dto.toDomain();
}

QCoro::Task<BuildProposal> ApiBuildProposalsRepository::createProposal(BuildProposalDraft draft, QString islandId)
{
    const Remote remote = _remote;
    // `[=]` copies the locals used in the body. Naming `remote` and not `_remote` matters, because
    // the member would pull `this` into the closure.
    const auto call = [=](Supplier s) { return remote->createProposal(std::move(s), draft, islandId); };
    const BuildProposalResponseDto dto = co_await storedPrincipalCall(_tokens, call);
    co_return dto.toDomain();
}

QCoro::Task<BuildProposal> ApiBuildProposalsRepository::createProposalV2(BuildProposalDraft draft, QString islandId,
                                                                         Context context)
{
    const Remote remote = _remote;
    // The context is passed as a copy. Captures are const in this closure, so the closure can be
    // called again with the context intact.
    const auto call = [=](Supplier s) { return remote->createProposalV2(std::move(s), draft, islandId, context); };
    const BuildProposalResponseDto dto = co_await storedPrincipalCall(_tokens, call);
    co_return dto.toDomain();
}

QCoro::Task<BuildProposal> ApiBuildProposalsRepository::vote(QString islandId, QString proposalId,
                                                             BuildProposalVoteValue value)
{
    const Remote remote = _remote;
    // The answer is the whole proposal and not just the vote, which lets the caller replace its
    // listed entry.
    const auto call = [=](Supplier s) { return remote->vote(std::move(s), islandId, proposalId, value); };
    const BuildProposalResponseDto dto = co_await storedPrincipalCall(_tokens, call);
    co_return dto.toDomain();
}

QCoro::Task<BuildProposal> ApiBuildProposalsRepository::voteV2(QString islandId, Context context, QString proposalId,
                                                               BuildProposalVoteValue value)
{
    const Remote remote = _remote;
    // The context sits between the island id and the proposal id here, whereas createProposalV2()
    // takes it last.
    const auto call = [=](Supplier s) { return remote->voteV2(std::move(s), islandId, context, proposalId, value); };
    const BuildProposalResponseDto dto = co_await storedPrincipalCall(_tokens, call);
    co_return dto.toDomain();
}

QCoro::Task<BuildProposal> ApiBuildProposalsRepository::approve(QString islandId, QString proposalId)
{
    const Remote remote = _remote;
    // Both ids are QString, so swapping them would still compile; the order is island first, then
    // proposal.
    const auto call = [=](Supplier s) { return remote->approve(std::move(s), islandId, proposalId); };
    const BuildProposalResponseDto dto = co_await storedPrincipalCall(_tokens, call);
    co_return dto.toDomain();
}

QCoro::Task<BuildProposal> ApiBuildProposalsRepository::approveV2(QString islandId, Context context, QString proposalId)
{
    const Remote remote = _remote;
    // The context between the two ids must match the remote's parameter order.
    const auto call = [=](Supplier s) { return remote->approveV2(std::move(s), islandId, context, proposalId); };
    const BuildProposalResponseDto dto = co_await storedPrincipalCall(_tokens, call);
    co_return dto.toDomain();
}

QCoro::Task<BuildProposal> ApiBuildProposalsRepository::reject(QString islandId, QString proposalId)
{
    const Remote remote = _remote;
    // Same shape and result type as approve(); the remote method called is what sets them apart.
    const auto call = [=](Supplier s) { return remote->reject(std::move(s), islandId, proposalId); };
    const BuildProposalResponseDto dto = co_await storedPrincipalCall(_tokens, call);
    co_return dto.toDomain();
}

QCoro::Task<BuildProposal> ApiBuildProposalsRepository::rejectV2(QString islandId, Context context, QString proposalId)
{
    const Remote remote = _remote;
    // Mirrors approveV2(), so a change to how the context is passed belongs in both.
    const auto call = [=](Supplier s) { return remote->rejectV2(std::move(s), islandId, context, proposalId); };
    const BuildProposalResponseDto dto = co_await storedPrincipalCall(_tokens, call);
    co_return dto.toDomain();
}

QCoro::Task<BuildProposalApplyResponse> ApiBuildProposalsRepository::apply(QString islandId, QString proposalId)
{
    const Remote remote = _remote;
    const auto call = [=](Supplier s) { return remote->apply(std::move(s), islandId, proposalId); };
    // Applying has its own DTO and domain type, because the response wraps the proposal instead of
    // being one.
    const BuildProposalApplyResponseDto dto = co_await storedPrincipalCall(_tokens, call);
    co_return dto.toDomain();
}

QCoro::Task<BuildProposalApplyResponse> ApiBuildProposalsRepository::applyV2(QString islandId, Context context,
                                                                             QString proposalId)
{
    const Remote remote = _remote;
    // Takes the context like the other V2 calls but returns the apply response, so it cannot share
    // their DTO.
    const auto call = [=](Supplier s) { return remote->applyV2(std::move(s), islandId, context, proposalId); };
    const BuildProposalApplyResponseDto dto = co_await storedPrincipalCall(_tokens, call);
    co_return dto.toDomain();
}
