#pragma once

// The island as the ready home and its status panel show it: the resolved summary with the live
// counts of the island's controllers laid over it, each only where its source is stable, and the
// archipelago size score of the result.

#include "shared/contracts/island_summary.h"

#include <QList>

#include <cstdint>
#include <optional>

enum class VoiceRoomStatus;

// What the island's controllers hold now; none where a source has no stable content.
struct IslandHomeStatusSources {
    struct Layout {
        std::int64_t buildings = 0;
        std::int64_t decorations = 0;
    };
    struct Members {
        std::int64_t memberCount = 0;
        std::int64_t activeMemberCount = 0;
    };
    std::optional<Layout> layout;              // the visual state controller holds a visual state
    std::optional<Members> members;            // members loaded: ready or empty
    std::optional<QList<VoiceRoomStatus>> rooms; // voice rooms loaded: the status of each room
};

struct IslandHomeStatusProjection {
    IslandSummary island;
    double sizeScore = 20;

    friend bool operator==(const IslandHomeStatusProjection &, const IslandHomeStatusProjection &) = default;
};

// Starts from `resolved`; the layout sets the building and decoration counts, stable members set
// the member counts, stable rooms set whether a room is ACTIVE. A missing source leaves the
// summary's own fields.
[[nodiscard]] IslandHomeStatusProjection projectIslandHomeStatus(const IslandSummary &resolved,
                                                                 const IslandHomeStatusSources &sources);
