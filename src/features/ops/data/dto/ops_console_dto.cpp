#include "features/ops/data/dto/ops_console_dto.h"

#include "features/ops/data/dto/ops_json_rules.h"
#include "features/ops/data/dto/ops_screen_sharing_decoder.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"
#include "shared/text/utf16.h"

namespace {

QString text(const Json &object, std::string_view key)
{
    return wire::requiredString(object, {key});
}

QDateTime date(const Json &object, std::string_view key)
{
    return wire::requiredDateTime(object, {key});
}

// A present value that does not parse as a date also gives none here, without a failure.
// ops_json::optionalContractDateTime is the stricter reader that rejects such a value.
std::optional<QDateTime> optionalDate(const Json &object, std::string_view key)
{
    return wire::optionalDateTime(wire::field(object, key));
}

} // namespace

OpsAuditLogDto OpsAuditLogDto::fromJson(const Json &object)
{
    OpsAuditLogDto dto;
    dto.id = text(object, "id");
    dto.action = text(object, "action");
    dto.targetType = text(object, "targetType");
    dto.targetId = ops_json::optionalText(object, "targetId");
    dto.createdAt = date(object, "createdAt");
    dto.requestId = ops_json::optionalText(object, "requestId");
    return dto;
}

OpsAuditLog OpsAuditLogDto::toDomain() const
{
    // The braces fill the domain record by position, so this order must follow the field order of
    // OpsAuditLog. Swapping two strings, such as action and targetType, would still compile. The
    // id and requestId stay behind.
    return {action, targetType, targetId, createdAt};
}

OpsOperationalEventDto OpsOperationalEventDto::fromJson(const Json &object)
{
    OpsOperationalEventDto dto;
    dto.id = text(object, "id");
    dto.source = text(object, "source");
    dto.severity = text(object, "severity");
    dto.code = text(object, "code");
    dto.message = text(object, "message");
    dto.route = ops_json::optionalText(object, "route");
    dto.method = ops_json::optionalText(object, "method");
    // A status code that is no number gives none, so the event still decodes; the required texts
    // above it would fail the whole event.
    dto.statusCode = ops_json::optionalInteger(object, "statusCode");
    dto.requestId = ops_json::optionalText(object, "requestId");
    dto.userId = ops_json::optionalText(object, "userId");
    dto.islandId = ops_json::optionalText(object, "islandId");
    dto.createdAt = date(object, "createdAt");
    return dto;
}

OpsOperationalEvent OpsOperationalEventDto::toDomain() const
{
    // Four strings stand side by side here, filled by position, so the compiler would not notice a
    // changed order. The id, requestId and userId are dropped.
    return {source, severity, code, message, route, method, statusCode, islandId, createdAt};
}

OpsIslandDto OpsIslandDto::fromJson(const Json &object)
{
    OpsIslandDto dto;
    dto.id = text(object, "id");
    dto.slug = text(object, "slug");
    dto.name = text(object, "name");
    dto.description = ops_json::optionalText(object, "description");
    dto.ownerUserId = text(object, "ownerUserId");
    dto.archivedAt = optionalDate(object, "archivedAt");
    dto.createdAt = date(object, "createdAt");
    dto.updatedAt = date(object, "updatedAt");
    return dto;
}

OpsIsland OpsIslandDto::toDomain() const
{
    // archivedAt stays optional: none covers an absent, null or unreadable date alike. The
    // description and the other two dates are not passed on.
    return {slug, name, ownerUserId, archivedAt};
}

OpsUserDto OpsUserDto::fromJson(const Json &object)
{
    OpsUserDto dto;
    dto.id = text(object, "id");
    dto.displayName = text(object, "displayName");
    dto.status = text(object, "status");
    dto.email = ops_json::optionalText(object, "email");
    dto.devUserKey = ops_json::optionalText(object, "devUserKey");
    return dto;
}

OpsUser OpsUserDto::toDomain() const
{
    return {id, displayName, status, email, devUserKey};
}

OpsReportDto OpsReportDto::fromJson(const Json &object)
{
    // The nested objects come first, the island before the reporter.
    const Json &island = ops_json::object(object, "island");
    // Both references point into the caller's object and copy nothing, so they are valid only as
    // long as that object lives.
    const Json &reporter = ops_json::object(object, "reporter");
    OpsReportDto dto;
    dto.id = text(object, "id");
    dto.islandName = text(island, "name");
    dto.reporterDisplayName = text(reporter, "displayName");
    dto.category = text(object, "category");
    dto.status = text(object, "status");
    dto.targetType = text(object, "targetType");
    dto.targetId = ops_json::optionalText(object, "targetId");
    dto.reason = text(object, "reason");
    dto.createdAt = date(object, "createdAt");
    return dto;
}

