#pragma once

#include "features/islands/domain/archipelago.h"
#include "shared/json/json_fwd.h"

#include <QList>

#include <optional>

// Readers of one archipelago page. Each fromJson throws FormatError with an English message
// naming the key; nodes are read before edges, the page info last.

struct ArchipelagoNodeDto final {
    ArchipelagoNode node;

    static ArchipelagoNodeDto fromJson(const Json &json);
    [[nodiscard]] ArchipelagoNode toDomain() const { return node; }
};

struct ArchipelagoEdgeDto final {
    QString fromIslandId;
    QString toIslandId;
    double affinityScore = 0.0; // validated, not carried into the domain edge
    double distanceScore = 0.0;
    ArchipelagoEdgeKind kind = ArchipelagoEdgeKind::affinity;

    static ArchipelagoEdgeDto fromJson(const Json &json);
    [[nodiscard]] ArchipelagoEdge toDomain() const { return {fromIslandId, toIslandId, kind}; }
};

struct ArchipelagoPageInfoDto final {
    ArchipelagoPageInfo pageInfo;

    static ArchipelagoPageInfoDto fromJson(const Json &json);
    [[nodiscard]] ArchipelagoPageInfo toDomain() const { return pageInfo; }
};

struct ArchipelagoSummaryDto final {
    QList<ArchipelagoNodeDto> nodes;
    QList<ArchipelagoEdgeDto> edges;
    std::optional<ArchipelagoPageInfoDto> pageInfo; // read only when the wire value is an object

    static ArchipelagoSummaryDto fromJson(const Json &json);
    [[nodiscard]] ArchipelagoSummary toDomain() const;
    // Without page info: no cursors, and the total is this page's node count.
    [[nodiscard]] ArchipelagoPage toPageDomain() const;
};
