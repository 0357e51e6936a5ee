#pragma once

#include "features/islands/domain/island_visual_state.h"
#include "features/islands/domain/json_object_value.h"
#include "shared/json/json_fwd.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// A member's suggestion to add or change one building or decoration, voted on by the members and
// approved, rejected and applied by those who may manage the scene.

enum class BuildProposalType { addBuilding, updateBuilding, addDecoration, updateDecoration };
enum class BuildProposalTargetType { building, decoration };
enum class BuildProposalStatus { open, approved, rejected, canceled, applied };
enum class BuildProposalVoteValue { up, down };

// Wire strings ("ADD_BUILDING", ...), matched exactly; an unknown value is a FormatError
// "Unknown build proposal type: X" (and likewise for target type, status and vote).
[[nodiscard]] BuildProposalType buildProposalTypeFromWire(const QString &wire);
[[nodiscard]] BuildProposalTargetType buildProposalTargetTypeFromWire(const QString &wire);
[[nodiscard]] BuildProposalStatus buildProposalStatusFromWire(const QString &wire);
[[nodiscard]] BuildProposalVoteValue buildProposalVoteFromWire(const QString &wire);
[[nodiscard]] QString toWire(BuildProposalType type);
[[nodiscard]] QString toWire(BuildProposalTargetType type);
[[nodiscard]] QString toWire(BuildProposalStatus status);
[[nodiscard]] QString toWire(BuildProposalVoteValue value);
// The value names as action ids spell them: "addBuilding", "building", "up", ...
[[nodiscard]] QString valueName(BuildProposalType type);
[[nodiscard]] QString valueName(BuildProposalTargetType type);
[[nodiscard]] QString valueName(BuildProposalVoteValue value);
// "新增建筑", "调整建筑", "新增装饰", "调整装饰".
[[nodiscard]] QString buildProposalTypeLabel(BuildProposalType type);

struct BuildProposalVotes final {
    qint64 up = 0;
    qint64 down = 0;

    friend bool operator==(const BuildProposalVotes &, const BuildProposalVotes &) = default;
};

struct BuildProposal final {
    QString id;
    QString islandId;
    BuildProposalType type = BuildProposalType::addBuilding;
    JsonObjectValue patch;
    std::optional<QString> reason;
    BuildProposalStatus status = BuildProposalStatus::open;
    BuildProposalVotes votes;
    QDateTime createdAt;

    friend bool operator==(const BuildProposal &, const BuildProposal &) = default;
};

struct BuildProposalList final {
    QList<BuildProposal> proposals;
};

struct BuildProposalApplyResponse final {
    BuildProposal proposal;
};

// What a member submits; the target id is never sent.
struct BuildProposalDraft final {
    BuildProposalType type = BuildProposalType::addBuilding;
    BuildProposalTargetType targetType = BuildProposalTargetType::building;
    std::optional<QString> targetId;
    JsonObjectValue patch;
    std::optional<QString> reason;
};

[[nodiscard]] Json buildProposalDraftToJson(const BuildProposalDraft &draft);
// The patch's name, else its asset key (each when a non-empty string), else the type label.
[[nodiscard]] QString buildProposalPatchTitle(const BuildProposal &proposal);
// The patch's position when both of its coordinates are numbers.
[[nodiscard]] std::optional<IslandVisualPoint> buildProposalPosition(const BuildProposal &proposal);
