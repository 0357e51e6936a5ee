/*
 * Parses an archipelago answer from JSON into DTOs and turns those into a summary or a page.
 * Identifiers, the node and edge arrays and, inside page info, the total are required; other
 * fields fall back to defaults or alternative keys. The summary parser calls the node, edge and
 * page-info parsers, so a failure in one of them rejects the whole answer.
 */
#include "features/islands/data/archipelago_dto.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

namespace {

// The order of the keys is their priority: the first one that yields text wins.
std::optional<QString> firstText(const Json &object, wire::Keys keys)
{
    for (const std::string_view key : keys) {
        if (auto text = wire::optionalString(wire::field(object, key)))
            return text;
    }
    return std::nullopt;
}

} // namespace

ArchipelagoNodeDto ArchipelagoNodeDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    // A node may wrap its island or be flat. Id and name come from the wrapped island, scores and
    // counts from the outer object: {"island": {"id": "a"}, "memberCount": 3} gives id a, 3
    // members and the default size score 20.0.
    const Json *nested = wire::optionalMap(wire::field(object, "island"));
    const Json &island = nested ? *nested : object;
    ArchipelagoNode node;
    node.islandId = wire::requiredString(island, {"islandId", "id"});
    // The wrapped island's name goes first, then the outer object's, then the fixed text. For a
    // flat node the first two are the same lookup.
    node.name = firstText(island, {"name"}).value_or(firstText(object, {"name"}).value_or(QStringLiteral("常驻岛")));
    node.sizeScore = wire::optionalDouble(wire::field(object, "sizeScore")).value_or(20.0);
    node.memberCount = wire::optionalInt(wire::field(object, "memberCount")).value_or(1);
    node.activeMemberCount = wire::optionalInt(wire::field(object, "activeMemberCount")).value_or(0);
    node.interactionIntensity = wire::optionalDouble(wire::field(object, "interactionIntensity")).value_or(0.0);
    // An explicit isDefault wins even when it is false; "default" is consulted only when the first
    // key yields no value.
    std::optional<bool> isDefault = wire::optionalBool(wire::field(object, "isDefault"));
    if (!isDefault)
        isDefault = wire::optionalBool(wire::field(object, "default"));
    node.isDefault = isDefault.value_or(false);
    return {std::move(node)};
}

ArchipelagoEdgeDto ArchipelagoEdgeDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    ArchipelagoEdgeDto edge;
    // Several spellings of each end are accepted, but an edge without one of its ends is not.
    edge.fromIslandId = wire::requiredString(object, {"fromIslandId", "from", "sourceIslandId", "source"});
    edge.toIslandId = wire::requiredString(object, {"toIslandId", "to", "targetIslandId", "target"});
    std::optional<double> affinity = wire::optionalDouble(wire::field(object, "affinityScore"));
    if (!affinity)
        affinity = wire::optionalDouble(wire::field(object, "affinity"));
    edge.affinityScore = affinity.value_or(0.0);
    edge.distanceScore = wire::optionalDouble(wire::field(object, "distanceScore")).value_or(0.0);
    const std::optional<QString> kind = wire::optionalString(wire::field(object, "kind"));
    // Case does not matter: "connection" gives a connection. An absent or unknown kind counts as
    // affinity and raises no error.
    edge.kind = kind && kind->toUpper() == QStringLiteral("CONNECTION") ? ArchipelagoEdgeKind::connection
                                                                       : ArchipelagoEdgeKind::affinity;
    return edge;
}

ArchipelagoPageInfoDto ArchipelagoPageInfoDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    const std::optional<std::int64_t> total = wire::optionalInt(wire::field(object, "totalNodeCount"));
    // Zero is a valid total; an absent or negative one rejects the page info, since the total is
    // shown in preference to the count of nodes held.
    if (!total || *total < 0)
        throw FormatError("Missing archipelago total node count.");
    ArchipelagoPageInfo info;
    info.totalNodeCount = *total;
    info.nextNodeCursor = wire::optionalString(wire::field(object, "nextNodeCursor"));
    info.nextEdgeCursor = wire::optionalString(wire::field(object, "nextEdgeCursor"));
    return {std::move(info)};
}

ArchipelagoSummaryDto ArchipelagoSummaryDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    const Json &nodes = wire::field(object, "nodes");
    const Json &edges = wire::field(object, "edges");
    // Empty arrays pass, so an archipelago without islands is valid; an absent or differently
    // typed field is not.
    if (!nodes.is_array() || !edges.is_array())
        throw FormatError("Missing archipelago nodes or edges.");
    ArchipelagoSummaryDto dto;
    for (const Json &node : nodes)
        dto.nodes.append(ArchipelagoNodeDto::fromJson(node));
    for (const Json &edge : edges)
        dto.edges.append(ArchipelagoEdgeDto::fromJson(edge));
    // Page info may be left out, but once present it has to parse, or the whole summary fails.
    if (const Json *pageInfo = wire::optionalMap(wire::field(object, "pageInfo")))
        dto.pageInfo = ArchipelagoPageInfoDto::fromJson(*pageInfo);
    return dto;
}

ArchipelagoSummary ArchipelagoSummaryDto::toDomain() const
{
    // The summary has no place for page info; callers that need the cursors use toPageDomain().
    ArchipelagoSummary summary;
    for (const auto &node : nodes)
        summary.nodes.append(node.toDomain());
    for (const auto &edge : edges)
        summary.edges.append(edge.toDomain());
    return summary;
}

ArchipelagoPage ArchipelagoSummaryDto::toPageDomain() const
{
    ArchipelagoPage page{toDomain(), {}};
    // Without page info the nodes received count as the whole: three nodes give a total of 3, and
    // no cursor is set from the answer.
    if (pageInfo)
        page.pageInfo = pageInfo->toDomain();
    else
        page.pageInfo.totalNodeCount = nodes.size();
    return page;
}