OpsReport OpsReportDto::toDomain() const
{
    // createdAt is not passed on, yet fromJson still requires it, so a report without a readable
    // date fails.
    return {id, islandName, reporterDisplayName, category, status, targetType, targetId, reason};
}

OpsSystemAdminDto OpsSystemAdminDto::fromJson(const Json &object)
{
    const Json &user = ops_json::object(object, "user");
    OpsSystemAdminDto dto;
    dto.id = text(object, "id");
    dto.userId = text(object, "userId");
    dto.displayName = text(user, "displayName");
    dto.email = ops_json::optionalText(user, "email");
    // Two different statuses arrive under the same key: this one belongs to the nested user, while
    // dto.status below comes from the outer object. Reading either from the wrong object would
    // still compile.
    dto.userStatus = text(user, "status");
    dto.role = text(object, "role");
    dto.status = text(object, "status");
    dto.createdByUserId = ops_json::optionalText(object, "createdByUserId");
    dto.revokedByUserId = ops_json::optionalText(object, "revokedByUserId");
    dto.revokedAt = optionalDate(object, "revokedAt");
    dto.lastUsedAt = optionalDate(object, "lastUsedAt");
    dto.createdAt = date(object, "createdAt");
    dto.updatedAt = date(object, "updatedAt");
    return dto;
}

OpsSystemAdmin OpsSystemAdminDto::toDomain() const
{
    // Only the outer status goes on; userStatus, the two acting user ids and the dates other than
    // lastUsedAt end here.
    return {id, userId, displayName, email, role, status, lastUsedAt};
}

// The domain result keeps just the id, but a missing status still fails the decode.
OpsVoiceBubbleModerationResultDto OpsVoiceBubbleModerationResultDto::fromJson(const Json &object)
{
    OpsVoiceBubbleModerationResultDto dto;
    dto.id = text(object, "id");
    dto.status = text(object, "status");
    dto.archivedAt = optionalDate(object, "archivedAt");
    return dto;
}

OpsMetricGroupDto OpsMetricGroupDto::fromJson(const Json &object)
{
    OpsMetricGroupDto dto;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The keys are not fixed, so a new metric shows up without a change here. With {"total":
        // 5, "active": "x"} the group gets 5 and 0: a bad value costs its own number, not the
        // whole answer.
        dto.group.metrics.append({utf16::fromUtf8(it.key()), wire::optionalInt(it.value()).value_or(0)});
    }
    return dto;
}

OpsOverviewDto OpsOverviewDto::fromJson(const Json &object)
{
    // Every group must be present as an object, or the overview fails at the first one missing. An
    // empty object passes and gives a group without metrics.
    const auto group = [&](std::string_view key) {
        return OpsMetricGroupDto::fromJson(ops_json::object(object, key)).toDomain();
    };
    OpsOverviewDto dto;
    OpsOverview &overview = dto.overview;
    overview.users = group("users");
    overview.islands = group("islands");
    overview.voice = group("voice");
    overview.voiceBubbles = group("voiceBubbles");
    overview.media = group("media");
    overview.reports = group("reports");
    overview.domainEvents = group("domainEvents");
    overview.latestAuditAt = optionalDate(object, "latestAuditAt");
    overview.latestOperationalEventAt = optionalDate(object, "latestOperationalEventAt");
    overview.generatedAt = date(object, "generatedAt");
    return dto;
}

OpsHealthCheckDto OpsHealthCheckDto::fromJson(const Json &object)
{
    OpsHealthCheckDto dto;
    dto.check.name = text(object, "name");
    dto.check.status = text(object, "status");
    dto.check.message = text(object, "message");
    return dto;
}

OpsHealthDto OpsHealthDto::fromJson(const Json &object)
{
    const Json &checks = wire::field(object, "checks");
    if (!checks.is_array())
        throw FormatError("Expected health checks list.");
    OpsHealthDto dto;
    OpsHealth &health = dto.health;
    health.status = text(object, "status");
    health.checkedAt = date(object, "checkedAt");
    health.checks.reserve(qsizetype(checks.size()));
    for (const Json &check : checks) {
        // asMap rejects an entry that is no object, and one bad entry fails the whole health
        // answer; entries are not skipped. An empty list is accepted.
        health.checks.append(OpsHealthCheckDto::fromJson(wire::asMap(check)).toDomain());
    }
    // An absent or null block gives none, which differs from the unreadable overview given for a
    // block that is present but breaks the rules.
    health.screenSharing = decodeOpsScreenSharing(wire::field(object, "screenSharing"));
    return dto;
}
