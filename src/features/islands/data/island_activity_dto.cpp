/*
 * Turns activity feed JSON into DTOs and then into domain values. A list is read element by
 * element through the single-activity reader, and an exception from one element abandons the whole
 * list.
 */
#include "features/islands/data/island_activity_dto.h"

#include "features/islands/data/island_visual_state_dto.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

IslandActivityDto IslandActivityDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    IslandActivityDto dto;
    dto.activity.id = wire::requiredString(object, {"id"});
    dto.activity.islandId = wire::requiredString(object, {"islandId"});
    // The actor and entity fields are optional, so an activity without them is still accepted,
    // while the fields read through the required helpers must be there.
    dto.actorMemberId = wire::optionalTrimmedString(wire::field(object, "actorMemberId"));
    dto.activity.type = wire::requiredString(object, {"type"});
    dto.activity.summary = wire::requiredString(object, {"summary"});
    dto.entityType = wire::optionalTrimmedString(wire::field(object, "entityType"));
    dto.entityId = wire::optionalTrimmedString(wire::field(object, "entityId"));
    dto.activity.createdAt = wire::requiredDateTime(object, {"createdAt"});
    return dto;
}

IslandActivityListDto IslandActivityListDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    IslandActivityListDto dto;
    for (const Json *element : requiredObjectList(object, "activities"))
        dto.activities.append(IslandActivityDto::fromJson(*element));
    dto.nextCursor = wire::optionalTrimmedString(wire::field(object, "nextCursor"));
    return dto;
}

// Copies the activities in wire order. nextCursor is not copied, so code that pages on has to take
// it from the DTO.
IslandActivityList IslandActivityListDto::toDomain() const
{
    IslandActivityList list;
    for (const auto &activity : activities)
        list.activities.append(activity.toDomain());
    return list;
}
