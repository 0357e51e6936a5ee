/*
 * Turns the API's JSON for proposals into DTOs, and a list of DTOs into domain objects. Each
 * reader first narrows its input to an object and then pulls the fields out one by one, so a bad
 * field throws and no partial DTO is returned. The single-proposal reader is the core: the list,
 * response and apply readers hand their nested proposal objects to it.
 */
#include "features/island_proposals/data/build_proposal_dtos.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

#include <cmath>

namespace {

const Json &requiredObject(const Json &object, std::string_view key)
{
    return wire::asMap(wire::field(object, key));
}

qint64 voteCount(const Json &value)
{
    // A count that optionalInt does not yield becomes 0, unlike the votes object around it, which
    // is required.
    return wire::optionalInt(value).value_or(0);
}

} // namespace

BuildProposalDto BuildProposalDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    BuildProposalDto dto;
    BuildProposal &p = dto.proposal;
    p.id = wire::requiredString(object, {"id"});
    p.islandId = wire::requiredString(object, {"islandId"});
    dto.createdByMemberId = wire::requiredString(object, {"createdByMemberId"});
    p.type = buildProposalTypeFromWire(wire::requiredString(object, {"type"}));
    dto.targetType = buildProposalTargetTypeFromWire(wire::requiredString(object, {"targetType"}));
    dto.targetId = wire::optionalTrimmedString(wire::field(object, "targetId"));
    dto.scenePatchId = wire::optionalTrimmedString(wire::field(object, "scenePatchId"));
    p.patch = JsonObjectValue(requiredObject(object, "patch"));
    p.reason = wire::optionalTrimmedString(wire::field(object, "reason"));
    p.status = buildProposalStatusFromWire(wire::requiredString(object, {"status"}));
    dto.decidedByMemberId = wire::optionalTrimmedString(wire::field(object, "decidedByMemberId"));
    dto.decidedAt = wire::optionalDateTime(wire::field(object, "decidedAt"));
    dto.appliedAt = wire::optionalDateTime(wire::field(object, "appliedAt"));
    const Json &votes = requiredObject(object, "votes");
    // The order must follow the fields of BuildProposalVotes: both are qint64, so a swap would
    // compile. With {"up":3,"down":1,"myVote":"UP"} this stores {3, 1} and the next step sets
    // myVote to up.
    p.votes = {voteCount(wire::field(votes, "up")), voteCount(wire::field(votes, "down"))};
    // No vote leaves myVote empty, but a vote text outside the known values throws and fails the
    // proposal.
    if (const auto mine = wire::optionalTrimmedString(wire::field(votes, "myVote")))
        dto.myVote = buildProposalVoteFromWire(*mine);
    p.createdAt = wire::requiredDateTime(object, {"createdAt"});
    dto.updatedAt = wire::requiredDateTime(object, {"updatedAt"});
    return dto;
}

BuildProposalListDto BuildProposalListDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    const Json &list = wire::field(object, "proposals");
    // Checked by hand because a range-for over a null or an object would run without complaint. An
    // empty array passes and gives an empty list.
    if (!list.is_array())
        throw FormatError("Missing required list: proposals");
    BuildProposalListDto dto;
    for (const Json &entry : list)
        dto.proposals.append(BuildProposalDto::fromJson(wire::asMap(entry)));
    dto.nextCursor = wire::optionalTrimmedString(wire::field(object, "nextCursor"));
    return dto;
}

BuildProposalList BuildProposalListDto::toDomain() const
{
    BuildProposalList list;
    list.proposals.reserve(proposals.size());
    for (const BuildProposalDto &dto : proposals)
        list.proposals.append(dto.toDomain());
    return list;
}

BuildProposalResponseDto BuildProposalResponseDto::fromJson(const Json &json)
{
    return {BuildProposalDto::fromJson(requiredObject(wire::asMap(json), "proposal"))};
}

BuildProposalApplyResponseDto BuildProposalApplyResponseDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    BuildProposalApplyResponseDto dto;
    dto.proposal = BuildProposalDto::fromJson(requiredObject(object, "proposal"));
    const Json &result = requiredObject(object, "result");
    // The applied target is read from result, apart from the proposal's own target fields, and
    // here the id is mandatory.
    dto.resultTargetType = buildProposalTargetTypeFromWire(wire::requiredString(result, {"targetType"}));
    dto.resultTargetId = wire::requiredString(result, {"targetId"});
    return dto;
}
