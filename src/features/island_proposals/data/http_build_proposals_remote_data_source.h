/*
 * Declares the HTTP form of the proposal data source. The public overrides choose the path, the
 * body and the reply type; the private templates await the client and decode its reply. The client
 * pointer is the only member, so calls share nothing else here and need no order among themselves.
 */
#pragma once

#include "features/island_proposals/data/build_proposals_remote_data_source.h"

// Kept incomplete here; the full definition is needed only where the client is called.
class VantrelApiClient;

// Build proposals over the API client; a decoding problem becomes INVALID_BUILD_PROPOSAL_DATA
// carrying the reader's English message.
class HttpBuildProposalsRemoteDataSource final : public BuildProposalsRemoteDataSource {
public:
    // Shares ownership of the client, and explicit stops a shared_ptr from turning into a data
    // source implicitly.
    explicit HttpBuildProposalsRemoteDataSource(std::shared_ptr<VantrelApiClient> api);

    QCoro::Task<BuildProposalListDto> getProposals(Supplier supplier, QString islandId) override;
    QCoro::Task<BuildProposalResponseDto> createProposal(Supplier supplier, BuildProposalDraft draft,
                                                         QString islandId) override;
    QCoro::Task<BuildProposalResponseDto> createProposalV2(Supplier supplier, BuildProposalDraft draft, QString islandId,
                                                           Context context) override;
    QCoro::Task<BuildProposalResponseDto> vote(Supplier supplier, QString islandId, QString proposalId,
                                               BuildProposalVoteValue value) override;
    QCoro::Task<BuildProposalResponseDto> voteV2(Supplier supplier, QString islandId, Context context,
                                                 QString proposalId, BuildProposalVoteValue value) override;
    QCoro::Task<BuildProposalResponseDto> approve(Supplier supplier, QString islandId, QString proposalId) override;
    QCoro::Task<BuildProposalResponseDto> approveV2(Supplier supplier, QString islandId, Context context,
                                                    QString proposalId) override;
    QCoro::Task<BuildProposalResponseDto> reject(Supplier supplier, QString islandId, QString proposalId) override;
    QCoro::Task<BuildProposalResponseDto> rejectV2(Supplier supplier, QString islandId, Context context,
                                                   QString proposalId) override;
    QCoro::Task<BuildProposalApplyResponseDto> apply(Supplier supplier, QString islandId, QString proposalId) override;
    QCoro::Task<BuildProposalApplyResponseDto> applyV2(Supplier supplier, QString islandId, Context context,
                                                       QString proposalId) override;

    // Static because the path depends on the arguments alone. Ids are passed raw, as the function
    // encodes them; an id encoded beforehand would have its percent signs encoded again, "a%2Fb"
    // becoming "a%252Fb".
    [[nodiscard]] static QString islandProposalPath(const QString &islandId);
    [[nodiscard]] static QString proposalPath(const QString &islandId, const QString &proposalId, const QString &suffix);

private:
    // This template and the next are defined in the source file, so they can be instantiated only
    // there.
    template <typename Dto>
    QCoro::Task<Dto> write(Supplier supplier, QString path, std::optional<Json> body);
    // sendsExpectedSceneVersion decides whether the context's scene version goes along as the
    // expected one.
    template <typename Dto>
    QCoro::Task<Dto> writeV2(Supplier supplier, QString path, std::optional<Json> body, Context context,
                             bool sendsExpectedSceneVersion);

    std::shared_ptr<VantrelApiClient> _api;
};
