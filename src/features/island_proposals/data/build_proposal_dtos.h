#pragma once

#include "features/island_proposals/domain/build_proposal.h"
#include "shared/json/json_fwd.h"

#include <QList>
#include <QString>

#include <optional>

// Strict readers of proposals. A broken key throws FormatError naming it; one bad proposal fails
// the whole list.

struct BuildProposalDto final {
    BuildProposal proposal;
    QString createdByMemberId;
    // A starting value only; fromJson overwrites it or throws.
    BuildProposalTargetType targetType = BuildProposalTargetType::building;
    std::optional<QString> targetId;
    std::optional<QString> scenePatchId;
    std::optional<QString> decidedByMemberId;
    std::optional<QDateTime> decidedAt;
    std::optional<QDateTime> appliedAt;
    // Empty when votes.myVote yields no text, which is distinct from either vote value.
    std::optional<BuildProposalVoteValue> myVote;
    QDateTime updatedAt;

    static BuildProposalDto fromJson(const Json &json);
    [[nodiscard]] BuildProposal toDomain() const { return proposal; }
};

struct BuildProposalListDto final {
    QList<BuildProposalDto> proposals;
    std::optional<QString> nextCursor;

    static BuildProposalListDto fromJson(const Json &json);
    [[nodiscard]] BuildProposalList toDomain() const;
};

struct BuildProposalResponseDto final {
    BuildProposalDto proposal;

    static BuildProposalResponseDto fromJson(const Json &json);
    [[nodiscard]] BuildProposal toDomain() const { return proposal.toDomain(); }
};

struct BuildProposalApplyResponseDto final {
    BuildProposalDto proposal;
    BuildProposalTargetType resultTargetType = BuildProposalTargetType::building;
    QString resultTargetId;

    static BuildProposalApplyResponseDto fromJson(const Json &json);
    // Leaves the result target behind, since BuildProposalApplyResponse holds just the proposal.
    [[nodiscard]] BuildProposalApplyResponse toDomain() const { return {proposal.toDomain()}; }
};
