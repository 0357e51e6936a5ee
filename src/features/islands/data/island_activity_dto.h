#pragma once

#include "features/islands/domain/island_activity.h"
#include "shared/json/json_fwd.h"

#include <QList>

#include <optional>

// Readers of the activity feed, shared with the snapshot. Each fromJson throws FormatError.
struct IslandActivityDto final {
    IslandActivity activity;
    // Read and validated, not kept by the domain value.
    std::optional<QString> actorMemberId;
    std::optional<QString> entityType;
    std::optional<QString> entityId;

    static IslandActivityDto fromJson(const Json &json);
    [[nodiscard]] IslandActivity toDomain() const { return activity; }
};

struct IslandActivityListDto final {
    QList<IslandActivityDto> activities;
    std::optional<QString> nextCursor;

    static IslandActivityListDto fromJson(const Json &json);
    [[nodiscard]] IslandActivityList toDomain() const;
};
