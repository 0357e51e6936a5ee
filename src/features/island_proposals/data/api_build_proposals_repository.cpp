#include "features/island_proposals/data/api_build_proposals_repository.h"

#include "base/async/outcome.h"
#include "core/network/api_access_token_supplier.h"
#include "core/network/require_stored_access_token.h"
#include "features/island_proposals/data/build_proposals_remote_data_source.h"

namespace {

using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;
using Remote = std::shared_ptr<BuildProposalsRemoteDataSource>;

// Runs one data-source call with a fresh supplier, maps its result, and checks the supplier's
// context after success and failure alike.
template <typename Dto, typename Call>
QCoro::Task<Dto> whileCurrent(std::shared_ptr<AuthTokenStorage> tokens, Call call)
{
    const Supplier supplier = ApiAccessTokenSupplier::create([tokens] { return requireStoredAccessToken(tokens); });
    auto outcome = co_await async::attempt(async::invokeTask(call, supplier));
    supplier->ensureCurrent();
    if (outcome.failed())
        std::rethrow_exception(outcome.error());
    co_return std::move(outcome).value();
}

} // namespace

ApiBuildProposalsRepository::ApiBuildProposalsRepository(std::shared_ptr<BuildProposalsRemoteDataSource> remote,
                                                         std::shared_ptr<AuthTokenStorage> tokens)
    : _remote(std::move(remote)), _tokens(std::move(tokens))
{
}

QCoro::Task<BuildProposalList> ApiBuildProposalsRepository::fetchProposals(QString islandId)
{
    const Remote remote = _remote;
    const std::function<QCoro::Task<BuildProposalListDto>(Supplier)> call = [remote, islandId](Supplier s) {
        return remote->getProposals(std::move(s), islandId);
    };
    const BuildProposalListDto dto = co_await whileCurrent<BuildProposalListDto>(_tokens, call);
    co_return dto.toDomain();
}


QCoro::Task<BuildProposal> ApiBuildProposalsRepository::createProposal(BuildProposalDraft draft, QString islandId)
{
    const Remote remote = _remote;
    const std::function<QCoro::Task<BuildProposalResponseDto>(Supplier)> call = [=](Supplier s) { return remote->createProposal(std::move(s), draft, islandId); };
    const BuildProposalResponseDto dto = co_await whileCurrent<BuildProposalResponseDto>(_tokens, call);
    co_return dto.toDomain();
}

QCoro::Task<BuildProposal> ApiBuildProposalsRepository::createProposalV2(BuildProposalDraft draft, QString islandId,
                                                                         Context context)
{
    const Remote remote = _remote;
    const std::function<QCoro::Task<BuildProposalResponseDto>(Supplier)> call = [=](Supplier s) { return remote->createProposalV2(std::move(s), draft, islandId, context); };
    const BuildProposalResponseDto dto = co_await whileCurrent<BuildProposalResponseDto>(_tokens, call);
    co_return dto.toDomain();
}

QCoro::Task<BuildProposal> ApiBuildProposalsRepository::vote(QString islandId, QString proposalId,
                                                             BuildProposalVoteValue value)
{
    const Remote remote = _remote;
    const std::function<QCoro::Task<BuildProposalResponseDto>(Supplier)> call = [=](Supplier s) { return remote->vote(std::move(s), islandId, proposalId, value); };
    const BuildProposalResponseDto dto = co_await whileCurrent<BuildProposalResponseDto>(_tokens, call);
    co_return dto.toDomain();
}

QCoro::Task<BuildProposal> ApiBuildProposalsRepository::voteV2(QString islandId, Context context, QString proposalId,
                                                               BuildProposalVoteValue value)
{
    const Remote remote = _remote;
    const std::function<QCoro::Task<BuildProposalResponseDto>(Supplier)> call = [=](Supplier s) { return remote->voteV2(std::move(s), islandId, context, proposalId, value); };
    const BuildProposalResponseDto dto = co_await whileCurrent<BuildProposalResponseDto>(_tokens, call);
    co_return dto.toDomain();
}

QCoro::Task<BuildProposal> ApiBuildProposalsRepository::approve(QString islandId, QString proposalId)
{
    const Remote remote = _remote;
    const std::function<QCoro::Task<BuildProposalResponseDto>(Supplier)> call = [=](Supplier s) { return remote->approve(std::move(s), islandId, proposalId); };
    const BuildProposalResponseDto dto = co_await whileCurrent<BuildProposalResponseDto>(_tokens, call);
    co_return dto.toDomain();
}

QCoro::Task<BuildProposal> ApiBuildProposalsRepository::approveV2(QString islandId, Context context, QString proposalId)
{
    const Remote remote = _remote;
    const std::function<QCoro::Task<BuildProposalResponseDto>(Supplier)> call = [=](Supplier s) { return remote->approveV2(std::move(s), islandId, context, proposalId); };
    const BuildProposalResponseDto dto = co_await whileCurrent<BuildProposalResponseDto>(_tokens, call);
    co_return dto.toDomain();
}

QCoro::Task<BuildProposal> ApiBuildProposalsRepository::reject(QString islandId, QString proposalId)
{
    const Remote remote = _remote;
    const std::function<QCoro::Task<BuildProposalResponseDto>(Supplier)> call = [=](Supplier s) { return remote->reject(std::move(s), islandId, proposalId); };
    const BuildProposalResponseDto dto = co_await whileCurrent<BuildProposalResponseDto>(_tokens, call);
    co_return dto.toDomain();
}

QCoro::Task<BuildProposal> ApiBuildProposalsRepository::rejectV2(QString islandId, Context context, QString proposalId)
{
    const Remote remote = _remote;
    const std::function<QCoro::Task<BuildProposalResponseDto>(Supplier)> call = [=](Supplier s) { return remote->rejectV2(std::move(s), islandId, context, proposalId); };
    const BuildProposalResponseDto dto = co_await whileCurrent<BuildProposalResponseDto>(_tokens, call);
    co_return dto.toDomain();
}

QCoro::Task<BuildProposalApplyResponse> ApiBuildProposalsRepository::apply(QString islandId, QString proposalId)
{
    const Remote remote = _remote;
    const std::function<QCoro::Task<BuildProposalApplyResponseDto>(Supplier)> call = [=](Supplier s) { return remote->apply(std::move(s), islandId, proposalId); };
    const BuildProposalApplyResponseDto dto = co_await whileCurrent<BuildProposalApplyResponseDto>(_tokens, call);
    co_return dto.toDomain();
}

QCoro::Task<BuildProposalApplyResponse> ApiBuildProposalsRepository::applyV2(QString islandId, Context context,
                                                                             QString proposalId)
{
    const Remote remote = _remote;
    const std::function<QCoro::Task<BuildProposalApplyResponseDto>(Supplier)> call = [=](Supplier s) { return remote->applyV2(std::move(s), islandId, context, proposalId); };
    const BuildProposalApplyResponseDto dto = co_await whileCurrent<BuildProposalApplyResponseDto>(_tokens, call);
    co_return dto.toDomain();
}
