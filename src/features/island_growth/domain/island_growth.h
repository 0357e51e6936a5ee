#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>

// How awake an island is, which growth stage it reached, its visual parameters and, from the
// budding stage on, its signature: the character formed by the kinds of activity that shaped it.

enum class IslandGrowthState { active, drowsy, sleeping };

// In level order 0..4.
enum class IslandGrowthStage { seedling, budding, growing, thriving, flourishing };

// In label order.
enum class IslandGrowthSignatureKind { resonance, coCreation, homecoming };

struct IslandGrowthMilestoneSignature final {
    IslandGrowthStage milestoneStage = IslandGrowthStage::budding; // never seedling
    IslandGrowthSignatureKind primaryKind = IslandGrowthSignatureKind::resonance;
    std::optional<IslandGrowthSignatureKind> secondaryKind; // never the primary kind

    friend bool operator==(const IslandGrowthMilestoneSignature &, const IslandGrowthMilestoneSignature &) = default;
};

// At least one of the two is present; when both are, the forming stage is above the current one.
struct IslandGrowthSignatureProjection final {
    std::optional<IslandGrowthMilestoneSignature> current;
    std::optional<IslandGrowthStage> formingMilestoneStage; // never seedling

    friend bool operator==(const IslandGrowthSignatureProjection &, const IslandGrowthSignatureProjection &) = default;
};

struct IslandGrowthProfile final {
    IslandGrowthState state = IslandGrowthState::active;
    IslandGrowthStage stage = IslandGrowthStage::seedling;
    int fogBasisPoints = 0; // 0..10000, 10000 = 100 %
    int lightBasisPoints = 0;
    int buildableRadiusBasisPoints = 0;
    std::optional<IslandGrowthSignatureProjection> signature;

    friend bool operator==(const IslandGrowthProfile &, const IslandGrowthProfile &) = default;
};

[[nodiscard]] constexpr int islandGrowthStageLevel(IslandGrowthStage stage)
{
    return static_cast<int>(stage);
}

// The value names ("growing", "coCreation").
[[nodiscard]] QString islandGrowthStageName(IslandGrowthStage stage);
[[nodiscard]] QString islandGrowthSignatureKindName(IslandGrowthSignatureKind kind);

// An island's growth profile for the signed-in user. Failures are ApiFailure.
class IslandGrowthReader {
public:
    virtual ~IslandGrowthReader() = default;
    [[nodiscard]] virtual QCoro::Task<IslandGrowthProfile> fetchGrowth(QString islandId) = 0;
};
