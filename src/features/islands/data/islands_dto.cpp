/*
 * Decodes the list of the user's islands and the answer to an island write, each pairing an island
 * summary with a membership. A list element may be nested or flat, but a write result must be
 * nested.
 */
#include "features/islands/data/islands_dto.h"

#include "shared/contracts/island_identity_json.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

// Each half falls back to the element separately: {"island": {...}, "role": "x"} takes the island
// from the nested object and the membership from the element itself.
IslandMembershipSummaryDto IslandMembershipSummaryDto::fromJson(const Json &json)
{
    const Json &element = wire::asMap(json);
    const Json *nestedIsland = wire::optionalMap(wire::field(element, "island"));
    const Json *nestedMembership = wire::optionalMap(wire::field(element, "membership"));
    const Json &island = nestedIsland ? *nestedIsland : element;
    const Json &membership = nestedMembership ? *nestedMembership : element;
    IslandSummary summary = islandSummaryFromJson(island);
    return {std::move(summary), islandMembershipFromJson(membership, island)};
}

// An empty array gives an empty list, but a missing one is an error; one bad element fails them
// all.
MyIslandsDto MyIslandsDto::fromJson(const Json &json)
{
    const Json &list = wire::field(wire::asMap(json), "islands");
    if (!list.is_array())
        throw FormatError("Missing islands list.");
    MyIslandsDto dto;
    dto.islands.reserve(static_cast<qsizetype>(list.size()));
    for (const Json &element : list)
        dto.islands.append(IslandMembershipSummaryDto::fromJson(element));
    return dto;
}

QList<IslandMembershipSummary> MyIslandsDto::toDomain() const
{
    QList<IslandMembershipSummary> summaries;
    summaries.reserve(islands.size());
    for (const auto &island : islands)
        summaries.append(island.toDomain());
    return summaries;
}

// No flat form here: both objects must be present before either is decoded.
IslandWriteResultDto IslandWriteResultDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    const Json *island = wire::optionalMap(wire::field(object, "island"));
    const Json *membership = wire::optionalMap(wire::field(object, "membership"));
    if (!island || !membership)
        throw FormatError("Missing island or membership.");
    IslandSummary summary = islandSummaryFromJson(*island);
    return {std::move(summary), islandMembershipFromJson(*membership, *island)};
}
