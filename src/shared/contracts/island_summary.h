#pragma once

#include <QString>

#include <cstdint>
#include <optional>

enum class IslandSummarySource {
    api,        // read from a full summary of the service
    apiMinimum, // made from an id and a name only
    devFallback // a development fixture
};

// One island as the session, island, map and home code pass it around.
struct IslandSummary {
    // The fields copyWith may replace; the id, the intensity and the source are always kept.
    struct Changes {
        std::optional<QString> name;
        std::optional<std::int64_t> memberCount;
        std::optional<std::int64_t> activeMemberCount;
        std::optional<std::int64_t> buildingCount;
        std::optional<std::int64_t> decorationCount;
        std::optional<bool> hasActiveVoiceRoom;
    };

    QString id;
    QString name;
    std::int64_t memberCount = 0;
    std::int64_t activeMemberCount = 0;
    double interactionIntensity = 0; // 0 to 1 by use
    std::int64_t buildingCount = 0;
    std::int64_t decorationCount = 0;
    bool hasActiveVoiceRoom = false;
    IslandSummarySource source = IslandSummarySource::api;

    // summary.copyWith({.name = newName})
    [[nodiscard]] IslandSummary copyWith(const Changes &changes) const;

    friend bool operator==(const IslandSummary &, const IslandSummary &) = default;
};
