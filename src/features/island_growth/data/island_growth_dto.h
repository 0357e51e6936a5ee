#pragma once

#include "features/island_growth/domain/island_growth.h"
#include "shared/json/json_fwd.h"

#include <cstdint>
#include <string_view>

// Strict readers of the growth object. A contract breach is a FormatError with the English
// message of the rule that failed; a malformed signature only drops the signature.

// An integer as is, another number rounded half away from zero; within min..max inclusive, else
// "Invalid integer field: <key>".
[[nodiscard]] std::int64_t requiredBoundedGrowthInt(const Json &object, std::string_view key, std::int64_t minimum,
                                                    std::int64_t maximum);
// The five stage names; anything else "Invalid island growth stage.".
[[nodiscard]] IslandGrowthStage growthStageFromWire(std::string_view text);

struct IslandGrowthProfileDto final {
    IslandGrowthProfile profile;

    static IslandGrowthProfileDto fromJson(const Json &json);
    [[nodiscard]] IslandGrowthProfile toDomain() const { return profile; }
};
