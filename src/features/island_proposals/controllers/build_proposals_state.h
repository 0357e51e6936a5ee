#pragma once

#include "core/network/api_failure.h"
#include "features/island_proposals/domain/build_proposal.h"

#include <QList>
#include <QString>

#include <optional>

enum class BuildProposalsStatus { loading, ready, empty, offline, forbidden, notFound, error };

// The proposals of one island as the panel shows them, with the action in flight.
struct BuildProposalsState final {
    BuildProposalsStatus status = BuildProposalsStatus::loading;
    QList<BuildProposal> proposals;           // empty unless ready
    std::optional<ApiFailure> failure;        // behind the four failure statuses
    std::optional<ApiFailure> refreshFailure; // a failed refresh beside the shown content
    std::optional<ApiFailure> actionFailure;  // the last action's failure
    std::optional<QString> mutatingProposalId;
    bool submitting = false;
    bool isRefreshing = false;

    [[nodiscard]] static BuildProposalsState emptyState();
    [[nodiscard]] static BuildProposalsState forFailure(ApiFailure failure);
    [[nodiscard]] static BuildProposalsState withList(QList<BuildProposal> proposals);

    [[nodiscard]] bool showsContent() const
    {
        return status == BuildProposalsStatus::ready || status == BuildProposalsStatus::empty;
    }
    [[nodiscard]] BuildProposalsState asRefreshing() const;
    [[nodiscard]] BuildProposalsState withRefreshFailure(ApiFailure failure) const;
    [[nodiscard]] BuildProposalsState withAction(std::optional<ApiFailure> actionFailure = std::nullopt,
                                                 std::optional<QString> mutatingProposalId = std::nullopt,
                                                 bool submitting = false) const;
    [[nodiscard]] BuildProposalsState asSubmitting() const { return withAction(std::nullopt, std::nullopt, true); }
    // Replaces the proposals of the same id, or puts it first; a plain ready state.
    [[nodiscard]] BuildProposalsState withProposal(const BuildProposal &proposal) const;
};
