#pragma once

#include "shared/contracts/island_membership.h"
#include "shared/contracts/island_summary.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// How a share code may be used: entering as a visitor, or connecting one of the viewer's islands.
enum class IslandShareMode { visitor, connect };

// CONNECT in any case is connect; every other text is visitor.
[[nodiscard]] IslandShareMode islandShareModeFromApiValue(const QString &text);
// "VISITOR" or "CONNECT".
[[nodiscard]] QString apiValue(IslandShareMode mode);

// The owner side: an island's current share link.
struct IslandShareLink final {
    QString islandId;
    QString code; // as the service sent it
    QList<IslandShareMode> allowedModes;

    [[nodiscard]] bool allowsConnection() const { return allowedModes.contains(IslandShareMode::connect); }
    friend bool operator==(const IslandShareLink &, const IslandShareLink &) = default;
};

// The shared island as a visitor sees it.
struct IslandShareTarget final {
    QString id;
    QString name;
    std::optional<QString> description;
    std::int64_t memberCount = 0;
    std::int64_t activeMemberCount = 0;
    std::int64_t buildingCount = 0;
    std::int64_t decorationCount = 0;
    bool hasActiveVoiceRoom = false;

    friend bool operator==(const IslandShareTarget &, const IslandShareTarget &) = default;
};

struct IslandShareLinkPreview final {
    QList<IslandShareMode> allowedModes;
    IslandShareTarget target;

    [[nodiscard]] bool allowsVisitor() const { return allowedModes.contains(IslandShareMode::visitor); }
    [[nodiscard]] bool allowsConnection() const { return allowedModes.contains(IslandShareMode::connect); }
};

// Its presence in an accept result means the accept connected the islands.
struct IslandConnection final {};

struct IslandShareAcceptResult final {
    IslandSummary island;
    IslandMembership membership;
    std::optional<IslandConnection> connection;
};
