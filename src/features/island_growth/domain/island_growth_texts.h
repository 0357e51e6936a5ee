#pragma once

#include "features/island_growth/domain/island_growth.h"

#include <QString>

// "共鸣", "共筑", "归栖".
[[nodiscard]] QString islandGrowthSignatureKindLabel(IslandGrowthSignatureKind kind);
// "气质形成中" without a current signature, else the primary label and " · " and the secondary one.
[[nodiscard]] QString islandGrowthSignatureLabel(const IslandGrowthSignatureProjection &projection);
// "岛屿形成了新的气质：" and the primary label, with "，也带着" and the secondary one.
[[nodiscard]] QString islandGrowthSignatureNoticeText(const IslandGrowthMilestoneSignature &signature);
// The signature panel's description of the primary kind, or of a signature still forming.
[[nodiscard]] QString islandGrowthSignatureDescription(const IslandGrowthSignatureProjection &projection);
